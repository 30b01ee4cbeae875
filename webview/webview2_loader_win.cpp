// Windows only.
#include "webview/webview2_loader_win.h"

#include <windows.h>

namespace kolvera {

EnvironmentEntry findEnvironmentEntry() {
  // Kept loaded for the life of the process: the environment it creates
  // lives that long. Deliberately never freed.
  HMODULE loader = LoadLibraryExW(
      L"WebView2Loader.dll", nullptr,
      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    return {nullptr,
            "WebView2Loader.dll was found neither beside the executable nor "
            "in the system folder"};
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
