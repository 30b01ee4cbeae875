// Windows only. Starting the installed WebView2 Runtime when no
// WebView2Loader library is available: this module does the loader's part.
#pragma once

#include "runtime/webview2_abi_win.h"

namespace kolvera {

// Same contract as the loader's CreateCoreWebView2EnvironmentWithOptions,
// and usable through CreateCoreWebView2EnvironmentWithOptionsFn: finds the
// runtime as the platform's loader does (runtime_discovery), loads its
// client library by full path and hands the request to it; the environment
// arrives through `handler`, exactly once. A start that fails at once is
// made once more, whole; so is one whose completion reports a failure, and
// the caller hears only the second result. With nothing installed it
// returns HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) at once, as the loader
// does; a pinned browser folder without the runtime, or a client library
// that does not load or lacks the entry, gives one log line first. Either
// folder may be null. After the hand-over the client library is let go when
// it exports DllCanUnloadNow (it then keeps itself loaded while its objects
// live), and otherwise stays loaded until the process ends.
[[nodiscard]] HRESULT STDAPICALLTYPE startInstalledRuntime(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kolvera
