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
  // Non-zero: that CreateCoreWebView2Controller call (1 for the first) and
  // every later one never complete ("controller_never [N]").
  size_t controllerNeverFrom = 0;
  HRESULT settingsResult = S_OK;
  HRESULT contextMenusResult = S_OK;
  HRESULT devToolsResult = S_OK;
  // Whether the environment offers ICoreWebView2Environment5.
  bool environment5 = true;
  // Non-empty: after every Navigate the browser process exits, reporting
  // its exit in this order ("before", "after" or "none").
  std::string browserDiesAfterNavigate;
  // Restarted browsers complete their creations inside the creating call.
  bool inlineRestarts = false;
  // Set: creations complete through messages posted to the program's
  // thread, as the runtime's do, `postedDelayMs` after the call; a close
  // posts those still due right behind its WM_CLOSE, so that they reach
  // the program after its window is gone.
  bool postedCompletions = false;
  UINT postedDelayMs = 0;
  // Non-zero: that call of the environment entry (1 for the first) throws
  // std::bad_alloc, as memory running out inside it would.
  size_t entryThrowsAt = 0;
  // Non-empty: the browser process exits inside the first put_Bounds,
  // reporting its exit in this order (as browserExit takes it).
  std::string exitInsideBounds;
  // "navigate": actions start after the first Navigate; "controller": after
  // CreateCoreWebView2Controller was called (for a start that never ends).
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

// Starts the actions, once; each runs from the program's message loop.
void startActions();

}  // namespace webview2_double
