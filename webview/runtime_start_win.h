// Windows only. Starting the installed WebView2 Runtime when no
// WebView2Loader library is available: this module does the loader's part.
#pragma once

#include "webview/webview2_abi_win.h"

namespace kolvera {

// Same contract as the loader's CreateCoreWebView2EnvironmentWithOptions,
// and usable through CreateCoreWebView2EnvironmentWithOptionsFn: finds the
// runtime by the loader's rules (its environment variables and policy
// values first, then the updater's registry entries), loads the runtime's
// client library and hands the request to it; the environment arrives
// through `handler`. When no runtime is installed it returns
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) at once, as the loader does; when
// one is found but cannot be used it first writes one log line naming what
// was missing (HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) for a folder of the
// Edge browser itself). `handler` is not called on failure. Either folder may
// be null. The client library stays loaded until the process ends.
[[nodiscard]] HRESULT STDAPICALLTYPE startInstalledRuntime(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kolvera
