/*
 * Simulates browser processes starting, failing and exiting, for a program under test.
 * startBrowser puts a fresh set of objects into shared globals, and the raise functions call the
 * handlers registered on the current set. browserExit closes that set first and then reports,
 * partly at once and partly through deliverLater. Handler calls are written to the record before
 * and after they happen, so the order of events can be read back from it.
 */
#include "tests/e2e/double/browser.h"

#include <string>
#include <utility>

#include "tests/e2e/double/record.h"
#include "tests/e2e/double/scenario.h"
#include "tests/e2e/double/window.h"

namespace webview2_double {

// Zero until the first startBrowser; the checks for <= 1 treat that state like the first browser.
int browserNumber = 0;

const char* objectName(const char* kind) {
  if (browserNumber <= 1) return kind;
  // Kept for the record at the end, like the objects.
  auto* name =
      new std::string(std::string(kind) + "#" + std::to_string(browserNumber));
  return name->c_str();
}

// startBrowser does not reset this, so the count runs on across restarts.
int navigations = 0;

Timing::Mode timingMode() {
  if (scenario.timing.restartsOnly && browserNumber <= 1) {
    return Timing::Mode::timer;
  }
  return scenario.timing.mode;
}

// Inline timing ignores the delay and runs the work before this returns. Under "never" the work
// would still run from a timer, so a caller that wants no completion must not call this.
void complete(std::function<void()> work) {
  // Under "restarts" the first browser keeps the scenario's own delay.
  const bool own = !(scenario.timing.restartsOnly && browserNumber <= 1);
  // With restartsOnly, a scenario delay of 50 and a timing delay of 200, browser 1 waits 50 and
  // browser 2 waits 200; without delaySet both wait 50.
  const UINT delay = own && scenario.timing.delaySet ? scenario.timing.delayMs
                                                     : scenario.delayMs;
  switch (timingMode()) {
    case Timing::Mode::inline_:
      work();
      break;
    case Timing::Mode::posted:
      postLater(delay, std::move(work));
      break;
    case Timing::Mode::timer:
    case Timing::Mode::never:
      later(delay, std::move(work));
      break;
  }
}

// Inline timing also lands on the timer here, so a late report does not run inside the call that
// scheduled it.
void deliverLater(UINT delayMs, std::function<void()> work) {
  if (timingMode() == Timing::Mode::posted) {
    postLater(delayMs, std::move(work));
  } else {
    later(delayMs, std::move(work));
  }
}

ProcessFailedArgs::ProcessFailedArgs(INT32 failedKind)
    : ComObject("process_failed_args"), kind(failedKind) {}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(
    COREWEBVIEW2_PROCESS_FAILED_KIND* value) {
  // Noted ahead of the null check, so a call with a bad pointer is noted too.
  note("get_ProcessFailedKind");
  if (value == nullptr) return E_POINTER;
  *value = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
  return S_OK;
}

BrowserExitedArgs::BrowserExitedArgs() : ComObject("browser_exited_args") {}

HRESULT BrowserExitedArgs::get_BrowserProcessExitKind(
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) {
  note("get_BrowserProcessExitKind");
  if (value == nullptr) return E_POINTER;
  *value = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
  return S_OK;
}

HRESULT BrowserExitedArgs::get_BrowserProcessId(UINT32* value) {
  note("get_BrowserProcessId");
  if (value == nullptr) return E_POINTER;
  *value = 4242;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Browser processes.

void startBrowser() {
  // Raised before the objects are built, so a name requested during their construction already
  // carries the new number.
  ++browserNumber;
  // The old pointers are replaced, not released: a delayed report from browserExit may still use
  // the earlier view and environment.
  environment = new Environment();
  controller = new Controller();
  view = new View();
  settings = new Settings();
  controller->itsView = view;
  if (browserNumber > 1) {
    record.write("browser_started",
                 "\"number\":" + std::to_string(browserNumber));
  }
}

namespace {

void reportExit(Environment* exited) {
  Held<ICoreWebView2BrowserProcessExitedEventHandler> handler =
      exited->exitHandler;
  if (handler.get() == nullptr) {
    record.write("raise", "\"event\":\"browser_exited\",\"handler\":false");
    return;
  }
  auto* args = new BrowserExitedArgs();
  record.write("raise", "\"event\":\"browser_exited\",\"handler\":true");
  const HRESULT returned = handler.get()->Invoke(exited, args);
  record.write("raised",
               "\"event\":\"browser_exited\",\"returned\":" + hex32(returned));
  args->Release();
}

void reportFailure(View* failed,
                   const Held<ICoreWebView2ProcessFailedEventHandler>& handler,
                   INT32 kind) {
  auto* args = new ProcessFailedArgs(kind);
  record.write("raise",
               "\"event\":\"process_failed\",\"kind\":" + std::to_string(kind) +
                   ",\"handler\":" + pointerJson(handler.get()));
  if (handler.get() != nullptr) {
    const HRESULT returned = handler.get()->Invoke(failed, args);
    record.write("raised", "\"event\":\"process_failed\",\"returned\":" +
                               hex32(returned) + "," + snapshot());
  }
  // Drops the creator's reference; under COM rules a handler that keeps the arguments must have
  // added its own.
  args->Release();
}

}  // namespace

// Closes nothing, unlike browserExit: the current objects stay as they are.
void raiseProcessFailed(INT32 kind) {
  reportFailure(view, view->processFailedHandler, kind);
}

void raiseNewBrowserVersion() {
  const Held<ICoreWebView2NewBrowserVersionAvailableEventHandler> handler =
      environment->versionHandler;
  record.write("raise", "\"event\":\"new_browser_version\",\"handler\":" +
                            pointerJson(handler.get()));
  if (handler.get() == nullptr) return;
  const HRESULT returned = handler.get()->Invoke(environment, nullptr);
  record.write("raised", "\"event\":\"new_browser_version\",\"returned\":" +
                             hex32(returned));
}

void browserExit(const std::string& order, UINT delayMs) {
  // Taken as locals because a handler may start a new browser, which changes the globals while
  // reports on this one are still due.
  Environment* exited = environment;
  View* dead = view;
  if (exited->closed) return;
  record.write("browser_exit", "\"order\":" + jsonText(order.c_str()));
  // The runtime still holds the handler while it reports; the view lets go
  // of it when it closes.
  const Held<ICoreWebView2ProcessFailedEventHandler> failedHandler =
      dead->processFailedHandler;
  exited->closed = true;
  controller->closed = true;
  settings->closed = true;
  dead->closed = true;
  dead->webMessageHandler = {};
  dead->permissionHandler = {};
  dead->processFailedHandler = {};
  dead->navigationStartingHandler = {};
  dead->navigationCompletedHandler = {};
  if (viewWindow) DestroyWindow(viewWindow);
  viewWindow = nullptr;
  // The late reports are on their way whatever the program does with the
  // first ones (it may show a box, whose loop then runs them): the same
  // failure reported again, and the exit after the failure.
  if (order != "alone") {
    deliverLater(delayMs, [dead, failedHandler] {
      reportFailure(dead, failedHandler, 0);
    });
  }
  if (order == "after") {
    // The exit handler is read when this runs, not now, whereas the failure reports use the copy
    // saved above.
    deliverLater(delayMs, [exited] { reportExit(exited); });
  }
  // The exit is reported once the process is gone, so its objects are
  // closed by then.
  if (order == "before" || order == "alone") reportExit(exited);
  // With order "after" and a delay of 100, this failure comes first, and the repeat and the exit
  // are both due 100 ms later.
  if (order != "alone") reportFailure(dead, failedHandler, 0);
}

}  // namespace webview2_double
