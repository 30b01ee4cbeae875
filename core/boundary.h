// Where the system or the browser runtime calls into the program (a COM
// handler's Invoke, the window procedure), a C++ exception must not unwind
// into their frames: their code is not built for it, and on Windows the
// unwinding would run through foreign stack frames or end the process.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kolvera {

// The text of the exception being handled: its what() for a standard
// exception, "unknown exception" for any other. To be called only while an
// exception is handled (in a catch block, or where std::current_exception()
// is set); throws only when memory runs out for the text.
std::string handledExceptionText();

// Writes the one log line for an exception caught at `boundary`:
// "<boundary> failed with exception: <what>". To be called only from a catch
// block; never throws (without memory even for the line, it is dropped).
void logEscapedException(std::string_view boundary) noexcept;

// Calls `fn`; when it throws, logs the exception as escaping `boundary` and
// gives `failure` instead of a result.
template <typename Result, typename Fn>
Result callAtBoundary(std::string_view boundary, Result failure,
                      Fn&& fn) noexcept {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    logEscapedException(boundary);
  }
  return failure;
}

}  // namespace kolvera
