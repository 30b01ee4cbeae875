// Windows only.
#include "runtime/webview2_loader_win.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log_line.h"
#include "runtime/runtime_start_win.h"
#include "win/process_win.h"
#include "win/system_message_win.h"
#include "win/wide_text.h"

namespace kolvera {
namespace {

constexpr wchar_t loaderName[] = L"WebView2Loader.dll";

// The folder of the executable; nothing if unreadable.
std::optional<std::wstring> executableFolder() {
  std::optional<std::wstring> path = executablePath();
  if (!path) return std::nullopt;
  const std::size_t slash = path->find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  path->resize(slash);
  return path;
}

std::optional<std::wstring> systemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::wstring(buffer, length);
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The loader file the search would find, in the search's order, whether it
// loads or not.
std::optional<std::wstring> loaderFile() {
  for (const std::optional<std::wstring>& folder :
       {executableFolder(), systemFolder()}) {
    if (!folder) continue;
    std::wstring path = *folder + L"\\" + loaderName;
    if (isFile(path)) return path;
  }
  return std::nullopt;
}

// An elevated process takes no route a standard user can steer. A loader
// file honours the WEBVIEW2_* variables and the user's policies whatever
// the token, and the runtime's client library reads some of the variables
// itself (extra browser arguments, for one): so they go before any start,
// and the built-in start, which reads no variable and no policy of the
// user's, is the one route. One thing a standard user can write is still
// read, as by the runtime itself: a per-user runtime install (under HKCU)
// is found and started elevated when no per-machine install of the same
// channel, or of one searched before it, exists.
EnvironmentEntry elevatedEntry() {
  const std::vector<std::wstring> removed =
      removeEnvironmentVariables(L"WEBVIEW2_");
  if (!removed.empty()) {
    std::string names;
    for (const std::wstring& name : removed) {
      names += (names.empty() ? "" : ", ") + fromWide(name.c_str());
    }
    logLine("Running elevated: environment variables removed: " + names);
  }
  if (const std::optional<std::wstring> path = loaderFile()) {
    logLine("Running elevated: " + fromWide(path->c_str()) +
            " not used; starting the WebView2 Runtime directly");
  }
  return {&startInstalledRuntime, {}};
}

}  // namespace

EnvironmentEntry findEnvironmentEntry() {
  if (processIsElevated()) return elevatedEntry();
  // Kept loaded for the life of the process: the environment it creates
  // lives that long. Deliberately never freed.
  HMODULE loader = LoadLibraryExW(
      loaderName, nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    const DWORD error = GetLastError();
    // A file there that did not load is a deployment mistake (a 32-bit or
    // ARM64 loader, a damaged copy), not the absence of a loader: say so,
    // since the built-in start that follows would otherwise hide it.
    if (const std::optional<std::wstring> path = loaderFile()) {
      logLine("WebView2 loader unusable: " + fromWide(path->c_str()) +
              ": error " + std::to_string(error) + ": " + systemMessage(error));
    }
    // No usable loader shipped or installed: find and start the runtime
    // ourselves, so the executable alone is enough on a machine with the
    // runtime.
    return {&startInstalledRuntime, {}};
  }
  FARPROC entry =
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (!entry) {
    return {
        nullptr,
        "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"};
  }
  return {reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
              reinterpret_cast<void*>(entry)),
          {}};
}

}  // namespace kolvera
