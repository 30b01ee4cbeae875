// The test double's crashes: the process ends as when the runtime's code
// faults inside the program's process, or hands the program an argument
// that makes the program's own code fault.
#pragma once

#include <string>

namespace webview2_double {

// Crashes the process the way `kind` says ("null_write", "stack_overflow",
// "abort" in the double's own code; "bad_argument": a web message with no
// arguments object, which the program reads through) from the program's
// message loop, by `route`: "posted" (a posted message) or "timer" (a
// window's WM_TIMER). Records "crashing" first, with the thread and, for
// the double's own code, the offset of the crashing function in this
// module.
void crashProcess(const std::string& kind, const std::string& route);

}  // namespace webview2_double
