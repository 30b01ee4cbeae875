// Where log lines go: the process's standard error and, in the program on
// Windows, its log file. The line format is portable (log_line.h); writing
// it is the one platform-bound step, and the build picks the implementation
// for the system.
#pragma once

#include <string_view>

namespace kolvera {

// Writes `bytes` to standard error as they are: no newline translation, no
// C runtime stream or descriptor in between. When the process has no
// standard error (a program started from the desktop) the bytes are
// dropped. Callers serialise calls, so each call's bytes stay together.
void writeToStandardError(std::string_view bytes);

// Also appends the whole line to the log file a user can send, where there
// is one (see win/log_file_win.h); elsewhere (the portable tools and tests)
// lines go to standard error alone. Callers serialise calls.
void writeToLogFile(std::string_view line);

}  // namespace kolvera
