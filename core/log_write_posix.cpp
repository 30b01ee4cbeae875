#include <unistd.h>

#include <cerrno>

#include "core/log_write.h"

namespace kolvera {

void writeToStandardError(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    // A closed or broken standard error loses the line; nothing else can be
    // done with it.
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void writeToLogFile(std::string_view) {}

}  // namespace kolvera
