// The test double's scenario: which start-up step fails and how, and what the
// "page" and the "user" do once the view exists.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace webview2_double {

struct Action {
  std::string name;
  std::vector<std::string> args;
};

// The moments the runtime may choose for what it delivers later.
struct Timing {
  enum class Mode {
    // A thread timer, `delayMs` after the call: the program's loop runs it.
    timer,
    // A message posted to the program's thread `delayMs` after the call:
    // posted messages come before timers and before WM_QUIT, as the
    // runtime's do; a close posts those still due right behind its WM_CLOSE.
    posted,
    // Inside the call that asked for it, before the call returns (creations
    // only; everything else as `timer`).
    inline_,
    // A controller's creation does not complete by itself, as with a
    // runtime that hangs, from the `neverFrom`th call on (everything else
    // as `timer`).
    never,
  };
  size_t neverFrom = 1;
  Mode mode = Mode::timer;
  // Unset: the scenario's "delay".
  UINT delayMs = 0;
  bool delaySet = false;
  // Only browsers after the first follow the mode; the first uses `timer`.
  bool restartsOnly = false;
};

struct Scenario {
  // One result per call of the environment entry, in call order; the last
  // one stands for every later call.
  std::vector<HRESULT> entryResults{S_OK};
  std::vector<HRESULT> environmentResults{S_OK};
  // An entry call that fails first calls its handler at once with success,
  // as a runtime that both answers and fails would.
  bool entryCompletesThenFails = false;
  bool environmentNull = false;
  HRESULT controllerCallResult = S_OK;
  // One completion result per CreateCoreWebView2Controller call, in call
  // order; the last one stands for every later call.
  std::vector<HRESULT> controllerResults{S_OK};
  bool controllerNull = false;
  // One result per get_CoreWebView2 call, in call order; the last one
  // stands for every later call. A failure hands over no view.
  std::vector<HRESULT> viewResults{S_OK};
  HRESULT settingsResult = S_OK;
  HRESULT contextMenusResult = S_OK;
  HRESULT devToolsResult = S_OK;
  // Whether the environment offers ICoreWebView2Environment5.
  bool environment5 = true;
  // Non-empty: after every Navigate the browser process exits, reporting
  // its exit in this order ("before", "after" or "none").
  std::string browserDiesAfterNavigate;
  // When the runtime's asynchronous work reaches the program: creations'
  // completions, the late reports of a browser that died and navigation
  // events (see Timing). "timing MODE [MS] [restarts]"; the older keys
  // "posted_completions MS", "inline_restarts" and "controller_never [N]"
  // set the same.
  Timing timing;
  // Shows of message boxes are recorded; set, each box is also answered
  // with OK after `boxDelayMs`, from the box's own loop.
  bool dismissBoxes = false;
  UINT boxDelayMs = 300;
  // Non-zero: that call of the environment entry (1 for the first) throws
  // std::bad_alloc, as memory running out inside it would.
  size_t entryThrowsAt = 0;
  // Non-empty: the browser process exits inside the first put_Bounds,
  // reporting its exit in this order (as browserExit takes it).
  std::string exitInsideBounds;
  // "navigate": actions start after the first Navigate; "controller": after
  // CreateCoreWebView2Controller was called (for a start that never ends);
  // "entry": after the first call of the environment entry.
  std::string actionsAfter = "navigate";
  UINT delayMs = 40;
  // One result per navigation, in order; see beginNavigation.
  std::vector<std::string> navigationResults;
  // From a navigation's start to its result.
  UINT navigationDelayMs = 40;
  std::vector<Action> actions;
};

extern Scenario scenario;

// Reads the file named by KOLVERA_TEST_SCENARIO; a missing one is a normal
// start with no actions.
void loadScenario();

// The result a list of per-call results gives the `call`th call (1 for the
// first): its entry, or the last one for every later call.
HRESULT resultFor(const std::vector<HRESULT>& results, size_t call);

// Starts the actions, once; each runs from the program's message loop.
void startActions();

}  // namespace webview2_double
