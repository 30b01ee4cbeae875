// Kolvera: a window that hosts the Kolvera web application in the Microsoft
// Edge WebView2 browser control.
#include <string>

#include "core/settings.h"
#include "core/terminate_handler.h"
#include "win/crash_handler_win.h"
#include "win/message_box_win.h"
#include "window/browser_window_win.h"
#include "window/webview_host_win.h"

namespace kolvera {
namespace {

// Posts the close request on every way out of run(); once the UI loop has
// ended the window is gone and the request has no effect.
class CloseOnExit {
 public:
  explicit CloseOnExit(BrowserWindow& window) : window_(window) {}
  ~CloseOnExit() { window_.requestClose(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  BrowserWindow& window_;
};

int run() {
  installTerminateHandler();
  initUiThread();
  reportEarlierCrash();

  BrowserWindowOptions options;
  options.debugMode = false;
  options.userDataFolder = "";
  options.focusOnActivate = true;
  options.title = std::string(productName);
  options.width = clientWidth;
  options.height = clientHeight;
  options.iconResourceId = 1;
  options.centerOnScreen = true;

  BrowserWindow* window = createBrowserWindow(options);
  if (!window) {
    msgBox(startupErrorText, productName);
    return 0;
  }
  const CloseOnExit closeOnExit(*window);
  window->setClientSize(clientWidth, clientHeight);
  window->navigate(appUrl);
  window->runUiLoop();
  return 0;
}

}  // namespace
}  // namespace kolvera

int main() {
  // Before anything else: a crash at any later point leaves its line and
  // its dump.
  kolvera::installCrashHandler();
  return kolvera::run();
}
