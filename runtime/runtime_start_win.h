// Windows only. Starting the installed WebView2 Runtime when no
// WebView2Loader library is available: this module does the loader's part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/profile_folder.h"
#include "runtime/webview2_abi_win.h"

namespace kolvera {

// Same contract as the loader's CreateCoreWebView2EnvironmentWithOptions,
// and usable through CreateCoreWebView2EnvironmentWithOptionsFn: finds the
// runtime as the platform's loader does (runtime_discovery), loads its
// client library by full path and hands the request to it. A start that
// fails at once is made once more, whole; so is one whose completion
// reports a failure, and the caller hears only the second result.
//
// The caller hears exactly once per start: either a failing result here,
// and then never its handler, or S_OK and then its handler once, with a
// failure when the attempts went wrong in any way (an exception inside
// included) and never a second time, however often the runtime calls back.
// A runtime that calls back and then fails its entry has answered: that
// failure is not retried. With nothing installed it returns
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) at once, as the loader does; a
// pinned browser folder without the runtime, or a client library that does
// not load or lacks the entry, gives one log line first. Either folder may
// be null. Paths keep their exact UTF-16 code units from the system calls
// that read them to the ones that use them. After the hand-over the client
// library is let go when it exports DllCanUnloadNow (it then keeps itself
// loaded while its objects live), and otherwise stays loaded until the
// process ends.
[[nodiscard]] HRESULT STDAPICALLTYPE startInstalledRuntime(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The system calls the start makes, so that tests can give it a machine
// that Wine cannot make (names with unpaired surrogates) and see the exact
// wide strings it hands over.
struct RuntimeStartSystem {
  // GetEnvironmentVariableW; nothing when the variable is not set.
  std::optional<std::wstring> (*environmentVariable)(const wchar_t* name);
  // A REG_SZ value under `subkey` of `root` (HKEY_LOCAL_MACHINE or
  // HKEY_CURRENT_USER) in the registry view `view` (0 or KEY_WOW64_32KEY).
  std::optional<std::wstring> (*registryString)(HKEY root,
                                                const wchar_t* subkey,
                                                const wchar_t* valueName,
                                                REGSAM view);
  // GetFileAttributesW.
  DWORD (*fileAttributes)(const wchar_t* path);
  std::optional<std::wstring> (*executablePath)();
  // The current folder; nothing when it cannot be read.
  std::optional<std::wstring> (*currentFolder)();
  bool (*elevated)();
  // LoadLibraryExW with the search limited to the library's folder and the
  // system folder; on failure GetLastError() says why (and may say 0).
  HMODULE (*loadLibrary)(const wchar_t* path);
  FARPROC (*procAddress)(HMODULE module, const char* name);
  void (*freeLibrary)(HMODULE module);
};

// The process's own system calls.
const RuntimeStartSystem& processSystem();

// The profile folder the runtime gets when this process asks for
// `ownFolder` (WTF-8): profileFolderInEffect on the process's variables,
// policies and token.
ProfileFolderInEffect processProfileFolder(std::string_view ownFolder);

// startInstalledRuntime on the system calls of `system`, which must live as
// long as the start can call back.
[[nodiscard]] HRESULT startRuntimeWith(
    const RuntimeStartSystem& system, PCWSTR browserExecutableFolder,
    PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kolvera
