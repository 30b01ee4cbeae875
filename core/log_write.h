// Where log lines go: the process's standard error. The line format is
// portable (log_line.h); writing it is the one platform-bound step, and the
// build picks the implementation for the system.
#pragma once

#include <string_view>

namespace kolvera {

// Writes `bytes` to standard error as they are: no newline translation, no
// C runtime stream or descriptor in between. When the process has no
// standard error (a program started from the desktop) the bytes are
// dropped. Callers serialise calls, so each call's bytes stay together.
void writeToStandardError(std::string_view bytes);

}  // namespace kolvera
