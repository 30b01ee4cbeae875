// The test double's windows: the program's window it watches, the view's own
// child window it paints, and work run later from the program's message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace webview2_double {

// The double's own module.
extern HINSTANCE dllInstance;

// The window the program handed over, the view's child window and a window
// of this process that takes the activation away.
extern HWND parentWindow;
extern HWND viewWindow;
extern HWND otherWindow;

// Runs `work` after `delayMs` from whichever message loop runs on this
// thread.
void later(UINT delayMs, std::function<void()> work);

// Runs `work` from the program's message loop through a message posted to
// a window of this thread, once postDue() has posted it: posted messages
// come before timers and before WM_QUIT, as the runtime's completions do.
void postLater(UINT delayMs, std::function<void()> work);
// Posts at once every work of postLater not yet posted, in the order of
// the postLater calls.
void postDue();

// A controller's creation in progress. The runtime keeps a window of its
// own in the parent, so it notices the parent's destruction: a creation
// still pending then completes with E_ABORT, inside the parent's
// DestroyWindow (a child's WM_DESTROY comes before DestroyWindow returns).
// `finish` gets the result, once.
struct Creation;
std::shared_ptr<Creation> watchCreation(HWND parent,
                                        std::function<void(HRESULT)> finish);
// Completes the creation with `result`, unless it has completed already.
void finishCreation(const std::shared_ptr<Creation>& creation, HRESULT result);

// From the first call on, records each message box of this thread as it is
// made ("box", with whether the program's window is gone by then) and as
// it shows ("box_shown", with its text; answered with OK when the scenario
// says so), and the start of the program's window's destruction
// ("window_destroy").
void watchThread();

// How many calls of `method` were recorded so far, on any object.
int callCount(const std::string& method);

// The program's window: the one handed over, else its window of class
// "webview" on this thread.
HWND windowUnderTest();

// Where the keyboard focus is as a JSON string: "none", "view" (the view's
// window), "window" (`window` itself) or "other".
std::string focusName(HWND window);

// The state of the program's window at this moment, as a JSON member "s".
std::string snapshot();

// Records a call of `method` on `object` with its arguments and the
// window's state.
void recordCall(const char* object, const char* method,
                const std::string& args = "", const std::string& extra = "");

// The classes of the view's window and of the other window.
void registerClasses();
// Registers a window class of the double's module; a second registration of
// the same name changes nothing.
void registerClass(const wchar_t* name, WNDPROC procedure,
                   HBRUSH background = nullptr);

}  // namespace webview2_double
