// The test double's browser processes: each start gets a new set of
// objects, and a browser process can fail or exit as the scenario says.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "tests/e2e/double/objects.h"
#include "tests/e2e/double/scenario.h"

namespace webview2_double {

// How many browser processes have started; each one's objects carry its
// number in their names ("view", then "view#2", ...).
extern int browserNumber;
const char* objectName(const char* kind);

// The scenario's timing mode for the current browser.
Timing::Mode timingMode();

// Delivers a creation's completion as the scenario's timing says: from a
// timer or a posted message after its delay, or at once inside the creating
// call. Under "never" the caller keeps the work (see the controller).
void complete(std::function<void()> work);

// Delivers a report or an event the runtime raises later, `delayMs` from
// now: through a posted message under "posted", else from a timer.
void deliverLater(UINT delayMs, std::function<void()> work);

// How many times any view was asked to navigate.
extern int navigations;

class ProcessFailedArgs final
    : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(INT32 kind);
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;
  INT32 kind;
};

class BrowserExitedArgs final
    : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  BrowserExitedArgs();
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(
      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
};

// Reports a failure of `kind` to the view's ProcessFailed handler.
void raiseProcessFailed(INT32 kind);

// A newer runtime was installed: the current environment reports it to its
// NewBrowserVersionAvailable handler (with no arguments object).
void raiseNewBrowserVersion();

// A new set of objects for a new browser process.
void startBrowser();

// The browser process exits: the environment's controller and view are
// closed (their window goes, their handlers are released), the view reports
// kind 0 to its ProcessFailed handler twice (at once and, through
// deliverLater, after `delayMs`), and the environment reports the
// exit `order` "before" or "after" (`delayMs` later) that, or "none"; or
// "alone": the exit is reported and the view reports nothing (its report was
// lost, or the browser died before the program registered for it).
void browserExit(const std::string& order, UINT delayMs);

}  // namespace webview2_double
