// The test double's record: one JSON object a line, written as the program
// under test calls, so the test can read it while the program runs.
#pragma once

#include <windows.h>

#include <string>

#include "tests/e2e/json_text_win.h"

namespace webview2_double {

using e2e::jsonText;

std::string jsonText(const std::wstring& text);
std::string jsonText(const char* text);
// An HRESULT as a JSON string of eight hexadecimal digits.
std::string hex32(HRESULT value);
std::string jsonRect(const RECT& r);
std::string jsonBool(bool value);
// Whether a pointer is set, as JSON.
std::string pointerJson(const void* p);
// A variable of the process's environment; empty when not set.
std::wstring environmentVariable(const wchar_t* name);

// The file named by KOLVERA_TEST_RECORD, appended to line by line; without
// it the record goes nowhere.
class Record {
 public:
  void open() {
    std::wstring path = environmentVariable(L"KOLVERA_TEST_RECORD");
    if (path.empty()) return;
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  // One JSON object per line; `fields` is the object's body without braces.
  void write(const std::string& event, const std::string& fields) {
    std::string line = "{\"n\":" + std::to_string(++count_) +
                       ",\"ev\":" + jsonText(event.c_str());
    if (!fields.empty()) line += "," + fields;
    line += "}\n";
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // Unbuffered: the test reads the file while the program still runs.
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  int count_ = 0;
};

extern Record record;

}  // namespace webview2_double
