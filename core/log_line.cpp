#include "core/log_line.h"

#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace kolvera {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes all of `line` to standard error's descriptor; the caller holds the
// log mutex.
void writeToStandardError(const std::string& line) {
  std::fflush(stderr);  // text someone else left in the stdio buffer goes first
#ifdef _WIN32
  const int fd = _fileno(stderr);
  // In text mode the C runtime turns "\n" into "\r\n". The mode belongs to the
  // descriptor, which can be replaced at run time (redirection, dup2), so it
  // is set before every line rather than once.
  _setmode(fd, _O_BINARY);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const int written = _write(fd, data, static_cast<unsigned>(left));
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
#else
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
#endif
}

}  // namespace

std::string formatLogLine(const std::tm& localTime, std::string_view message) {
  char stamp[64];
  const int length = std::snprintf(
      stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
      localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
      localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  std::string line;
  if (length > 0) line.assign(stamp, static_cast<std::size_t>(length));
  line.reserve(line.size() + message.size() + 1);
  line.append(message);
  line += '\n';
  return line;
}

std::string hresultHex(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return out;
}

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
#ifdef _WIN32
  localtime_s(&localTime, &now);
#else
  localtime_r(&now, &localTime);
#endif
  const std::string line = formatLogLine(localTime, message);
  std::lock_guard<std::mutex> lock(logMutex());
  writeToStandardError(line);
}

}  // namespace kolvera
