// Windows only.
#include "runtime/runtime_start_win.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log_line.h"
#include "core/profile_folder.h"
#include "runtime/runtime_discovery.h"
#include "win/com_handler.h"
#include "win/owned.h"
#include "win/process_win.h"
#include "win/wide_text.h"

namespace kolvera {

static_assert(std::is_same_v<decltype(&startInstalledRuntime),
                             CreateCoreWebView2EnvironmentWithOptionsFn>,
              "the built-in start stands in for the loader's entry");

namespace {

// The client library's environment-creation entry, in the shape that
// runtime_layout::createEnvironmentExport describes.
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
    IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

using EnvironmentHandler =
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

void closeKey(HKEY__* key) { RegCloseKey(key); }
using RegistryKey = Owned<HKEY__, &closeKey>;

std::optional<std::wstring> readRegistryString(HKEY root, const wchar_t* subkey,
                                               const wchar_t* valueName,
                                               REGSAM view) {
  RegistryKey key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ | view, key.put()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(128, L'\0');
  for (;;) {
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS read =
        RegGetValueW(key.get(), nullptr, valueName, RRF_RT_REG_SZ, nullptr,
                     text.data(), &bytes);
    if (read == ERROR_MORE_DATA) {
      text.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (read != ERROR_SUCCESS) return std::nullopt;
    // RegGetValueW ends the text with a NUL; a value holding one of its own
    // counts up to there.
    text.resize(std::char_traits<wchar_t>::length(text.c_str()));
    return text;
  }
}

std::optional<std::wstring> readCurrentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  if (written == 0 || written >= length) return std::nullopt;
  folder.resize(written);
  return folder;
}

HMODULE loadClientLibrary(const wchar_t* path) {
  // A full path, and the library's own dependencies from its folder and the
  // system folder only: never the current folder or the search path.
  return LoadLibraryExW(
      path, nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

const RuntimeStartSystem processCalls{
    environmentVariable,
    readRegistryString,
    [](const wchar_t* path) { return GetFileAttributesW(path); },
    executablePath,
    readCurrentFolder,
    processIsElevated,
    loadClientLibrary,
    [](HMODULE module, const char* name) {
      return GetProcAddress(module, name);
    },
    [](HMODULE module) { FreeLibrary(module); },
};

// The portable search's view of the machine, through `system`. Names go
// both ways as WTF-8, so no code unit of a path is lost on the way.
RuntimeEnvironment machineOf(const RuntimeStartSystem& system) {
  RuntimeEnvironment environment;
  environment.getEnv =
      [&system](std::string_view name) -> std::optional<std::string> {
    const std::optional<std::wstring> wideName = wideFromWtf8(name);
    if (!wideName) return std::nullopt;
    const std::optional<std::wstring> value =
        system.environmentVariable(wideName->c_str());
    if (!value) return std::nullopt;
    return wtf8FromWide(*value);
  };
  environment.readRegistryString =
      [&system](RegistryRoot root, std::string_view subkey,
                std::string_view valueName) -> std::optional<std::string> {
    const std::optional<std::wstring> wideSubkey = wideFromWtf8(subkey);
    const std::optional<std::wstring> wideValue = wideFromWtf8(valueName);
    if (!wideSubkey || !wideValue) return std::nullopt;
    const std::optional<std::wstring> value = system.registryString(
        root == RegistryRoot::currentUser32 ? HKEY_CURRENT_USER
                                            : HKEY_LOCAL_MACHINE,
        wideSubkey->c_str(), wideValue->c_str(),
        root == RegistryRoot::localMachine ? 0 : KEY_WOW64_32KEY);
    if (!value) return std::nullopt;
    return wtf8FromWide(*value);
  };
  environment.fileExists = [&system](std::string_view path) {
    const std::optional<std::wstring> widePath = wideFromWtf8(path);
    if (!widePath) return false;
    const DWORD attributes = system.fileAttributes(widePath->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  const std::string exe = wtf8FromWide(system.executablePath().value_or(L""));
  environment.exeFileName = lastPathElement(exe);
  const std::size_t separator = exe.find_last_of("\\/");
  if (separator != std::string::npos) {
    environment.exeFolder = exe.substr(0, separator);
  }
  environment.currentFolder =
      wtf8FromWide(system.currentFolder().value_or(L""));
  environment.elevated = system.elevated();
  return environment;
}

// A caller's folder as the search takes it: up to its NUL, every code unit
// kept.
std::optional<std::string> optionalName(PCWSTR text) {
  if (!text) return std::nullopt;
  return wtf8FromWide(text);
}

// One start: what the caller asked for, kept for a second attempt, and
// whether the caller has had its answer.
struct StartCall {
  const RuntimeStartSystem* system;
  RuntimeRequest request;
  ComRef<ICoreWebView2EnvironmentOptions> options;
  ComRef<EnvironmentHandler> handler;
  // Set once the caller has heard, through its handler or through the
  // start's own result: nothing reaches it after that.
  bool answered = false;
  // A failed completion is made once more; this one is that second try.
  bool completionRetried = false;
};

// The caller's handler, once per start.
HRESULT answer(StartCall& call, HRESULT result,
               ICoreWebView2Environment* environment) {
  if (call.answered) return S_OK;
  call.answered = true;
  return call.handler->Invoke(result, environment);
}

constexpr HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The result of a failed load. Shims and hooking layers fail a load with no
// error code; HRESULT_FROM_WIN32(0) would be S_OK, a success with no
// completion ever to come.
HRESULT loadFailure(DWORD error) {
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// One attempt: search, load, hand over. `last`: no attempt follows a
// failure here, so it is worth a log line.
HRESULT attempt(const std::shared_ptr<StartCall>& call, bool last) {
  const RuntimeStartSystem& system = *call->system;
  const RuntimeDiscovery discovery =
      discoverRuntime(machineOf(system), call->request);
  if (const auto* failure = std::get_if<RuntimeFailure>(&discovery)) {
    if (last && failure->kind != RuntimeFailure::Kind::notInstalled) {
      logLine(failure->reason);
    }
    return notFound;
  }
  const RuntimePlan& plan = std::get<RuntimePlan>(discovery);

  const std::optional<std::wstring> libraryPath =
      wideFromWtf8(plan.clientLibraryPath);
  std::optional<std::wstring> dataFolder;
  if (plan.userDataFolder) {
    dataFolder = wideFromWtf8(*plan.userDataFolder);
    if (!dataFolder) return E_INVALIDARG;
  }
  if (!libraryPath) return notFound;
  const HMODULE library = system.loadLibrary(libraryPath->c_str());
  if (!library) {
    const DWORD error = GetLastError();
    if (last) {
      logLine("WebView2 Runtime client library could not be loaded: " +
              plan.clientLibraryPath + " (error " + std::to_string(error) +
              ")");
    }
    return loadFailure(error);
  }
  const std::string exportName(runtime_layout::createEnvironmentExport);
  const FARPROC entry = system.procAddress(library, exportName.c_str());
  if (!entry) {
    if (last) logLine("WebView2 Runtime client library has no " + exportName);
    system.freeLibrary(library);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  const auto create = reinterpret_cast<CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(entry));

  // Set when this attempt's entry failed at once: the start has gone on
  // without it, and whatever its handler hears later is stale.
  auto abandoned = std::make_shared<bool>(false);
  ComRef<EnvironmentHandler> forward =
      makeCompletionHandler<EnvironmentHandler>(
          [call, abandoned](HRESULT result,
                            ICoreWebView2Environment* environment) {
            if (call->answered || *abandoned) return S_OK;
            if (FAILED(result) && !call->completionRetried) {
              call->completionRetried = true;
              const HRESULT again = attempt(call, true);
              if (SUCCEEDED(again)) return S_OK;
              return answer(*call, again, nullptr);
            }
            return answer(*call, result, environment);
          });
  const HRESULT result = create(true, static_cast<int>(plan.runtimeType),
                                dataFolder ? dataFolder->c_str() : nullptr,
                                call->options.get(), forward.get());
  if (FAILED(result)) *abandoned = true;
  const std::string unloadName(runtime_layout::canUnloadExport);
  // Without that export the library cannot say when its objects are gone:
  // it stays loaded for the life of the process.
  if (system.procAddress(library, unloadName.c_str())) {
    system.freeLibrary(library);
  }
  return result;
}

}  // namespace

const RuntimeStartSystem& processSystem() { return processCalls; }

ProfileFolderInEffect processProfileFolder(std::string_view ownFolder) {
  return profileFolderInEffect(machineOf(processCalls), ownFolder);
}

HRESULT startRuntimeWith(const RuntimeStartSystem& system,
                         PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                         ICoreWebView2EnvironmentOptions* options,
                         EnvironmentHandler* handler) {
  if (!handler) return E_POINTER;
  auto call = std::make_shared<StartCall>(StartCall{
      &system,
      {optionalName(browserExecutableFolder), optionalName(userDataFolder)},
      retain(options),
      retain(handler)});
  const HRESULT result = callAtBoundary(
      "WebView2 Runtime start", HRESULT{E_OUTOFMEMORY}, [&call]() -> HRESULT {
        // A start that fails at once is made once more, whole, unless the
        // runtime has called back already: then the caller has its answer.
        const HRESULT first = attempt(call, false);
        if (SUCCEEDED(first) || call->answered) return S_OK;
        return attempt(call, true);
      });
  if (call->answered) return S_OK;
  // A failure here is the caller's answer; nothing may follow it.
  if (FAILED(result)) call->answered = true;
  return result;
}

HRESULT STDAPICALLTYPE startInstalledRuntime(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options, EnvironmentHandler* handler) {
  return startRuntimeWith(processSystem(), browserExecutableFolder,
                          userDataFolder, options, handler);
}

}  // namespace kolvera
