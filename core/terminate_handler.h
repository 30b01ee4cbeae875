// The program's own end for std::terminate: an exception that nothing
// caught, or a noexcept function that threw. The program is started from
// the desktop, where standard error goes nowhere, so the end is logged
// (and so reaches the log file) before the process goes.
#pragma once

namespace kolvera {

// Exit status of an end through std::terminate: 3, as std::abort's on
// Windows, so that it is told apart from the fatal failures' 1.
inline constexpr int terminateExitStatus = 3;

// Writes one log line, "Ending on an uncaught exception: <what>" (or
// "... on std::terminate without an exception"), then ends the process at
// once with terminateExitStatus, running no destructors (through the
// finisher, when one is set).
[[noreturn]] void endOnTerminate() noexcept;

// Called by endOnTerminate after its line, with the exit status, to end the
// process its own way (the crash handler leaves a dump first); it does not
// return. Without one, endOnTerminate ends the process itself.
using TerminateFinisher = void (*)(int exitStatus);
void setTerminateFinisher(TerminateFinisher finish) noexcept;

// Makes endOnTerminate the process's terminate handler.
void installTerminateHandler();

}  // namespace kolvera
