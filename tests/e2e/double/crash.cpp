#include "tests/e2e/double/crash.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/e2e/double/objects.h"
#include "tests/e2e/double/record.h"
#include "tests/e2e/double/window.h"

namespace webview2_double {
namespace {

constexpr UINT crashMessage = WM_APP + 7;
constexpr UINT_PTR crashTimer = 1;
std::string pendingKind;

[[gnu::noinline]] void writeThroughNull() {
  // A volatile store through a volatile pointer: the compiler may neither
  // drop the write nor see the null and put a trap in its place.
  volatile int* volatile target = nullptr;
  *target = 1;
}

// Never reached by the count, which wraps first.
volatile int bottom = 1000;

// Each call passes its own frame down, so that no call can become a jump
// and every level takes stack until there is none.
[[gnu::noinline]] int recurse(volatile char* above) {
  volatile char frame[512];
  frame[0] = static_cast<char>(above ? above[0] + 1 : 0);
  if (frame[0] == bottom) return 0;
  return recurse(frame) + frame[1];
}

[[gnu::noinline]] void callAbort() { std::abort(); }

std::string offsetOf(void (*fn)()) {
  char text[32];
  std::snprintf(text, sizeof text, "\"%llx\"",
                static_cast<unsigned long long>(
                    reinterpret_cast<std::uintptr_t>(fn) -
                    reinterpret_cast<std::uintptr_t>(dllInstance)));
  return text;
}

void runCrash() {
  const std::string fields =
      "\"kind\":" + jsonText(pendingKind.c_str()) +
      ",\"thread\":" + std::to_string(GetCurrentThreadId()) + ",\"offset\":";
  if (pendingKind == "null_write") {
    record.write("crashing", fields + offsetOf(&writeThroughNull));
    writeThroughNull();
  } else if (pendingKind == "stack_overflow") {
    record.write("crashing",
                 fields + offsetOf(reinterpret_cast<void (*)()>(&recurse)));
    recurse(nullptr);
  } else if (pendingKind == "abort") {
    record.write("crashing", fields + offsetOf(&callAbort));
    callAbort();
  } else if (pendingKind == "bad_argument") {
    ICoreWebView2WebMessageReceivedEventHandler* handler =
        view ? view->webMessageHandler.get() : nullptr;
    if (!handler) {
      record.write("error", "\"reason\":\"no web message handler\"");
      return;
    }
    record.write("crashing", fields + "null");
    handler->Invoke(view, nullptr);
  }
  record.write("error", "\"reason\":\"still alive after the crash\"");
}

LRESULT CALLBACK crashProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER && w == crashTimer) {
    KillTimer(window, crashTimer);
    runCrash();
    return 0;
  }
  if (message == crashMessage) {
    runCrash();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

void crashProcess(const std::string& kind, const std::string& route) {
  registerClass(L"WebView2TestDoubleCrash", crashProc);
  const HWND window =
      CreateWindowExW(0, L"WebView2TestDoubleCrash", L"", 0, 0, 0, 0, 0,
                      HWND_MESSAGE, nullptr, dllInstance, nullptr);
  pendingKind = kind;
  // Both reach the window procedure through the program's DispatchMessage,
  // where a fault is not swallowed (a TIMERPROC's would be).
  const bool sent = route == "timer"
                        ? SetTimer(window, crashTimer, 10, nullptr) != 0
                        : PostMessageW(window, crashMessage, 0, 0) != 0;
  if (!window || !sent) {
    record.write("error", "\"reason\":\"cannot schedule the crash\"");
  }
}

}  // namespace webview2_double
