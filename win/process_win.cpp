// Windows only.
#include "win/process_win.h"

#include <windows.h>

#include "win/owned.h"

namespace kolvera {

std::optional<std::wstring> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A full buffer means the path was cut: read it again, larger.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(
        name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // Too small: the length asked for includes the terminating NUL.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return value;
  }
}

std::vector<std::wstring> removeEnvironmentVariables(std::wstring_view prefix) {
  std::vector<std::wstring> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return names;
  // Names are gathered first: the block is a copy, but removing while
  // walking it would be harder to follow.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    // The search starts past the first unit: the hidden per-drive entries
    // (=C:=C:\...) start with '='.
    const wchar_t* equals = wcschr(entry + 1, L'=');
    const std::size_t length = equals ? equals - entry : wcslen(entry);
    if (length >= prefix.size() &&
        CompareStringOrdinal(entry, static_cast<int>(prefix.size()),
                             prefix.data(), static_cast<int>(prefix.size()),
                             TRUE) == CSTR_EQUAL) {
      names.emplace_back(entry, length);
    }
  }
  FreeEnvironmentStringsW(block);
  for (const std::wstring& name : names) {
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  return names;
}

bool processIsElevated() {
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return true;
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation,
                           sizeof elevation, &size)) {
    return true;
  }
  return elevation.TokenIsElevated != 0;
}

}  // namespace kolvera
