#include "core/log_line.h"

#include <mutex>

#include "core/log_write.h"

namespace kolvera {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Numbers are written by hand rather than with snprintf: the C99 printf of
// the Windows build brings over 20 KiB of floating-point conversion into the
// exe, for stamps that need none.
void appendPaddedDecimal(std::string& out, int value, std::size_t width) {
  char digits[12];
  std::size_t count = 0;
  // Unsigned, so that the smallest int has a magnitude too.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  for (std::size_t i = count + (value < 0 ? 1 : 0); i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

std::string formatLogLine(const std::tm& localTime, std::string_view message) {
  std::string line;
  line.reserve(20 + message.size() + 1);
  appendPaddedDecimal(line, localTime.tm_year + 1900, 4);
  line += '/';
  appendPaddedDecimal(line, localTime.tm_mon + 1, 2);
  line += '/';
  appendPaddedDecimal(line, localTime.tm_mday, 2);
  line += ' ';
  appendPaddedDecimal(line, localTime.tm_hour, 2);
  line += ':';
  appendPaddedDecimal(line, localTime.tm_min, 2);
  line += ':';
  appendPaddedDecimal(line, localTime.tm_sec, 2);
  line += ' ';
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
