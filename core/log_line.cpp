#include "core/log_line.h"

#include <cstdio>
#include <mutex>

#include "core/log_write.h"

namespace kolvera {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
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
  writeToLogFile(line);
}

}  // namespace kolvera
