// A stand-in for the WebView2 loader and runtime, used only by the
// end-to-end tests. It implements the environment, controller, view,
// settings and event-argument objects with their full vtables, writes every
// call the program makes (with its arguments and a snapshot of the window)
// to a record file, and follows a scenario file: which step fails and how,
// and what the "page" and the "user" do once the view exists.
//
// Everything the real runtime delivers asynchronously is delivered at the
// moment the scenario's timing chooses (a thread timer, a posted message,
// inside the call, or never), from the program's own message loop, so the
// program's pumps are exercised as they are with the runtime.
//
// Environment:
//   KOLVERA_TEST_SCENARIO  scenario file (missing: a normal start, no actions)
//   KOLVERA_TEST_RECORD    record file, JSON lines, written line by line
//
// Its parts: record (the journal), scenario (failures and actions), window
// (the watched and painted windows, timers), objects (the COM objects) and
// browser (each browser process's objects, its failures and exit); this
// file holds the exported entries.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "runtime/webview2_abi_win.h"
#include "tests/e2e/double/browser.h"
#include "tests/e2e/double/objects.h"
#include "tests/e2e/double/record.h"
#include "tests/e2e/double/scenario.h"
#include "tests/e2e/double/window.h"

namespace webview2_double {

// ---------------------------------------------------------------------------
// The entry points.

// How many times the entry was called in this process. Kept in the
// process's environment block, which outlives this library when a loader
// unloads it between two attempts.
constexpr wchar_t entryCallsVariable[] = L"KOLVERA_TEST_DOUBLE_ENTRY_CALLS";

size_t countEntryCall() {
  const size_t calls =
      std::wcstoul(environmentVariable(entryCallsVariable).c_str(), nullptr,
                   10) +
      1;
  SetEnvironmentVariableW(entryCallsVariable, std::to_wstring(calls).c_str());
  return calls;
}

// The loader's reference count of this library, as Wine's loader keeps it in
// the module's entry of the process's module list (LoadCount, right after
// Flags). Checked against one reference taken and given back, so a count
// that cannot be read shows as null rather than as a wrong number.
std::string moduleReferences() {
  using FindEntryFn = LONG(WINAPI*)(void*, void**);
  const auto findEntry =
      reinterpret_cast<FindEntryFn>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"ntdll.dll"), "LdrFindEntryForAddress")));
  void* entry = nullptr;
  if (!findEntry || findEntry(dllInstance, &entry) != 0 || !entry) {
    return "null";
  }
  constexpr size_t loadCountOffset = 3 * 16 + 3 * 8 + 2 * 16 + 4;
  const auto* count = reinterpret_cast<const SHORT*>(
      static_cast<const char*>(entry) + loadCountOffset);
  const SHORT before = *count;
  HMODULE extra = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&moduleReferences), &extra);
  const SHORT during = *count;
  if (extra) FreeLibrary(extra);
  if (!extra || during != before + 1 || *count != before) return "null";
  return std::to_string(before);
}

// The names of the WEBVIEW2_* variables in the process's environment, as a
// JSON list: what the runtime's client library would read itself.
std::string webview2VariableNames() {
  std::string names;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return "null";
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    if (_wcsnicmp(entry, L"WEBVIEW2_", 9) != 0) continue;
    if (!names.empty()) names += ",";
    names += jsonText(text.substr(0, text.find(L'=')));
  }
  FreeEnvironmentStringsW(block);
  return "[" + names + "]";
}

std::string pointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "\"0x%llx\"",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(p)));
  return text;
}

// While its objects live the library keeps itself loaded, as the runtime's
// does, so a loader may let go of it after the hand-over.
void keepLoaded() {
  static bool kept = false;
  if (kept) return;
  HMODULE self = nullptr;
  kept = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&keepLoaded), &self);
}

// Calls the program's environment handler, recorded before and after.
void completeEnvironment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler,
    HRESULT result, ICoreWebView2Environment* created) {
  record.write("invoke", "\"handler\":\"environment_completed\",\"result\":" +
                             hex32(result) +
                             ",\"environment\":" + pointerJson(created) +
                             ",\"pointer\":" + pointerText(created) +
                             ",\"refs\":" + moduleReferences());
  HRESULT returned = handler->Invoke(result, created);
  record.write(
      "invoke_returned",
      "\"handler\":\"environment_completed\",\"returned\":" + hex32(returned));
}

HRESULT createEnvironment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const size_t call = countEntryCall();
  watchThread();
  if (scenario.actionsAfter == "entry") startActions();
  if (call == scenario.entryThrowsAt) {
    record.write("throw", "\"what\":\"std::bad_alloc\"");
    throw std::bad_alloc();
  }
  // When each start began, for the waits between them.
  record.write("attempt", "\"call\":" + std::to_string(call) +
                              ",\"ms\":" + std::to_string(GetTickCount64()));
  const HRESULT entryResult = resultFor(scenario.entryResults, call);
  if (entryResult != S_OK && scenario.entryCompletesThenFails && handler) {
    keepLoaded();
    completeEnvironment(handler, S_OK, environment);
  }
  if (entryResult != S_OK) return entryResult;
  if (handler == nullptr) return E_POINTER;
  keepLoaded();
  // A browser process that exited is replaced by a new one.
  if (environment->closed) startBrowser();
  Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(
      handler);
  complete([held, call] {
    HRESULT result = resultFor(scenario.environmentResults, call);
    ICoreWebView2Environment* created =
        SUCCEEDED(result) && !scenario.environmentNull ? environment : nullptr;
    completeEnvironment(held.get(), result, created);
  });
  return S_OK;
}

void start() {
  record.open();
  loadScenario();
  registerClasses();
  startBrowser();
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(dllInstance, path, MAX_PATH);
  record.write("loaded", "\"path\":" + jsonText(std::wstring(path)));
}

// `dynamic`: unloaded by FreeLibrary rather than at the end of the process.
void finish(bool dynamic) {
  if (dynamic) {
    // A later load registers the classes again, with its own procedures.
    UnregisterClassW(L"WebView2TestDoubleView", dllInstance);
    UnregisterClassW(L"WebView2TestDoubleOther", dllInstance);
    UnregisterClassW(L"WebView2TestDoublePost", dllInstance);
    UnregisterClassW(L"WebView2TestDoubleHost", dllInstance);
  }
  std::string refs;
  for (const auto& [name, count] : liveObjects) {
    if (!refs.empty()) refs += ",";
    refs += jsonText(name) + ":" + std::to_string(*count);
  }
  record.write("unloaded", "\"refs\":{" + refs +
                               "},\"dynamic\":" + jsonBool(dynamic) +
                               ",\"ms\":" + std::to_string(GetTickCount64()));
  record.close();
}

}  // namespace webview2_double

using namespace webview2_double;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(
        PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
        ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  recordCall(
      "loader", "CreateCoreWebView2EnvironmentWithOptions",
      "\"browserExecutableFolder\":" + jsonText(browserExecutableFolder) +
          ",\"userDataFolder\":" + jsonText(userDataFolder) + ",\"options\":" +
          pointerJson(options) + ",\"handler\":" + pointerJson(handler));
  HRESULT result = createEnvironment(handler);
  record.write("returned",
               "\"m\":\"CreateCoreWebView2EnvironmentWithOptions\","
               "\"result\":" +
                   hex32(result));
  return result;
}

// The runtime client library's entry, for the program's own start of an
// installed runtime.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL flag, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A caller may set only the low byte (a C++ bool): the rest is noise.
  recordCall("runtime", "CreateWebViewEnvironmentWithOptionsInternal",
             "\"flag\":" + std::to_string(flag & 0xff) +
                 ",\"runtimeType\":" + std::to_string(runtimeType) +
                 ",\"userDataFolder\":" + jsonText(userDataFolder) +
                 ",\"options\":" + pointerJson(options) +
                 ",\"handler\":" + pointerJson(handler) +
                 ",\"webview2Variables\":" + webview2VariableNames());
  HRESULT result = createEnvironment(handler);
  record.write("returned",
               "\"m\":\"CreateWebViewEnvironmentWithOptionsInternal\","
               "\"result\":" +
                   hex32(result));
  return result;
}

#ifdef KOLVERA_DOUBLE_UNLOADABLE
// Exported as the runtime's client library exports it: a loader that sees it
// may free the library after the hand-over. Recorded if it is ever called.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  recordCall("runtime", "DllCanUnloadNow");
  return S_FALSE;
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    dllInstance = instance;
    DisableThreadLibraryCalls(instance);
    start();
  } else if (reason == DLL_PROCESS_DETACH) {
    finish(reserved == nullptr);
  }
  return TRUE;
}
