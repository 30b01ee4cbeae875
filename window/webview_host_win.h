// Windows only. The host of the WebView2 browser control inside the main
// window: creates the environment and controller, holds them, answers the
// control's events, brings the control back when its processes fail, loads
// the app again when it could not be reached, and offers the operations the
// window needs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page/permission_policy.h"
#include "recovery/exit_wait_policy.h"
#include "recovery/failure_message.h"
#include "recovery/process_failure_policy.h"
#include "recovery/start_retry_policy.h"
#include "runtime/webview2_abi_win.h"
#include "win/owned.h"
#include "window/navigation_retry_win.h"
#include "window/window_timer_win.h"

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
  // `userDataFolder` empty selects defaultUserDataFolder(); `debugMode`
  // turns the view's context menus and developer tools on. Makes no WebView2
  // call.
  WebViewHost(std::string userDataFolder, bool debugMode);

  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Receives each page message as WebView2 hands it over: NUL-terminated
  // UTF-16, or null for a message that is not a string. Called on the UI
  // thread.
  void setPageMessageHandler(std::function<void(const char16_t*)> handler);
  // Installed in every view once it is ready, to run before each document's
  // own scripts; empty installs nothing.
  void setDocumentScript(std::string script);

  // Starts the browser control in `window` and pumps the thread's messages
  // until it is ready: handlers registered, document script installed, view
  // fitted to the client area, view settings applied. False when the
  // control cannot be started (logged). A creation that completes with a
  // failure another attempt may mend is tried again from a new environment
  // (see StartRetryPolicy); a missing runtime ends the process with the
  // start-up box and status 0, other failures with a box and status 1; the
  // window being closed meanwhile ends it with status 0. When the browser
  // process dies later, the same start runs again in the same window (see
  // docs/user-guide.md).
  [[nodiscard]] bool embed(HWND window);

  // Available once embed() has succeeded; results are not examined. The
  // address given to navigate() is where a restarted view goes.
  void navigate(std::string_view url);
  void evalScript(std::string_view script);
  void addDocumentScript(std::string_view script);

  // Safe at any time; while no controller exists (before the first is ready
  // and while a restart waits) they do nothing, except that a focus request
  // is remembered and honoured by every view that becomes ready.
  void resizeToClient();
  void focusView();
  void notifyMoved();

  // Called on the UI thread whenever a view is dropped, before the next
  // one exists, so that work made for the dropped view can be let go.
  void setViewDroppedHandler(std::function<void()> handler);

  // The user closed the window (from WM_CLOSE and WM_DESTROY on): a
  // creation that completes afterwards, with any result, ends the start
  // quietly, as the close does, and no box is shown any more.
  void windowClosing() { closing_ = true; }

  // The system resumed from sleep: a load of the app that failed for want
  // of a network is tried again now rather than when its time comes, and
  // one that failed on its certificate (a captive portal) once more.
  void systemResumed();

 private:
  // The start sequence of launch and restart alike: the environment, then
  // the controller (onEnvironmentCreated), then finishView. False when the
  // request is refused at once (logged).
  [[nodiscard]] bool startView();
  HRESULT onEnvironmentCreated(HRESULT result,
                               ICoreWebView2Environment* environment);
  HRESULT onControllerCreated(HRESULT result,
                              ICoreWebView2Controller* controller);
  void finishView();
  // A creation failed at `stage` (a controller without a view included):
  // logged, then tried again after a wait or, when final, the start-up box
  // for a missing runtime and the fatal end for anything else.
  void startFailed(StartStage stage, HRESULT result);
  // The line, then a box saying what failed (`kind`, by default the kind of
  // a failed creation with `result`) and what the user can do, then exit
  // status 1.
  [[noreturn]] void endFatally(std::string_view line, HRESULT result,
                               std::optional<FatalKind> kind = std::nullopt);
  // Context menus and developer tools as the options say. Fatal on failure.
  void applyViewSettings();

  HRESULT onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT onPermissionRequested(
      ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT onProcessFailed(ICoreWebView2* sender,
                          ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT onBrowserProcessExited(ICoreWebView2Environment* sender);
  // Does what the failure policy says for a failure of `kind` of the
  // current view.
  void respondToFailure(std::int32_t kind);
  HRESULT onNavigationStarting(ICoreWebView2* sender,
                               ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onNavigationCompleted(
      ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT onNewBrowserVersion();

  // Closes and lets go of the controller and view of a dead browser.
  void dropView();
  // Does what the exit wait says: waits, starts again, or ends.
  void carryOut(const ExitWaitAction& action);
  void restart();
  // Closed by the user, or destroyed: nothing more is started or shown
  // for it. The runtime completes a creation pending in a window being
  // destroyed inside DestroyWindow, while IsWindow still holds.
  bool windowGone() const { return closing_ || !IsWindow(window_); }
  // Neither gone nor ending: a box that ends the program runs a message
  // loop, in which the runtime's completions and reports and the host's
  // own timers still arrive; once the program ends they change nothing,
  // so that no second line, box or start follows.
  bool goingOn() const { return !ending_ && !windowGone(); }
  // Ends the program as a start that is refused does: the start-up error
  // box, then exit status 0.
  [[noreturn]] void failedStart();
  // Ends the program when the browser keeps dying: a box of its own, then
  // exit status 1; once the window is gone, no box and status 0, as
  // closing it gives.
  [[noreturn]] void giveUp();
  // The first step of each of those ends: once the window is gone it ends
  // the program with status 0; otherwise it marks the program as ending, so
  // that the box's loop starts and shows nothing more.
  void beginEnding();

  HWND window_ = nullptr;
  bool closing_ = false;
  // A box that ends the program is on its way or shown.
  bool ending_ = false;
  std::string userDataFolder_;
  bool debugMode_ = false;
  // The profile folder of the first start, for every later one.
  std::wstring profileFolder_;
  std::string url_;
  // Environment, controller and view are held while their browser process
  // lives: until the process ends, or until a browser exit, after which
  // they are useless and let go.
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  bool ready_ = false;
  bool focusPending_ = false;
  std::function<void(const char16_t*)> onPageMessage_;
  std::function<void()> onViewDropped_;
  std::string documentScript_;
  // The UTF-16 form of the last script run, whose storage the next reuses.
  std::wstring scriptText_;
  PermissionPolicy permissions_;
  ProcessFailurePolicy processFailures_;
  NavigationRetry loadRetry_;
  StartRetryPolicy startRetries_;
  WindowTimer startRetryTimer_;
  // When a restart starts, and the bound of a creation the dying browser
  // may never complete; its timer serves both, one at a time.
  ExitWaitPolicy exitWait_;
  WindowTimer exitWaitTimer_;

  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>
      environmentHandler_;
  ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>
      controllerHandler_;
  ComRef<ICoreWebView2WebMessageReceivedEventHandler> webMessageHandler_;
  ComRef<ICoreWebView2PermissionRequestedEventHandler> permissionHandler_;
  ComRef<ICoreWebView2ProcessFailedEventHandler> processFailedHandler_;
  ComRef<ICoreWebView2BrowserProcessExitedEventHandler> exitHandler_;
  ComRef<ICoreWebView2NavigationStartingEventHandler>
      navigationStartingHandler_;
  ComRef<ICoreWebView2NavigationCompletedEventHandler>
      navigationCompletedHandler_;
  ComRef<ICoreWebView2NewBrowserVersionAvailableEventHandler>
      newVersionHandler_;
};

}  // namespace kolvera
