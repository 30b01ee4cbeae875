// Windows only, test code. Wide texts as JSON string literals for the
// records and reports the end-to-end suite reads.
#pragma once

#include <cstdio>
#include <cwchar>
#include <string>

namespace e2e {

// Code unit by code unit, so that U+0000 and lone surrogates survive exactly
// (a JSON reader turns "\ud800" back into the same unit).
inline std::string jsonText(const wchar_t* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    const unsigned unit = static_cast<unsigned short>(text[i]);
    if (unit == '"' || unit == '\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7f) {
      out += static_cast<char>(unit);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unit);
      out += buf;
    }
  }
  return out + "\"";
}

// A NUL-terminated text; null gives the JSON null.
inline std::string jsonText(const wchar_t* text) {
  return text == nullptr ? "null" : jsonText(text, std::wcslen(text));
}

}  // namespace e2e
