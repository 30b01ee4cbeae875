// Windows only. The program's crash handler: an unhandled structured
// exception (a stack overflow included), abort, an invalid-parameter report,
// a pure virtual call and std::terminate end the process through one path,
// which writes the crash line (core/crash_report) to standard error and the
// log file, and, unless the process runs elevated, a minidump beside the
// log file. The process then ends with the exception code (3 for the
// others, as a terminate does). Nothing is shown from the crashing process;
// the next start tells the user.
#pragma once

namespace kolvera {

// Installs the handler for the whole process: to be called first thing in
// main, on the UI thread. It reserves stack on this thread for a stack
// overflow's handling and starts the thread that writes the dump, which
// waits doing nothing until a crash.
void installCrashHandler();

// Sets the unhandled-exception filter again, after a library loaded later
// may have replaced it (last caller wins), and logs when one had.
void reclaimCrashFilter();

// Shows the box for a crash of an earlier run, once per dump, and logs it.
void reportEarlierCrash();

}  // namespace kolvera
