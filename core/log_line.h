// The program's log: time-stamped lines on standard error, no levels.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kolvera {

// "YYYY/MM/DD HH:MM:SS <message>\n" from a broken-down local time.
std::string formatLogLine(const std::tm& localTime, std::string_view message);

// An HRESULT (or any 32-bit status) as eight lower-case hex digits, no prefix.
std::string hresultHex(std::uint32_t value);

// Appends `value` in decimal, as "%0<width>d" writes it: zeros after the
// sign up to `width` characters, every digit kept when there are more.
void appendPaddedDecimal(std::string& out, int value, std::size_t width);

// Writes one line with the current local time to standard error, and the
// same line to the log file where the program keeps one (log_write.h). The
// line is written whole, in one call, so lines from different threads never
// interleave; it ends in a single line feed on every system.
void logLine(std::string_view message);

}  // namespace kolvera
