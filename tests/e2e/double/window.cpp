/*
 * Runs delayed work from the program's own message loops and records the state of its window with
 * each call. Work arrives by thread timer, or by a timer that queues it and posts a message. A
 * pending creation is tied to its parent by a child window whose destruction ends it with E_ABORT,
 * while a CBT hook journals dialogs and the start of the window's destruction. The maps, queue and
 * handles are shared without locks, so this belongs on the program's thread, and the classes must
 * be registered before their windows are made.
 */
#include "tests/e2e/double/window.h"

#include <deque>
#include <map>

#include "tests/e2e/double/record.h"
#include "tests/e2e/double/scenario.h"

namespace webview2_double {

// ---------------------------------------------------------------------------
// Work run later from the program's message loop.

std::map<UINT_PTR, std::function<void()>> timers;

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // Thread timers repeat until killed; killing first keeps work that runs its own message loop
  // from being fired again.
  KillTimer(nullptr, id);
  auto it = timers.find(id);
  if (it == timers.end()) return;
  // Taken out of the map before it runs, because the work may call later() and change the map, or
  // even get this id again.
  std::function<void()> work = std::move(it->second);
  timers.erase(it);
  work();
}

// A thread timer: its WM_TIMER reaches whichever GetMessage loop runs on this
// thread, and DispatchMessage calls onTimer.
void later(UINT delayMs, std::function<void()> work) {
  // Without a window, SetTimer ignores the id passed in and returns a fresh one, which becomes the
  // key in `timers`.
  UINT_PTR id = SetTimer(nullptr, 0, delayMs, onTimer);
  if (id == 0) {
    record.write("error", "\"reason\":\"SetTimer failed\"");
    return;
  }
  timers[id] = std::move(work);
}

// ---------------------------------------------------------------------------
// Work run from messages posted to the program's thread.

// Waiting for their time, by number, and posted, in order.
std::map<unsigned, std::function<void()>> duePosts;
// The messages carry no payload: each runPosted takes the front entry, so work runs in the order
// it was queued.
std::deque<std::function<void()>> posted;
unsigned nextPost = 0;
HWND postWindow = nullptr;
constexpr UINT runPosted = WM_APP + 1;

LRESULT CALLBACK postProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != runPosted) return DefWindowProcW(window, message, w, l);
  if (posted.empty()) return 0;
  std::function<void()> work = std::move(posted.front());
  posted.pop_front();
  work();
  return 0;
}

// Moves one entry from waiting to queued and posts its message. The iterator is invalid
// afterwards.
void post(std::map<unsigned, std::function<void()>>::iterator due) {
  posted.push_back(std::move(due->second));
  duePosts.erase(due);
  PostMessageW(postWindow, runPosted, 0, 0);
}

// Flushes in call order, whatever the delays: with number 0 due in 300 ms and number 1 in 40 ms, 0
// still runs first. Their timers fire later and find nothing.
void postDue() {
  while (!duePosts.empty()) post(duePosts.begin());
}

void postLater(UINT delayMs, std::function<void()> work) {
  if (!postWindow) {
    // A message-only window, made on first use; its messages go to the thread that created it.
    postWindow =
        CreateWindowExW(0, L"WebView2TestDoublePost", L"", 0, 0, 0, 0, 0,
                        HWND_MESSAGE, nullptr, dllInstance, nullptr);
    if (!postWindow) {
      record.write("error", "\"reason\":\"no window for posted work\"");
      return;
    }
  }
  const unsigned number = nextPost++;
  duePosts[number] = std::move(work);
  // Captures the number, not an iterator, since postDue may have removed the entry before the
  // timer fires.
  later(delayMs, [number] {
    const auto due = duePosts.find(number);
    if (due != duePosts.end()) post(due);
  });
}

// ---------------------------------------------------------------------------
// Creations that end when the parent goes.

struct Creation {
  std::function<void(HRESULT)> finish;
  // Null when there is no window left for finishCreation to destroy.
  HWND watch = nullptr;
  bool done = false;
};

std::map<HWND, std::shared_ptr<Creation>> watched;

// Windows destroys children with their parent, so the child's WM_DESTROY reports the parent's end.
// If the child cannot be made, the creation is still returned but can only end through
// finishCreation.
std::shared_ptr<Creation> watchCreation(HWND parent,
                                        std::function<void(HRESULT)> finish) {
  auto creation = std::make_shared<Creation>();
  creation->finish = std::move(finish);
  creation->watch =
      CreateWindowExW(0, L"WebView2TestDoubleHost", L"", WS_CHILD, 0, 0, 0, 0,
                      parent, nullptr, dllInstance, nullptr);
  if (creation->watch) watched[creation->watch] = creation;
  return creation;
}

// Ends a creation at most once: whichever of normal completion and the parent's destruction comes
// first decides the result.
void finishCreation(const std::shared_ptr<Creation>& creation, HRESULT result) {
  if (creation->done) return;
  creation->done = true;
  if (HWND watch = creation->watch) {
    // Both links are cut before DestroyWindow, which sends WM_DESTROY to watchProc synchronously;
    // otherwise a normal completion would be journalled as a destroyed parent.
    creation->watch = nullptr;
    watched.erase(watch);
    DestroyWindow(watch);
  }
  creation->finish(result);
}

LRESULT CALLBACK watchProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    const auto found = watched.find(window);
    if (found != watched.end()) {
      // This copy keeps the creation alive once its map entry is erased.
      const std::shared_ptr<Creation> creation = found->second;
      watched.erase(found);
      // The window is already being destroyed, so finishCreation must not destroy it again.
      creation->watch = nullptr;
      record.write("parent_destroyed", "\"pending\":\"controller\"");
      finishCreation(creation, E_ABORT);
    }
  }
  return DefWindowProcW(window, message, w, l);
}

// ---------------------------------------------------------------------------
// Message boxes and the end of the program's window.

bool destroyStarted = false;

// Matches the system dialog class, so other dialogs count as boxes too.
bool isBox(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return wcscmp(name, L"#32770") == 0;
}

LRESULT CALLBACK watchHook(int code, WPARAM w, LPARAM l) {
  const auto window = reinterpret_cast<HWND>(w);
  // At creation the box has no text yet; that is read on activation.
  if (code == HCBT_CREATEWND && isBox(window)) {
    const HWND program = windowUnderTest();
    record.write(
        "box", "\"windowGone\":" +
                   jsonBool(destroyStarted || !program || !IsWindow(program)) +
                   ",\"ms\":" + std::to_string(GetTickCount64()));
  } else if (code == HCBT_ACTIVATE && isBox(window)) {
    // A box can be activated repeatedly; only the first time is recorded and answered.
    static std::map<HWND, bool> seen;
    if (!seen[window]) {
      seen[window] = true;
      wchar_t text[1024] = {};
      GetDlgItemTextW(window, 0xFFFF, text, 1024);
      record.write("box_shown", "\"text\":" + jsonText(text));
      if (scenario.dismissBoxes) {
        later(scenario.boxDelayMs,
              [window] { PostMessageW(window, WM_COMMAND, IDOK, 0); });
      }
    }
  } else if (code == HCBT_DESTROYWND && window == windowUnderTest() &&
             !destroyStarted) {
    // Latched because the handle still passes IsWindow during destruction; a box opened then
    // reports windowGone as true.
    destroyStarted = true;
    record.write("window_destroy",
                 "\"ms\":" + std::to_string(GetTickCount64()));
  }
  return CallNextHookEx(nullptr, code, w, l);
}

void watchThread() {
  static bool watching = false;
  if (watching) return;
  // Set before the attempt, so a failed hook is reported once and not retried.
  watching = true;
  if (!SetWindowsHookExW(WH_CBT, watchHook, nullptr, GetCurrentThreadId())) {
    record.write("error", "\"reason\":\"no CBT hook\"");
  }
}

// ---------------------------------------------------------------------------
// The window the view lives in, and the view's own child window.

HINSTANCE dllInstance = nullptr;
HWND parentWindow = nullptr;
HWND viewWindow = nullptr;
HWND otherWindow = nullptr;

BOOL CALLBACK findThreadWindow(HWND window, LPARAM found) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (wcscmp(name, L"webview") == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Until parentWindow is set, searches the calling thread's top-level windows by class; null if
// none matches.
HWND windowUnderTest() {
  if (parentWindow) return parentWindow;
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findThreadWindow,
                    reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string focusName(HWND window) {
  HWND focus = GetFocus();
  if (focus == nullptr) return "\"none\"";
  if (viewWindow && focus == viewWindow) return "\"view\"";
  if (focus == window) return "\"window\"";
  return "\"other\"";
}

// Which icon the window's class carries: the executable's icon group 1 as a
// shared default-size load gives it, none, or something else. Only this
// process can read a class icon, which is why the double looks.
std::string classIconName(HWND window, int which) {
  const LONG_PTR icon = GetClassLongPtrW(window, which);
  if (icon == 0) return "\"none\"";
  // LR_SHARED gives the same handle for repeated loads of the same icon, so handles can be
  // compared and need no freeing.
  const HANDLE own = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
  return reinterpret_cast<HANDLE>(icon) == own ? "\"exe\"" : "\"other\"";
}

// The state of the program's window at this moment.
std::string snapshot() {
  // Returns a bare "s" member, without enclosing braces, for recordCall to splice into its fields.
  HWND window = windowUnderTest();
  if (window == nullptr) return "\"s\":null";
  wchar_t caption[256] = {};
  GetWindowTextW(window, caption, 256);
  wchar_t className[256] = {};
  GetClassNameW(window, className, 256);
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::string s =
      "\"s\":{\"caption\":" + jsonText(caption) +
      ",\"class\":" + jsonText(className) + ",\"window\":" + jsonRect(outer) +
      ",\"client\":" + jsonRect(client) + ",\"style\":" +
      std::to_string(
          static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE))) +
      ",\"focus\":" + focusName(window) +
      ",\"active\":" + jsonBool(GetActiveWindow() == window) +
      ",\"iconic\":" + jsonBool(IsIconic(window)) +
      ",\"zoomed\":" + jsonBool(IsZoomed(window)) +
      ",\"visible\":" + jsonBool(IsWindowVisible(window)) +
      ",\"classIcon\":" + classIconName(window, GCLP_HICON) +
      ",\"classIconSmall\":" + classIconName(window, GCLP_HICONSM);
  if (viewWindow) {
    RECT view{};
    GetWindowRect(viewWindow, &view);
    // Converts the rectangle as two points from screen to client coordinates: a view filling an
    // 800 by 600 client area runs from 0,0 to 800,600.
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&view), 2);
    s += ",\"view\":" + jsonRect(view);
  }
  return s + "}";
}

std::map<std::string, int> callCounts;

int callCount(const std::string& method) {
  const auto found = callCounts.find(method);
  return found == callCounts.end() ? 0 : found->second;
}

void recordCall(const char* object, const char* method, const std::string& args,
                const std::string& extra) {
  // Counted before recording, and by method name alone, so equal names on different objects share
  // a count.
  ++callCounts[method];
  std::string fields =
      "\"obj\":" + jsonText(object) + ",\"m\":" + jsonText(method);
  if (!args.empty()) fields += ",\"a\":{" + args + "}";
  if (!extra.empty()) fields += "," + extra;
  fields += "," + snapshot();
  record.write("call", fields);
}

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the erase is done, as WM_PAINT covers the whole client area.
      return 1;
    case WM_PAINT: {
      // A solid colour and a one-pixel frame of another, so a screenshot
      // shows exactly where the view's edges are.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      HBRUSH fill = CreateSolidBrush(RGB(0x20, 0xb0, 0x90));
      HBRUSH frame = CreateSolidBrush(RGB(0xff, 0x00, 0x60));
      // Fill first, or it would cover the frame.
      FillRect(dc, &area, fill);
      FrameRect(dc, &area, frame);
      DeleteObject(fill);
      DeleteObject(frame);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

LRESULT CALLBACK otherProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

void registerClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = dllInstance;
  type.hbrBackground = background;
  type.lpszClassName = name;
  RegisterClassExW(&type);
}

void registerClasses() {
  registerClass(L"WebView2TestDoubleView", viewProc);
  // A system colour passed as a class brush needs 1 added: COLOR_WINDOW is 5, so 6 is stored.
  registerClass(L"WebView2TestDoubleOther", otherProc,
                reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  registerClass(L"WebView2TestDoubleHost", watchProc);
  registerClass(L"WebView2TestDoublePost", postProc);
}

}  // namespace webview2_double
