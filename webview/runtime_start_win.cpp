// Windows only.
#include "webview/runtime_start_win.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/log_line.h"
#include "core/profile_folder.h"
#include "webview/runtime_discovery.h"
#include "win/owned.h"
#include "win/wide_text.h"

namespace kolvera {

// Compares the whole function type, so a changed parameter or return type stops the build here.
static_assert(std::is_same_v<decltype(&startInstalledRuntime),
                             CreateCoreWebView2EnvironmentWithOptionsFn>,
              "the built-in start stands in for the loader's entry");

namespace {

// The client library's environment-creation entry, in the shape that
// runtime_assumptions::createEnvironmentExport describes.
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    BOOL, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// RegCloseKey returns a status; this wrapper drops it to give Owned a plain function that returns
// nothing.
void closeKey(HKEY__* key) { RegCloseKey(key); }
using RegistryKey = Owned<HKEY__, &closeKey>;

// Returns nothing for a variable that is not set and an empty text for one set to nothing;
// Search::variable then treats both alike. The buffer grows in a loop because the value may change
// between two calls.
std::optional<std::string> environmentVariable(std::string_view name) {
  const std::optional<std::wstring> wideName = toWide(name);
  if (!wideName) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    // A length of 0 can mean an empty value or a failure. Clearing the error first keeps a code
    // left by an earlier call from being taken for ERROR_ENVVAR_NOT_FOUND.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(
        wideName->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: the length asked for includes the terminating NUL.
    if (length >= value.size()) {
      // A value of 100 characters reports 101 for the first buffer of 64; the second call then
      // returns 100, which is below the new size and ends the loop.
      value.resize(length);
      continue;
    }
    value.resize(length);
    return fromWide(value.c_str());
  }
}

// Separates absence from failure, since discovery goes on after an absent value but stops at an
// unreadable one. A missing key or value is absent; an error such as denied access is unreadable.
RegistryValue registryString(RegistryRoot root, std::string_view subkey,
                             std::string_view valueName) {
  const std::optional<std::wstring> wideSubkey = toWide(subkey);
  const std::optional<std::wstring> wideValue = toWide(valueName);
  if (!wideSubkey || !wideValue) return RegistryAbsent{};
  // The per-user hive has only one view.
  const bool user = root == RegistryRoot::currentUser;
  // The updater's per-machine entries need the 32-bit view; without the flag a 64-bit process
  // would look in a different part of HKLM.
  const bool view32 = root == RegistryRoot::localMachine32;
  RegistryKey key;
  const LSTATUS opened = RegOpenKeyExW(
      user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, wideSubkey->c_str(), 0,
      KEY_QUERY_VALUE | (view32 ? KEY_WOW64_32KEY : 0), key.put());
  if (opened == ERROR_FILE_NOT_FOUND) return RegistryAbsent{};
  if (opened != ERROR_SUCCESS) return RegistryUnreadable{};

  std::wstring text(128, L'\0');
  for (;;) {
    // Set again on each round because RegGetValueW overwrites it with the size it needs or has
    // written. It counts bytes, not characters.
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The type filter makes a value of another type an error, which ends up as unreadable.
    // RegGetValueW also guarantees a terminating NUL, which the conversion below relies on.
    const LSTATUS read =
        RegGetValueW(key.get(), nullptr, wideValue->c_str(), RRF_RT_REG_SZ,
                     nullptr, text.data(), &bytes);
    if (read == ERROR_MORE_DATA) {
      // Bytes become characters, with one to spare: 400 bytes give room for 201 characters.
      text.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (read == ERROR_FILE_NOT_FOUND) return RegistryAbsent{};
    if (read != ERROR_SUCCESS) return RegistryUnreadable{};
    // Going through c_str() ends the text at its first NUL, so the unused rest of the buffer is
    // not included.
    return fromWide(text.c_str());
  }
}

// A path whose attributes cannot be read for whatever reason counts as no file, and so does a
// folder. Search::planFor then reports the client library as missing.
bool isFile(std::string_view path) {
  const std::optional<std::wstring> widePath = toWide(path);
  if (!widePath) return false;
  const DWORD attributes = GetFileAttributesW(widePath->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // GetModuleFileNameW cuts a long path to fit and returns the buffer's size, so only a smaller
    // length proves that the path is complete.
    if (length < path.size()) {
      path.resize(length);
      return fromWide(path.c_str());
    }
    // Bounds the doubling: from 260 the sizes run up to 16640 and then 33280, which is the last
    // one tried. An empty result means that the path could not be read.
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

RuntimeEnvironment processEnvironment() {
  RuntimeEnvironment environment;
  environment.getEnv = environmentVariable;
  environment.readRegistryString = registryString;
  environment.fileExists = isFile;
  const std::string exe = executablePath();
  environment.exeFileName = lastPathElement(exe);
  // Cuts before the last separator, so "C:\apps\Kolvera.exe" gives "C:\apps", without the trailing
  // separator that RuntimeEnvironment rules out.
  const std::size_t separator = exe.find_last_of("\\/");
  if (separator != std::string::npos) {
    environment.exeFolder = exe.substr(0, separator);
  }
  return environment;
}

// The runtime's environment lives as long as the process; so does the
// library that made it. Deliberately never destroyed.
ModuleHandle& keptClientLibrary() {
  static ModuleHandle* const kept = new ModuleHandle();
  return *kept;
}

HRESULT notFound(const std::string& reason) {
  logLine(reason);
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace

// Runs discovery, loads the library it chose and passes the call on to that library's export. Each
// failure before that call is reported by the returned HRESULT alone: the handler is not invoked,
// so a caller must check the result as well as wait for the handler.
HRESULT STDAPICALLTYPE startInstalledRuntime(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const RuntimeRequest request{fromWide(browserExecutableFolder),
                               fromWide(userDataFolder)};
  RuntimeDiscovery discovery = discoverRuntime(processEnvironment(), request);
  if (const auto* failure = std::get_if<RuntimeFailure>(&discovery)) {
    switch (failure->kind) {
      case RuntimeFailure::Kind::notInstalled:
        // The host's "Result:" line says it all, as with the loader.
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      case RuntimeFailure::Kind::notSupported:
        logLine(failure->reason);
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
      // Leaves the switch for the shared notFound call below, which logs the reason and returns
      // the same code as notInstalled.
      case RuntimeFailure::Kind::unusable:
        break;
    }
    return notFound(failure->reason);
  }
  // Refers into discovery, which therefore has to stay alive and unchanged until the final call.
  const RuntimePlan& plan = std::get<RuntimePlan>(discovery);

  const std::optional<std::wstring> libraryPath =
      toWide(plan.clientLibraryPath);
  const std::optional<std::wstring> dataFolder = toWide(plan.userDataFolder);
  if (!libraryPath || !dataFolder) {
    return notFound("WebView2 Runtime path holds U+0000: " +
                    plan.clientLibraryPath);
  }
  // An absolute path with the altered search order: the library's own
  // dependencies are found beside it, not beside the executable.
  ModuleHandle library(LoadLibraryExW(libraryPath->c_str(), nullptr,
                                      LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library) {
    return notFound("WebView2 Runtime client library could not be loaded: " +
                    plan.clientLibraryPath + " (error " +
                    std::to_string(GetLastError()) + ")");
  }
  // GetProcAddress needs a NUL-terminated name, which a string_view does not promise, hence the
  // copy.
  const std::string exportName(runtime_assumptions::createEnvironmentExport);
  const FARPROC entry = GetProcAddress(library.get(), exportName.c_str());
  if (!entry) {
    return notFound("WebView2 Runtime client library has no " + exportName);
  }
  // Nothing checks this cast: the function type must agree with the export in parameters and
  // calling convention, or the call below has undefined behaviour.
  const auto create = reinterpret_cast<CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(entry));
  // Must come before the call: a handle still held by the local variable would be released on
  // return, while the environment's code in the library is still needed. Moving it only after the
  // export was found leaves the kept handle untouched by a failed start.
  keptClientLibrary() = std::move(library);
  return create(TRUE, static_cast<int>(plan.runtimeType), dataFolder->c_str(),
                options, handler);
}

}  // namespace kolvera
