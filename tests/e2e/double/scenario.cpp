/*
 * Reads a line-based script into the shared scenario and plays its actions against the window
 * under test and the view. loadScenario sorts the lines into settings, kept as fields of scenario,
 * and actions, queued in order. startActions schedules the first step; runNextAction takes one
 * action from the queue and runAction performs it, records it and schedules the next, so the chain
 * carries itself to the end of the queue. The script must be loaded before startActions, which
 * already reads its delay.
 */
#include "tests/e2e/double/scenario.h"

#include <algorithm>
#include <cstdlib>

#include "tests/e2e/double/browser.h"
#include "tests/e2e/double/crash.h"
#include "tests/e2e/double/navigation.h"
#include "tests/e2e/double/objects.h"
#include "tests/e2e/double/record.h"
#include "tests/e2e/double/window.h"

namespace webview2_double {

Scenario scenario;

HRESULT parseHresult(const std::string& text) {
  // Unsigned parsing keeps codes with the top bit set: "80004005" becomes E_FAIL. Text without
  // hexadecimal digits gives 0, which is S_OK.
  return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 16));
}

// Runs of spaces and tabs separate words and there is no quoting, so an argument such as a path
// cannot contain a space. No word is ever empty, which loadScenario relies on when it looks at a
// word's first character.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// "timing MODE [MS] [restarts]".
void parseTiming(const std::vector<std::string>& words) {
  static const std::pair<const char*, Timing::Mode> modes[] = {
      {"timer", Timing::Mode::timer},
      {"posted", Timing::Mode::posted},
      {"inline", Timing::Mode::inline_},
      {"never", Timing::Mode::never}};
  // Filled in locally and assigned whole at the end: an unknown mode leaves the earlier timing as
  // it was, and a known one resets whatever the line does not mention.
  Timing timing;
  bool known = false;
  for (const auto& [name, mode] : modes) {
    if (words[1] == name) {
      timing.mode = mode;
      known = true;
    }
  }
  // Words after the mode may come in either order. "timing posted 20 restarts" gives mode posted,
  // delayMs 20 and restartsOnly true.
  for (size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "restarts") {
      timing.restartsOnly = true;
    } else {
      timing.delayMs =
          static_cast<UINT>(std::strtoul(words[i].c_str(), nullptr, 10));
      timing.delaySet = true;
    }
  }
  if (!known) {
    record.write("scenario_error", "\"reason\":\"unknown timing\",\"timing\":" +
                                       jsonText(words[1].c_str()));
    return;
  }
  scenario.timing = timing;
}

// Line-based: "key value..." per line, '#' starts a comment line. Setting
// keys may appear anywhere; every other line is an action, run in order.
HRESULT resultFor(const std::vector<HRESULT>& results, size_t call) {
  // Calls count from 1, and the last result repeats for further calls: with two results, call 1
  // takes index 0 and call 5 takes min(5, 2) - 1 = 1. The list must not be empty and call must not
  // be 0, or the index wraps round.
  return results[std::min(call, results.size()) - 1];
}

void loadScenario() {
  std::wstring path = environmentVariable(L"KOLVERA_TEST_SCENARIO");
  // Without a script the default settings stay and the queue is empty.
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Reaches the test only if the record was opened before this call.
    record.write("scenario_error", "\"reason\":\"cannot open\"");
    return;
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  CloseHandle(file);
  size_t pos = 0;
  // The last line may lack a newline: end is then the text's size, and pos moves one past it,
  // which ends the loop. After a final newline there is one more, empty line, skipped below.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = splitWords(line);
    // Only a line's first word can start a comment; a '#' further on is an ordinary argument.
    if (words.empty() || words[0][0] == '#') continue;
    const std::string& key = words[0];
    std::string value = words.size() > 1 ? words[1] : "";
    if (key == "entry_result" || key == "environment_result" ||
        key == "controller_result" || key == "view_result") {
      std::vector<HRESULT>& results =
          key == "entry_result"         ? scenario.entryResults
          : key == "environment_result" ? scenario.environmentResults
          : key == "controller_result"  ? scenario.controllerResults
                                        : scenario.viewResults;
      // A repeated key replaces the earlier list instead of adding to it.
      results.clear();
      for (size_t i = 1; i < words.size(); ++i) {
        results.push_back(parseHresult(words[i]));
      }
      // A key without codes means success, and resultFor needs at least one entry.
      if (results.empty()) results.push_back(S_OK);
    } else if (key == "entry_completes_then_fails") {
      scenario.entryCompletesThenFails = true;
    } else if (key == "environment_null") {
      scenario.environmentNull = true;
    } else if (key == "controller_call_result") {
      scenario.controllerCallResult = parseHresult(value);
    } else if (key == "controller_null") {
      scenario.controllerNull = true;
    } else if (key == "controller_never") {
      // Changes only these two fields, so a delay from an earlier timing line stays; a later
      // timing line with a known mode overwrites both.
      scenario.timing.mode = Timing::Mode::never;
      scenario.timing.neverFrom =
          value.empty() ? 1 : std::strtoul(value.c_str(), nullptr, 10);
    } else if (key == "timing" && !value.empty()) {
      // A timing line without a mode does not get here, as parseTiming reads words[1]; it is
      // queued as an action and reported as unknown when its turn comes.
      parseTiming(words);
    } else if (key == "dismiss_boxes") {
      scenario.dismissBoxes = true;
    } else if (key == "settings_result") {
      scenario.settingsResult = parseHresult(value);
    } else if (key == "context_menus_result") {
      scenario.contextMenusResult = parseHresult(value);
    } else if (key == "dev_tools_result") {
      scenario.devToolsResult = parseHresult(value);
    } else if (key == "no_environment5") {
      scenario.environment5 = false;
    } else if (key == "inline_restarts") {
      parseTiming({"timing", "inline", "restarts"});
    } else if (key == "posted_completions") {
      // "posted_completions 20" is the same as "timing posted 20".
      parseTiming({"timing", "posted", value});
    } else if (key == "entry_throws") {
      scenario.entryThrowsAt = std::strtoul(value.c_str(), nullptr, 10);
    } else if (key == "exit_inside_bounds") {
      scenario.exitInsideBounds = value;
    } else if (key == "browser_dies_after_navigate") {
      scenario.browserDiesAfterNavigate = value;
    } else if (key == "navigation_results") {
      scenario.navigationResults.assign(words.begin() + 1, words.end());
    } else if (key == "navigation_delay") {
      scenario.navigationDelayMs =
          static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "actions_after") {
      scenario.actionsAfter = value;
    } else if (key == "delay") {
      scenario.delayMs =
          static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      // Names are not checked here, so a misspelled setting also lands in the queue and shows up
      // only when runAction reaches it.
      scenario.actions.push_back(Action{
          key, std::vector<std::string>(words.begin() + 1, words.end())});
    }
  }
}

// ---------------------------------------------------------------------------
// Actions: the page and the user, once the view exists.

// A message token: "-" is the empty string, "!" a message that is not a
// string, anything else the message's UTF-16 code units as groups of four
// hexadecimal digits.
bool parseMessage(const std::string& token, std::wstring& text,
                  bool& isString) {
  text.clear();
  isString = true;
  if (token == "-") return true;
  if (token == "!") {
    isString = false;
    return true;
  }
  // "00480069" is two groups and gives "Hi". A character outside the basic plane takes two groups,
  // one for each surrogate.
  if (token.size() % 4 != 0) return false;
  for (size_t i = 0; i < token.size(); i += 4) {
    text += static_cast<wchar_t>(
        std::strtoul(token.substr(i, 4).c_str(), nullptr, 16));
  }
  return true;
}

void deliverMessages(const std::vector<std::string>& tokens) {
  // All in one callback, as when the page posts several messages at once.
  for (const std::string& token : tokens) {
    std::wstring text;
    bool isString = true;
    if (!parseMessage(token, text, isString)) {
      record.write("scenario_error", "\"reason\":\"bad message\",\"token\":" +
                                         jsonText(token.c_str()));
      // Skips just this message; the ones after it are still delivered.
      continue;
    }
    // Fetched again for each message, because the program may have removed its handler during the
    // previous one.
    ICoreWebView2WebMessageReceivedEventHandler* handler =
        view->webMessageHandler.get();
    if (handler == nullptr) {
      record.write("error", "\"reason\":\"no web message handler\"");
      return;
    }
    auto* args = new WebMessageArgs(text, isString);
    // Written before the call, so whatever the program causes to be recorded inside its handler
    // falls between "deliver" and "delivered".
    record.write("deliver",
                 "\"kind\":\"web_message\",\"isString\":" + jsonBool(isString) +
                     ",\"text\":" + jsonText(text));
    HRESULT returned = handler->Invoke(view, args);
    // The reference held here is subtracted: argsRefs 0 means the program kept none. This has to
    // be read before the Release below.
    record.write("delivered",
                 "\"kind\":\"web_message\",\"returned\":" + hex32(returned) +
                     ",\"argsRefs\":" + std::to_string(args->count() - 1));
    args->Release();
  }
}

// Expects the permission kind as a decimal number, then the URI.
void requestPermission(const std::vector<std::string>& words) {
  ICoreWebView2PermissionRequestedEventHandler* handler =
      view->permissionHandler.get();
  if (handler == nullptr || words.size() < 2) {
    record.write("error", "\"reason\":\"cannot request permission\"");
    return;
  }
  std::wstring uri;
  for (char c : words[1]) uri += static_cast<wchar_t>(c);
  auto kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(
      std::strtol(words[0].c_str(), nullptr, 10));
  auto* args = new PermissionArgs(kind, uri);
  record.write("deliver", "\"kind\":\"permission\",\"permission\":" +
                              std::to_string(static_cast<int>(kind)) +
                              ",\"uri\":" + jsonText(uri));
  HRESULT returned = handler->Invoke(view, args);
  // The state is read after the handler has returned, so it shows what the program decided, and
  // before the arguments are released.
  record.write(
      "delivered",
      "\"kind\":\"permission\",\"returned\":" + hex32(returned) +
          ",\"state\":" + std::to_string(static_cast<int>(args->state)));
  args->Release();
}

void deactivate() {
  // Minimizing does not deactivate a window under every window system, so
  // another top-level window of this process takes the activation.
  if (otherWindow == nullptr) {
    // Created once and reused by later calls. Its window class has to be registered before this
    // runs.
    otherWindow =
        CreateWindowExW(0, L"WebView2TestDoubleOther", L"Other",
                        WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 240, 120,
                        nullptr, nullptr, dllInstance, nullptr);
  }
  SetForegroundWindow(otherWindow);
  SetActiveWindow(otherWindow);
}

// Index of the action to run next; while an action runs it already points past it.
size_t nextAction = 0;
bool actionsStarted = false;

void runNextAction();

void runAction(const Action& action) {
  HWND window = windowUnderTest();
  const std::vector<std::string>& a = action.args;
  // The pause before the next action, which "wait" replaces for one step.
  UINT delay = scenario.delayMs;
  if (action.name == "message") {
    deliverMessages(a);
  } else if (action.name == "permission") {
    requestPermission(a);
  } else if (action.name == "resize" && a.size() == 2) {
    SetWindowPos(window, nullptr, 0, 0, std::atoi(a[0].c_str()),
                 std::atoi(a[1].c_str()),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (action.name == "move" && a.size() == 2) {
    SetWindowPos(window, nullptr, std::atoi(a[0].c_str()),
                 std::atoi(a[1].c_str()), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (action.name == "minimize") {
    ShowWindow(window, SW_MINIMIZE);
  } else if (action.name == "maximize") {
    ShowWindow(window, SW_MAXIMIZE);
  } else if (action.name == "restore") {
    ShowWindow(window, SW_RESTORE);
  } else if (action.name == "activate") {
    SetForegroundWindow(window);
    SetActiveWindow(window);
  } else if (action.name == "deactivate") {
    deactivate();
  } else if (action.name == "close") {
    // Posted, not sent, so the program handles it from its own message loop and not inside this
    // call.
    PostMessageW(window, WM_CLOSE, 0, 0);
    // Completions due meanwhile reach the program behind the close.
    postDue();
  } else if (action.name == "wait" && a.size() == 1) {
    // Nothing sleeps here, so the message loop keeps running; with a delay of 50, "wait 500" makes
    // the pause 500, not 550.
    delay = static_cast<UINT>(std::strtoul(a[0].c_str(), nullptr, 10));
  } else if (action.name == "await" && a.size() == 1) {
    // Holds the following actions until the test has created the file
    // (after a screenshot, say); gives up after about ten seconds.
    std::wstring path(a[0].begin(), a[0].end());
    static int polls = 0;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ++polls < 200) {
      // Steps back so that the same action runs again in 50 ms; 199 such retries make up the ten
      // seconds. Returning here skips the record below, so a waiting action is recorded once, when
      // it is over.
      --nextAction;
      later(50, runNextAction);
      return;
    }
    // The counter is static and outlives the call, so it is cleared for the next "await".
    polls = 0;
  } else if (action.name == "new_browser_version") {
    raiseNewBrowserVersion();
  } else if (action.name == "process_failed" && a.size() == 1) {
    raiseProcessFailed(
        static_cast<INT32>(std::strtol(a[0].c_str(), nullptr, 10)));
  } else if (action.name == "browser_exit" && !a.empty()) {
    // "browser_exit ORDER [DELAY [MESSAGE...]]": the late reports come
    // DELAY ms later; the messages reach the view just before it dies, in
    // the same turn of the message loop.
    if (a.size() > 2) {
      deliverMessages(std::vector<std::string>(a.begin() + 2, a.end()));
    }
    // Without a DELAY word the scenario's general delay is used.
    browserExit(a[0], a.size() > 1 ? static_cast<UINT>(std::strtoul(
                                         a[1].c_str(), nullptr, 10))
                                   : scenario.delayMs);
  } else if (action.name == "await_navigate" && a.size() == 1) {
    // Holds the following actions until the views were asked to navigate
    // this many times in all; gives up after about ten seconds.
    static int navigatePolls = 0;
    // The count is a total, so navigations made before this action was reached count too.
    if (navigations < std::atoi(a[0].c_str()) && ++navigatePolls < 200) {
      --nextAction;
      later(50, runNextAction);
      return;
    }
    navigatePolls = 0;
  } else if (action.name == "await_call" && a.size() == 2) {
    // Holds the following actions until the program has called METHOD
    // this many times in all; gives up after about ten seconds.
    static int callPolls = 0;
    if (callCount(a[0]) < std::atoi(a[1].c_str()) && ++callPolls < 200) {
      --nextAction;
      later(50, runNextAction);
      return;
    }
    callPolls = 0;
  } else if (action.name == "page_navigate" && a.size() == 1) {
    // The page or the user starts a navigation (F5, a link).
    beginNavigation(view, std::wstring(a[0].begin(), a[0].end()), true);
  } else if (action.name == "resume") {
    // What Windows sends every top-level window after sleep.
    PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  } else if (action.name == "crash" && a.size() == 2) {
    // The "action" line below is written only if this call returns.
    crashProcess(a[0], a[1]);
  } else if (action.name == "mark") {
    // Only recorded: the test waits for it to do something from outside.
  } else {
    // A known name with the wrong number of arguments ends here too, such as "resize 800". The
    // script goes on with the next action.
    record.write("scenario_error", "\"reason\":\"unknown action\",\"action\":" +
                                       jsonText(action.name.c_str()));
  }
  std::string args;
  for (const std::string& word : a) {
    if (!args.empty()) args += ",";
    args += jsonText(word.c_str());
  }
  // Written after the action has run, so the snapshot is taken after it, and lines the action
  // itself caused come first.
  record.write("action", "\"name\":" + jsonText(action.name.c_str()) +
                             ",\"args\":[" + args +
                             "],\"ms\":" + std::to_string(GetTickCount64()) +
                             "," + snapshot());
  // The next action is scheduled only now, which keeps the actions strictly one after another.
  later(delay, runNextAction);
}

void runNextAction() {
  if (nextAction >= scenario.actions.size()) {
    // Nothing more is scheduled, so this ends the chain.
    record.write("actions_done", "");
    return;
  }
  // Advances before running, which the waiting actions count on when they step back. The reference
  // points into the queue, so the queue must not change while an action runs.
  const Action& action = scenario.actions[nextAction++];
  runAction(action);
}

void startActions() {
  // Later calls do nothing; a second chain would share nextAction and run actions too early.
  if (actionsStarted) return;
  actionsStarted = true;
  later(scenario.delayMs, runNextAction);
}

}  // namespace webview2_double
