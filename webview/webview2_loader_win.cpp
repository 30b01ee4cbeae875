// Windows only.
#include "webview/webview2_loader_win.h"

#include <windows.h>

#include "webview/runtime_start_win.h"

namespace kolvera {

EnvironmentEntry findEnvironmentEntry() {
  // Kept loaded for the life of the process: the environment it creates
  // lives that long. Deliberately never freed.
  HMODULE loader = LoadLibraryExW(
      L"WebView2Loader.dll", nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    // No loader shipped or installed: find and start the runtime ourselves,
    // so the executable alone is enough on a machine with the runtime.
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
