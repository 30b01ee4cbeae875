// Kolvera: a window that hosts the Kolvera web application in the Microsoft
// Edge WebView2 browser control.
#include "main.h"

#include <windows.h>

#include <optional>
#include <string>

#include "webview/webview_host_win.h"
#include "win/owned.h"
#include "win/wide_text.h"
#include "window/browser_window_win.h"

namespace kolvera {

void msgBox(std::string_view text, std::string_view caption) {
  // Looked up in the system folder only, never next to the executable.
  const ModuleHandle user32(
      LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!user32) return;
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  const auto messageBox = reinterpret_cast<MessageBoxFn>(
      reinterpret_cast<void*>(GetProcAddress(user32.get(), "MessageBoxW")));
  if (!messageBox) return;
  const std::optional<std::wstring> wideText = toWide(text);
  const std::optional<std::wstring> wideCaption = toWide(caption);
  messageBox(nullptr, wideText ? wideText->c_str() : nullptr,
             wideCaption ? wideCaption->c_str() : nullptr, MB_ICONERROR);
}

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
  initUiThread();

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

int main() { return kolvera::run(); }
