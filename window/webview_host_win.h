// Windows only. The host of the WebView2 browser control inside the main
// window: creates the environment and controller, holds them, answers the
// control's events and offers the operations the window needs.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page/permission_policy.h"
#include "runtime/webview2_abi_win.h"
#include "win/owned.h"

namespace kolvera {

// Puts the calling thread, the UI thread, into a single-threaded COM
// apartment. A failure is logged and start-up goes on.
void initUiThread();

// The folder the browser profile goes in when none is given: the
// executable's file name inside %AppData%, as WTF-8 (wtf8FromWide) so that
// no code unit of either name is lost. Nothing when the executable's path
// cannot be read.
std::optional<std::string> defaultUserDataFolder();

class WebViewHost {
 public:
  // `userDataFolder` empty selects defaultUserDataFolder(). Makes no
  // WebView2 call.
  explicit WebViewHost(std::string userDataFolder);

  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Receives each page message as WebView2 hands it over: NUL-terminated
  // UTF-16, or null for a message that is not a string. Called on the UI
  // thread.
  void setPageMessageHandler(std::function<void(const char16_t*)> handler);
  // Installed in the view once it is ready, to run before each document's
  // own scripts; empty installs nothing.
  void setDocumentScript(std::string script);

  // Creates the environment and the controller for `window` and pumps the
  // thread's messages until the control is ready. False when the control
  // cannot be started (logged). Failures that the control reports later end
  // the process with status 1; the window being closed meanwhile ends it
  // with status 0.
  [[nodiscard]] bool embed(HWND window);

  // Context menus and developer tools on or off. Fatal on failure.
  void applyViewSettings(bool debugMode);

  // Available once embed() has succeeded; results are not examined.
  void navigate(std::string_view url);
  void evalScript(std::string_view script);
  void addDocumentScript(std::string_view script);

  // Safe at any time; before the controller exists they do nothing, except
  // that a focus request is remembered and honoured when it appears.
  void resizeToClient();
  void focusView();
  void notifyMoved();

 private:
  HRESULT onEnvironmentCreated(HRESULT result,
                               ICoreWebView2Environment* environment);
  HRESULT onControllerCreated(HRESULT result,
                              ICoreWebView2Controller* controller);
  HRESULT onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT onPermissionRequested(
      ICoreWebView2PermissionRequestedEventArgs* args);

  HWND window_ = nullptr;
  std::string userDataFolder_;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  bool ready_ = false;
  bool focusPending_ = false;
  std::function<void(const char16_t*)> onPageMessage_;
  std::string documentScript_;
  // The UTF-16 form of the last script run, whose storage the next reuses.
  std::wstring scriptText_;
  PermissionPolicy permissions_;

  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>
      environmentHandler_;
  ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>
      controllerHandler_;
  ComRef<ICoreWebView2WebMessageReceivedEventHandler> webMessageHandler_;
  ComRef<ICoreWebView2PermissionRequestedEventHandler> permissionHandler_;
};

}  // namespace kolvera
