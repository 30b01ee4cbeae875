// Windows only. Where the WebView2 environment comes from.
#pragma once

#include <string>

#include "runtime/webview2_abi_win.h"

namespace kolvera {

struct EnvironmentEntry {
  // Null when no entry could be found; `error` then says why.
  CreateCoreWebView2EnvironmentWithOptionsFn create = nullptr;
  std::string error;
};

// The environment-creation entry of WebView2Loader.dll, looked for in the
// executable's folder and then in the system folder only: never the current
// directory or the search path, so a library planted there is not loaded.
// The library stays loaded until the process ends. Without such a library
// the entry is the built-in start of the installed runtime
// (startInstalledRuntime). A library file that is there but does not load
// (another architecture, a damaged copy) gets one log line naming the file
// and the Windows error, and the built-in start follows.
//
// An elevated process (processIsElevated) never takes a loader's route: it
// removes every WEBVIEW2_* variable from its environment (one log line
// naming them) and uses the built-in start, with one log line naming a
// loader file found there.
EnvironmentEntry findEnvironmentEntry();

}  // namespace kolvera
