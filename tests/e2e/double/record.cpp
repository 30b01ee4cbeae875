/*
 * Turns values into JSON fragments for the record's lines, reads environment variables and holds
 * the one shared record.
 */
#include "tests/e2e/double/record.h"

#include <cstdio>

namespace webview2_double {

std::string jsonText(const std::wstring& text) {
  return jsonText(text.data(), text.size());
}

std::string jsonText(const char* text) {
  std::wstring wide;
  // Bytes are widened one by one, not decoded, so only ASCII text keeps its meaning.
  for (const char* p = text; *p; ++p) wide += static_cast<wchar_t>(*p);
  return jsonText(wide);
}

std::string hex32(HRESULT value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx",
                static_cast<unsigned long>(static_cast<ULONG>(value)));
  return std::string("\"") + buf + "\"";
}

std::string jsonRect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string pointerJson(const void* p) { return p ? "true" : "false"; }

std::wstring environmentVariable(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  // A value of 4096 characters or more makes the call return the size needed, and counts as not
  // set.
  if (n == 0 || n >= 4096) return L"";
  return std::wstring(buffer, n);
}

Record record;

}  // namespace webview2_double
