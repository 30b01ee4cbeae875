// Windows only. Log lines go straight to the standard-error handle. The C
// runtime's descriptor 2 is not used: in a process started without standard
// handles it is not open, and what the system's C runtime does with a
// closed descriptor (its invalid-parameter handler may end the process) is
// not something a log line may risk.
#include <windows.h>

#include "core/log_write.h"
#include "win/log_file_win.h"

namespace kolvera {

void writeToStandardError(std::string_view bytes) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk =
        left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
      return;
    }
    data += written;
    left -= written;
  }
}

void writeToLogFile(std::string_view line) { appendToProgramLog(line); }

}  // namespace kolvera
