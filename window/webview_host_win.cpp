// Windows only.
#include "window/webview_host_win.h"

#include <objbase.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "core/boundary.h"
#include "core/log_line.h"
#include "core/profile_folder.h"
#include "core/settings.h"
#include "runtime/runtime_start_win.h"
#include "runtime/webview2_loader_win.h"
#include "win/com_handler.h"
#include "win/crash_handler_win.h"
#include "win/log_file_win.h"
#include "win/message_box_win.h"
#include "win/process_win.h"
#include "win/system_message_win.h"
#include "win/wide_text.h"

namespace kolvera {
namespace {

std::string hex(HRESULT result) {
  return hresultHex(static_cast<std::uint32_t>(result));
}

// Coping with a failure drops the old objects before it starts new ones: an
// exception on the way (memory running out, above all) would leave a window
// that nothing fills and nothing ends. It ends the process as a fatal
// failure does instead.
template <typename Step>
void recoverOrEnd(Step&& step) {
  try {
    step();
  } catch (...) {
    logEscapedException("Browser recovery");
    ExitProcess(1);
  }
}

}  // namespace

void initUiThread() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(result)) {
    logLine("Warning: CoInitializeEx call failed: E=" + hex(result));
  }
}

std::optional<std::string> defaultUserDataFolder() {
  const std::optional<std::wstring> path = executablePath();
  if (!path) return std::nullopt;
  // WTF-8 keeps every code unit of the names, so the folder handed to the
  // runtime is the very one named by %AppData% and the executable.
  return kolvera::defaultUserDataFolder(
      wtf8FromWide(*path),
      wtf8FromWide(environmentVariable(L"AppData").value_or(L"")));
}

WebViewHost::WebViewHost(std::string userDataFolder, bool debugMode)
    : userDataFolder_(std::move(userDataFolder)),
      debugMode_(debugMode),
      permissions_{appUrl},
      processFailures_(tickNow),
      // A retry loads the address that failed; the address a restarted view
      // goes to stays the one the program chose.
      loadRetry_([this](std::string_view uri) {
        const std::optional<std::wstring> wide = toWide(uri);
        if (view_ && wide) (void)view_->Navigate(wide->c_str());
      }),
      // The old environment is gone when the wait ends: an exception now
      // would leave a window that nothing fills.
      startRetryTimer_("Start retry",
                       [this] {
                         recoverOrEnd([this] {
                           if (goingOn() && !startView()) failedStart();
                         });
                       }),
      exitWait_(tickNow),
      exitWaitTimer_("Browser exit wait",
                     [this] { carryOut(exitWait_.waitElapsed(goingOn())); }),
      // The handler objects live as long as the host, which is never
      // destroyed, so `this` stays valid in them.
      environmentHandler_(
          makeCompletionHandler<
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
              [this](HRESULT result, ICoreWebView2Environment* environment) {
                return onEnvironmentCreated(result, environment);
              })),
      controllerHandler_(
          makeCompletionHandler<
              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
              [this](HRESULT result, ICoreWebView2Controller* controller) {
                return onControllerCreated(result, controller);
              })),
      webMessageHandler_(
          makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
              [this](ICoreWebView2*,
                     ICoreWebView2WebMessageReceivedEventArgs* args) {
                return onWebMessage(args);
              })),
      permissionHandler_(
          makeHandler<ICoreWebView2PermissionRequestedEventHandler>(
              [this](ICoreWebView2*,
                     ICoreWebView2PermissionRequestedEventArgs* args) {
                return onPermissionRequested(args);
              })),
      processFailedHandler_(makeHandler<ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2* sender,
                 ICoreWebView2ProcessFailedEventArgs* args) {
            return onProcessFailed(sender, args);
          })),
      exitHandler_(makeHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
          [this](ICoreWebView2Environment* sender,
                 ICoreWebView2BrowserProcessExitedEventArgs*) {
            return onBrowserProcessExited(sender);
          })),
      navigationStartingHandler_(
          makeHandler<ICoreWebView2NavigationStartingEventHandler>(
              [this](ICoreWebView2* sender,
                     ICoreWebView2NavigationStartingEventArgs* args) {
                return onNavigationStarting(sender, args);
              })),
      navigationCompletedHandler_(
          makeHandler<ICoreWebView2NavigationCompletedEventHandler>(
              [this](ICoreWebView2* sender,
                     ICoreWebView2NavigationCompletedEventArgs* args) {
                return onNavigationCompleted(sender, args);
              })),
      newVersionHandler_(
          makeHandler<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
              [this](ICoreWebView2Environment*, IUnknown*) {
                return onNewBrowserVersion();
              })) {}

void WebViewHost::setPageMessageHandler(
    std::function<void(const char16_t*)> handler) {
  onPageMessage_ = std::move(handler);
}

void WebViewHost::setViewDroppedHandler(std::function<void()> handler) {
  onViewDropped_ = std::move(handler);
}

void WebViewHost::setDocumentScript(std::string script) {
  documentScript_ = std::move(script);
}

bool WebViewHost::embed(HWND window) {
  window_ = window;
  loadRetry_.setWindow(window);
  std::string folder = userDataFolder_;
  if (folder.empty()) {
    std::optional<std::string> fallback = defaultUserDataFolder();
    if (!fallback) return false;
    folder = std::move(*fallback);
  }
  std::optional<std::wstring> wideFolder = wideFromWtf8(folder);
  if (!wideFolder) return false;
  profileFolder_ = std::move(*wideFolder);
  if (!startView()) return false;

  // WebView2 completes environment and controller creation through this
  // thread's messages, so they must be pumped while we wait.
  MSG message;
  while (!ready_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // The user closed the window before the control was ready. The quit
      // message is consumed, so nothing would end the UI loop: end the
      // process the way closing the window always does.
      ExitProcess(got == 0 ? static_cast<UINT>(message.wParam) : 0);
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

bool WebViewHost::startView() {
  const EnvironmentEntry entry = findEnvironmentEntry();
  if (!entry.create) {
    logLine("Error calling Webview2Loader: " + entry.error);
    return false;
  }
  const HRESULT result = entry.create(nullptr, profileFolder_.c_str(), nullptr,
                                      environmentHandler_.get());
  if (result != S_OK) {
    logLine("Result: " + hex(result));
    return false;
  }
  return true;
}

HRESULT WebViewHost::onEnvironmentCreated(
    HRESULT result, ICoreWebView2Environment* environment) {
  // Closed while the environment was coming: the UI loop is ending, and
  // nothing more is asked of a runtime for a window that is gone, and a
  // failure (E_ABORT, above all) is no failure of the start.
  if (!goingOn()) return S_OK;
  if (SUCCEEDED(result) && !environment) result = E_POINTER;
  if (FAILED(result)) {
    startFailed(StartStage::environment, result);
    return S_OK;
  }
  environment_ = retain(environment);
  // Registered on every environment; the registration ends with it.
  EventRegistrationToken versionToken{};
  (void)environment_->add_NewBrowserVersionAvailable(newVersionHandler_.get(),
                                                     &versionToken);
  // Registered at once, since the exit may be reported before or after the
  // view's failure; the registration ends with the environment. Without
  // the report a restart goes on at once.
  ComRef<ICoreWebView2Environment5> reporter;
  EventRegistrationToken token{};
  const bool reportsExit =
      SUCCEEDED(environment->QueryInterface(
          interfaceId<ICoreWebView2Environment5>,
          reinterpret_cast<void**>(reporter.put()))) &&
      reporter &&
      SUCCEEDED(reporter->add_BrowserProcessExited(exitHandler_.get(), &token));
  // Before the call: its completion may come inside it.
  exitWait_.environmentCreated(reportsExit);
  const HRESULT started = environment_->CreateCoreWebView2Controller(
      window_, controllerHandler_.get());
  // A refused call never completes; waiting on would leave an empty window
  // that nothing fills.
  if (FAILED(started)) startFailed(StartStage::controller, started);
  return S_OK;
}

HRESULT WebViewHost::onControllerCreated(HRESULT result,
                                         ICoreWebView2Controller* controller) {
  if (!goingOn()) return S_OK;
  if (SUCCEEDED(result) && !controller) result = E_POINTER;
  const ExitWaitAction afterExit =
      exitWait_.controllerCreated(SUCCEEDED(result), true);
  if (FAILED(result)) {
    carryOut(afterExit);
    startFailed(StartStage::controller, result);
    return S_OK;
  }
  controller_ = retain(controller);
  // The runtime's libraries are loaded by now, and one may have put its
  // own unhandled-exception filter in place of the crash handler's.
  reclaimCrashFilter();
  // The browser exited while this controller was on its way: it is dead,
  // and is closed rather than set up.
  if (afterExit.step != ExitWaitAction::nothing) {
    carryOut(afterExit);
    return S_OK;
  }
  HRESULT viewResult = controller_->get_CoreWebView2(view_.put());
  if (SUCCEEDED(viewResult) && !view_) viewResult = E_POINTER;
  if (FAILED(viewResult)) {
    // A controller without its view is as good as none: it goes, and the
    // start is tried again or ends as for a failed controller.
    (void)controller_->Close();
    view_.reset();
    controller_.reset();
    startFailed(StartStage::controller, viewResult);
    return S_OK;
  }
  finishView();
  return S_OK;
}

void WebViewHost::startFailed(StartStage stage, HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  const std::optional<std::chrono::milliseconds> wait =
      startRetries_.decide(stage, code);
  const std::string line = startFailureLine(stage, code, wait);
  if (!wait) {
    if (isMissingRuntime(stage, code)) {
      // No runtime to start: the start-up box says where to get one, as
      // when the entry refuses at once for the same reason.
      logLine(line);
      failedStart();
    }
    endFatally(line, result);
  }
  logLine(line);
  // The next attempt starts from a new environment: the old one may be
  // what failed.
  environment_.reset();
  exitWait_.environmentDropped();
  // Without the timer the wait would have no end: try again at once.
  if (!startRetryTimer_.start(window_, *wait) && !startView()) failedStart();
}

void WebViewHost::endFatally(std::string_view line, HRESULT result,
                             std::optional<FatalKind> kind) {
  beginEnding();
  logLine(line);
  const auto code = static_cast<std::uint32_t>(result);
  // After the line, so that the box can name the file it went to.
  msgBox(fatalFailureText(kind.value_or(fatalKindOf(code)), code,
                          processProfileFolder(wtf8FromWide(profileFolder_)),
                          writtenLogFile()),
         productName);
  ExitProcess(1);
}

void WebViewHost::finishView() {
  startRetries_.succeeded();
  // The handlers stay registered for the life of the view; a view that is
  // closed lets go of them itself.
  EventRegistrationToken token{};
  (void)view_->add_WebMessageReceived(webMessageHandler_.get(), &token);
  (void)view_->add_PermissionRequested(permissionHandler_.get(), &token);
  (void)view_->add_ProcessFailed(processFailedHandler_.get(), &token);
  (void)view_->add_NavigationStarting(navigationStartingHandler_.get(), &token);
  (void)view_->add_NavigationCompleted(navigationCompletedHandler_.get(),
                                       &token);
  ready_ = true;
  if (focusPending_) focusView();
  if (!documentScript_.empty()) addDocumentScript(documentScript_);
  // The window may have been resized or moved while the controller was on
  // its way: the view must cover the client area as it is now.
  resizeToClient();
  // A failure delivered inside one of these calls may have dropped the
  // view already; its restart brings the next one here.
  if (!view_) return;
  applyViewSettings();
  // At launch the program navigates once the window has its final size; a
  // restarted view goes back to where the program sent the first.
  if (!url_.empty()) navigate(url_);
}

HRESULT WebViewHost::onWebMessage(
    ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskMemText text;
  // A page that posts an object instead of a string gives no text.
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) text.reset();
  // The bridge converts the text itself (handlePageMessage), so that the
  // same code runs, and is measured, on every system.
  if (onPageMessage_) onPageMessage_(asUtf16(text.get()));
  // The page gets back exactly what it sent, whatever the bridge made of it.
  if (text && view_) (void)view_->PostWebMessageAsString(text.get());
  return S_OK;
}

HRESULT WebViewHost::onPermissionRequested(
    ICoreWebView2PermissionRequestedEventArgs* args) {
  std::optional<std::int32_t> kind;
  COREWEBVIEW2_PERMISSION_KIND rawKind{};
  if (SUCCEEDED(args->get_PermissionKind(&rawKind))) {
    kind = static_cast<std::int32_t>(rawKind);
  }
  std::optional<std::string> uri;
  TaskMemText rawUri;
  if (SUCCEEDED(args->get_Uri(rawUri.put())) && rawUri) {
    uri = fromWide(rawUri.get());
  }
  const std::int32_t state = permissions_.decide(
      kind, uri ? std::optional<std::string_view>(*uri) : std::nullopt);
  (void)args->put_State(static_cast<COREWEBVIEW2_PERMISSION_STATE>(state));
  return S_OK;
}

void WebViewHost::applyViewSettings() {
  ComRef<ICoreWebView2Settings> settings;
  HRESULT result = view_->get_Settings(settings.put());
  if (SUCCEEDED(result) && !settings) result = E_POINTER;
  if (SUCCEEDED(result)) {
    result = settings->put_AreDefaultContextMenusEnabled(debugMode_);
  }
  if (SUCCEEDED(result)) result = settings->put_AreDevToolsEnabled(debugMode_);
  if (FAILED(result)) {
    // The settings' codes say nothing about the profile or the disk.
    endFatally(systemMessage(static_cast<std::uint32_t>(result)), result,
               FatalKind::runtimeFailed);
  }
}

void WebViewHost::navigate(std::string_view url) {
  url_ = url;
  const std::optional<std::wstring> wide = toWide(url);
  if (view_ && wide) (void)view_->Navigate(wide->c_str());
}

void WebViewHost::evalScript(std::string_view script) {
  // ExecuteScript copies the text before it returns, so the storage can
  // serve the next script; one larger than any reply is not kept.
  constexpr std::size_t keptCapacity = 64 * 1024;
  const wchar_t* wide = toWide(script, scriptText_);
  if (view_ && wide) (void)view_->ExecuteScript(wide, nullptr);
  if (scriptText_.capacity() > keptCapacity) std::wstring().swap(scriptText_);
}

void WebViewHost::addDocumentScript(std::string_view script) {
  const std::optional<std::wstring> wide = toWide(script);
  if (view_ && wide) {
    (void)view_->AddScriptToExecuteOnDocumentCreated(wide->c_str(), nullptr);
  }
}

HRESULT WebViewHost::onProcessFailed(
    ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
  // A view already dropped may still report (several events for one exit,
  // or late ones): its failure has been dealt with.
  if (!view_ || sender != view_.get() || !goingOn()) return S_OK;
  COREWEBVIEW2_PROCESS_FAILED_KIND rawKind{};
  const std::int32_t kind = SUCCEEDED(args->get_ProcessFailedKind(&rawKind))
                                ? static_cast<std::int32_t>(rawKind)
                                : -1;
  recoverOrEnd([this, kind] { respondToFailure(kind); });
  return S_OK;
}

void WebViewHost::respondToFailure(std::int32_t kind) {
  const FailureResponse response = processFailures_.decide(kind);
  logLine(processFailureLine(kind, response));
  switch (response) {
    case FailureResponse::reload:
      (void)view_->Reload();
      break;
    case FailureResponse::restart:
      dropView();
      carryOut(exitWait_.viewFailed(goingOn()));
      break;
    case FailureResponse::giveUp:
      dropView();
      giveUp();
    case FailureResponse::logOnly:
    case FailureResponse::keepErrorPage:
      break;
  }
}

HRESULT WebViewHost::onNewBrowserVersion() {
  // Nothing more: reloading or restarting now would lose the user's work
  // in the page.
  logLine(
      "A newer WebView2 Runtime is installed; it is used from the next start "
      "or the next recovery of the browser process");
  return S_OK;
}

HRESULT WebViewHost::onBrowserProcessExited(ICoreWebView2Environment* sender) {
  // An environment let go of by a restart that did not wait for its report
  // may still report: its browser's exit has been dealt with.
  if (!environment_ || sender != environment_.get()) return S_OK;
  carryOut(exitWait_.exitReported(goingOn()));
  return S_OK;
}

void WebViewHost::dropView() {
  ready_ = false;
  loadRetry_.viewDropped();
  if (onViewDropped_) onViewDropped_();
  // Both may fail once their browser is gone; Close still lets go of the
  // view's window and handlers where it can.
  if (controller_) (void)controller_->Close();
  view_.reset();
  controller_.reset();
}

void WebViewHost::carryOut(const ExitWaitAction& action) {
  if (action.step != ExitWaitAction::wait &&
      action.step != ExitWaitAction::nothing) {
    exitWaitTimer_.stop();
  }
  switch (action.step) {
    case ExitWaitAction::nothing:
    case ExitWaitAction::stop:
      break;
    case ExitWaitAction::wait:
      if (!exitWaitTimer_.start(window_, action.delay)) {
        carryOut(exitWait_.timerRefused(goingOn()));
      }
      break;
    case ExitWaitAction::start:
      recoverOrEnd([this, &action] {
        if (!action.logLine.empty()) logLine(action.logLine);
        restart();
      });
      break;
    case ExitWaitAction::viewFailed:
      recoverOrEnd([this] { respondToFailure(browserProcessExited); });
      break;
    case ExitWaitAction::endFatally:
      endFatally(action.logLine, static_cast<HRESULT>(action.code));
  }
}

void WebViewHost::restart() {
  environment_.reset();
  if (!startView()) failedStart();
}

void WebViewHost::failedStart() {
  beginEnding();
  msgBox(startupErrorText, productName);
  ExitProcess(0);
}

void WebViewHost::giveUp() {
  beginEnding();
  msgBox(browserKeepsStoppingText(writtenLogFile()), productName);
  ExitProcess(1);
}

void WebViewHost::beginEnding() {
  // A window the user closed ends as the close does: no line, no box.
  if (windowGone()) ExitProcess(0);
  ending_ = true;
}

HRESULT WebViewHost::onNavigationStarting(
    ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
  if (!view_ || sender != view_.get()) return S_OK;
  UINT64 id = 0;
  TaskMemText uri;
  if (FAILED(args->get_NavigationId(&id)) || FAILED(args->get_Uri(uri.put()))) {
    return S_OK;
  }
  loadRetry_.started(id, fromWide(uri.get()));
  return S_OK;
}

HRESULT WebViewHost::onNavigationCompleted(
    ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
  if (!view_ || sender != view_.get()) return S_OK;
  UINT64 id = 0;
  BOOL isSuccess = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status{};
  if (FAILED(args->get_NavigationId(&id)) ||
      FAILED(args->get_IsSuccess(&isSuccess)) ||
      FAILED(args->get_WebErrorStatus(&status))) {
    return S_OK;
  }
  loadRetry_.completed(id, isSuccess != FALSE,
                       static_cast<std::int32_t>(status));
  return S_OK;
}

void WebViewHost::systemResumed() { loadRetry_.connectivityReturned(); }

void WebViewHost::resizeToClient() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(window_, &client);
  (void)controller_->put_Bounds(client);
}

void WebViewHost::focusView() {
  if (!controller_) {
    focusPending_ = true;
    return;
  }
  (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewHost::notifyMoved() {
  if (controller_) (void)controller_->NotifyParentWindowPositionChanged();
}

}  // namespace kolvera
