// A minimal host of a WebView2 loader library: loads the library given by its
// full path and asks it for an environment exactly as Kolvera.exe asks its
// entry (no browser folder, the profile folder Kolvera uses, no options, on a
// single-threaded apartment thread that pumps messages). It prints what it
// received, one JSON object a line, on standard output:
//   {"ev":"returned","result":"80070002"}
//   {"ev":"completed","result":"00000000","environment":"0x..."}
// A completion arriving after the first is printed as well, so a second one
// shows.
//
// Usage: loader_host <full path of WebView2Loader.dll>
// Exit status: 0 when the call was made, 2 when the library or its entry
// could not be found.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core/profile_folder.h"
#include "runtime/webview2_abi_win.h"
#include "win/com_handler.h"
#include "win/process_win.h"
#include "win/wide_text.h"

namespace {

std::string hex32(HRESULT value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx",
                static_cast<unsigned long>(static_cast<ULONG>(value)));
  return text;
}

void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Pumps this thread's messages for `milliseconds`.
void pumpFor(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now),
                              QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: loader_host <WebView2Loader.dll>\n", stderr);
    return 2;
  }
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const HMODULE loader = LoadLibraryW(argv[1]);
  if (!loader) {
    std::fprintf(stderr, "loader_host: cannot load the library (error %lu)\n",
                 GetLastError());
    return 2;
  }
  const auto create =
      reinterpret_cast<kolvera::CreateCoreWebView2EnvironmentWithOptionsFn>(
          reinterpret_cast<void*>(GetProcAddress(
              loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    std::fputs("loader_host: the library has no entry\n", stderr);
    return 2;
  }
  // The profile folder by Kolvera's own rule.
  const std::optional<std::wstring> profile =
      kolvera::toWide(kolvera::defaultUserDataFolder(
          kolvera::fromWide(kolvera::executablePath().value_or(L"").c_str()),
          kolvera::fromWide(
              kolvera::environmentVariable(L"AppData").value_or(L"").c_str())));
  if (!profile) return 2;

  int completions = 0;
  auto handler = kolvera::makeHandler<
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&completions](HRESULT result, ICoreWebView2Environment* environment) {
        ++completions;
        char pointer[32];
        std::snprintf(pointer, sizeof pointer, "0x%llx",
                      static_cast<unsigned long long>(
                          reinterpret_cast<UINT_PTR>(environment)));
        print("{\"ev\":\"completed\",\"result\":\"" + hex32(result) +
              "\",\"environment\":\"" + pointer + "\"}");
        return S_OK;
      });
  const HRESULT result =
      create(nullptr, profile->c_str(), nullptr, handler.get());
  print("{\"ev\":\"returned\",\"result\":\"" + hex32(result) + "\"}");
  if (result != S_OK) return 0;
  // Long enough for a retried attempt and a stray second completion.
  for (int waited = 0; completions == 0 && waited < 100; ++waited) {
    pumpFor(50);
  }
  pumpFor(400);
  return 0;
}
