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

std::optional<std::string> variable(std::string_view name) {
  const std::optional<std::wstring> wideName = toWide(name);
  if (!wideName) return std::nullopt;
  const std::optional<std::wstring> value =
      environmentVariable(wideName->c_str());
  if (!value) return std::nullopt;
  return fromWide(value->c_str());
}

std::optional<std::string> registryString(RegistryRoot root,
                                          std::string_view subkey,
                                          std::string_view valueName) {
  const std::optional<std::wstring> wideSubkey = toWide(subkey);
  const std::optional<std::wstring> wideValue = toWide(valueName);
  if (!wideSubkey || !wideValue) return std::nullopt;
  const bool view32 = root != RegistryRoot::localMachine;
  RegistryKey key;
  if (RegOpenKeyExW(root == RegistryRoot::currentUser32 ? HKEY_CURRENT_USER
                                                        : HKEY_LOCAL_MACHINE,
                    wideSubkey->c_str(), 0,
                    KEY_READ | (view32 ? KEY_WOW64_32KEY : 0),
                    key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(128, L'\0');
  for (;;) {
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS read =
        RegGetValueW(key.get(), nullptr, wideValue->c_str(), RRF_RT_REG_SZ,
                     nullptr, text.data(), &bytes);
    if (read == ERROR_MORE_DATA) {
      text.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (read != ERROR_SUCCESS) return std::nullopt;
    return fromWide(text.c_str());
  }
}

bool isFile(std::string_view path) {
  const std::optional<std::wstring> widePath = toWide(path);
  if (!widePath) return false;
  const DWORD attributes = GetFileAttributesW(widePath->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string currentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  if (written == 0 || written >= length) return {};
  folder.resize(written);
  return fromWide(folder.c_str());
}

RuntimeEnvironment processEnvironment() {
  RuntimeEnvironment environment;
  environment.getEnv = variable;
  environment.readRegistryString = registryString;
  environment.fileExists = isFile;
  const std::string exe = fromWide(executablePath().value_or(L"").c_str());
  environment.exeFileName = lastPathElement(exe);
  const std::size_t separator = exe.find_last_of("\\/");
  if (separator != std::string::npos) {
    environment.exeFolder = exe.substr(0, separator);
  }
  environment.currentFolder = currentFolder();
  environment.elevated = processIsElevated();
  return environment;
}

std::optional<std::string> optionalText(PCWSTR text) {
  if (!text) return std::nullopt;
  return fromWide(text);
}

// What the caller asked for, kept for a second attempt.
struct StartCall {
  RuntimeRequest request;
  ComRef<ICoreWebView2EnvironmentOptions> options;
  ComRef<EnvironmentHandler> handler;
};

constexpr HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// One attempt: search, load, hand over. When `retryCompletion`, a failed
// completion makes one more attempt, and the caller hears only its result.
// `last`: no attempt follows a failure here, so it is worth a log line.
HRESULT attempt(const std::shared_ptr<StartCall>& call, bool retryCompletion,
                bool last) {
  const RuntimeDiscovery discovery =
      discoverRuntime(processEnvironment(), call->request);
  if (const auto* failure = std::get_if<RuntimeFailure>(&discovery)) {
    if (last && failure->kind != RuntimeFailure::Kind::notInstalled) {
      logLine(failure->reason);
    }
    return notFound;
  }
  const RuntimePlan& plan = std::get<RuntimePlan>(discovery);

  const std::optional<std::wstring> libraryPath =
      toWide(plan.clientLibraryPath);
  std::optional<std::wstring> dataFolder;
  if (plan.userDataFolder) {
    dataFolder = toWide(*plan.userDataFolder);
    if (!dataFolder) return E_INVALIDARG;
  }
  if (!libraryPath) return notFound;
  // A full path, and the library's own dependencies from its folder and the
  // system folder only: never the current folder or the search path.
  ModuleHandle library(LoadLibraryExW(
      libraryPath->c_str(), nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!library) {
    const DWORD error = GetLastError();
    if (last) {
      logLine("WebView2 Runtime client library could not be loaded: " +
              plan.clientLibraryPath + " (error " + std::to_string(error) +
              ")");
    }
    return HRESULT_FROM_WIN32(error);
  }
  const std::string exportName(runtime_layout::createEnvironmentExport);
  const FARPROC entry = GetProcAddress(library.get(), exportName.c_str());
  if (!entry) {
    if (last) logLine("WebView2 Runtime client library has no " + exportName);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  const auto create = reinterpret_cast<CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(entry));

  // The caller's handler hears once, whatever the runtime does.
  auto delivered = std::make_shared<bool>(false);
  ComRef<EnvironmentHandler> forward = makeHandler<EnvironmentHandler>(
      [call, retryCompletion, delivered](
          HRESULT result, ICoreWebView2Environment* environment) {
        if (*delivered) return S_OK;
        *delivered = true;
        if (FAILED(result) && retryCompletion) {
          const HRESULT again = attempt(call, false, true);
          if (SUCCEEDED(again)) return S_OK;
          return call->handler->Invoke(again, nullptr);
        }
        return call->handler->Invoke(result, environment);
      });
  const HRESULT result = create(true, static_cast<int>(plan.runtimeType),
                                dataFolder ? dataFolder->c_str() : nullptr,
                                call->options.get(), forward.get());
  const std::string unloadName(runtime_layout::canUnloadExport);
  if (!GetProcAddress(library.get(), unloadName.c_str())) {
    // Without that export the library cannot say when its objects are
    // gone: it stays loaded for the life of the process.
    (void)library.release();
  }
  return result;
}

}  // namespace

HRESULT STDAPICALLTYPE startInstalledRuntime(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  auto call = std::make_shared<StartCall>(StartCall{
      {optionalText(browserExecutableFolder), optionalText(userDataFolder)},
      retain(options),
      retain(handler)});
  // A start that fails at once is made once more, whole.
  const HRESULT first = attempt(call, true, false);
  if (SUCCEEDED(first)) return first;
  return attempt(call, true, true);
}

}  // namespace kolvera
