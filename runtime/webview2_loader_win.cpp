// Windows only.
#include "runtime/webview2_loader_win.h"

#include <windows.h>

#include <optional>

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

// The loader file the search would have found, in the search's order: a
// file there that did not load is a deployment mistake (a 32-bit or ARM64
// loader, a damaged copy), not the absence of a loader.
std::optional<std::wstring> unloadableLoader() {
  for (const std::optional<std::wstring>& folder :
       {executableFolder(), systemFolder()}) {
    if (!folder) continue;
    std::wstring path = *folder + L"\\" + loaderName;
    if (isFile(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

EnvironmentEntry findEnvironmentEntry() {
  // Kept loaded for the life of the process: the environment it creates
  // lives that long. Deliberately never freed.
  HMODULE loader = LoadLibraryExW(
      loaderName, nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    const DWORD error = GetLastError();
    // The file is there but unusable: say so, since the built-in start
    // that follows would otherwise hide the mistake.
    if (const std::optional<std::wstring> path = unloadableLoader()) {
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
