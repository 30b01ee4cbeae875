// Windows only: the built-in runtime start on a machine of the test's own
// (RuntimeStartSystem), so that what it hands to the system calls and how
// often the caller hears can be seen without a runtime or a file system.
#include "runtime/runtime_start_win.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "stderr_capture.h"
#include "win/com_handler.h"

namespace kolvera {
namespace {

using EnvironmentHandler =
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

const std::wstring library = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::wstring stableState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring policies =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// What the fake runtime's entry does on one call.
struct EntryStep {
  HRESULT returned = S_OK;
  // Calls the handler before returning with this result.
  std::optional<HRESULT> completesAtOnce;
  // Keeps the handler, for the test to call later.
  bool keepsHandler = true;
};

struct EntryCall {
  int runtimeType;
  std::optional<std::wstring> userDataFolder;
};

// The machine and runtime the start sees; one at a time.
struct FakeWindows {
  std::map<std::wstring, std::wstring> variables;
  std::map<std::tuple<HKEY, std::wstring, std::wstring, REGSAM>, std::wstring>
      registry;
  std::set<std::wstring> files;
  std::wstring exePath = L"C:\\Apps\\Kolvera\\Kolvera.exe";
  bool elevated = false;
  bool loadFails = false;
  DWORD loadError = 0;
  // The file probe throws from this probe on (counted from 1), as an
  // allocation failing deep inside the start would.
  int throwFromProbe = 0;
  std::vector<EntryStep> steps;

  int probes = 0;
  std::vector<std::wstring> probed;
  std::vector<std::wstring> loaded;
  std::vector<EntryCall> entryCalls;
  std::vector<ComRef<EnvironmentHandler>> kept;
  int freed = 0;
};

FakeWindows* machine = nullptr;
int environmentObject = 0;
ICoreWebView2Environment* const theEnvironment =
    reinterpret_cast<ICoreWebView2Environment*>(&environmentObject);
const HMODULE theLibrary = reinterpret_cast<HMODULE>(0x10000);

HRESULT STDMETHODCALLTYPE fakeEntry(bool, int runtimeType,
                                    PCWSTR userDataFolder, IUnknown*,
                                    EnvironmentHandler* handler) {
  const std::size_t call = machine->entryCalls.size();
  machine->entryCalls.push_back(
      {runtimeType, userDataFolder ? std::optional<std::wstring>(userDataFolder)
                                   : std::nullopt});
  const EntryStep step =
      call < machine->steps.size() ? machine->steps[call] : EntryStep{};
  if (step.completesAtOnce) {
    (void)handler->Invoke(
        *step.completesAtOnce,
        SUCCEEDED(*step.completesAtOnce) ? theEnvironment : nullptr);
  }
  if (step.keepsHandler) machine->kept.push_back(retain(handler));
  return step.returned;
}

HRESULT STDMETHODCALLTYPE fakeCanUnloadNow() { return S_FALSE; }

const RuntimeStartSystem fakeSystem{
    [](const wchar_t* name) -> std::optional<std::wstring> {
      auto it = machine->variables.find(name);
      if (it == machine->variables.end()) return std::nullopt;
      return it->second;
    },
    [](HKEY root, const wchar_t* subkey, const wchar_t* valueName,
       REGSAM view) -> std::optional<std::wstring> {
      auto it = machine->registry.find({root, subkey, valueName, view});
      if (it == machine->registry.end()) return std::nullopt;
      return it->second;
    },
    [](const wchar_t* path) -> DWORD {
      if (machine->throwFromProbe &&
          ++machine->probes >= machine->throwFromProbe) {
        throw std::bad_alloc();
      }
      machine->probed.emplace_back(path);
      return machine->files.count(path) ? FILE_ATTRIBUTE_NORMAL
                                        : INVALID_FILE_ATTRIBUTES;
    },
    []() -> std::optional<std::wstring> { return machine->exePath; },
    []() -> std::optional<std::wstring> { return L"D:\\Work"; },
    []() { return machine->elevated; },
    [](const wchar_t* path) -> HMODULE {
      machine->loaded.emplace_back(path);
      if (machine->loadFails) {
        SetLastError(machine->loadError);
        return nullptr;
      }
      return theLibrary;
    },
    [](HMODULE, const char* name) -> FARPROC {
      const std::string wanted = name;
      if (wanted == "CreateWebViewEnvironmentWithOptionsInternal") {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fakeEntry));
      }
      if (wanted == "DllCanUnloadNow") {
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void*>(&fakeCanUnloadNow));
      }
      return nullptr;
    },
    [](HMODULE) { ++machine->freed; },
};

class RuntimeStartTest : public testing::Test {
 protected:
  RuntimeStartTest() { machine = &fake; }
  ~RuntimeStartTest() override { machine = nullptr; }

  // A stable runtime installed per machine in `folder`.
  void install(const std::wstring& folder) {
    fake.registry[{HKEY_LOCAL_MACHINE, stableState, L"EBWebView",
                   KEY_WOW64_32KEY}] = folder;
    fake.files.insert(folder + library);
  }

  // Starts with the caller's handler recording what it hears.
  HRESULT start(PCWSTR userDataFolder = L"C:\\Profile") {
    ComRef<EnvironmentHandler> handler = makeHandler<EnvironmentHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) {
          heard.push_back({result, environment});
          return S_OK;
        });
    return startRuntimeWith(fakeSystem, nullptr, userDataFolder, nullptr,
                            handler.get());
  }

  // The runtime calls back every handler it kept, in order, those kept
  // meanwhile (by a retry) included.
  void completeKept(HRESULT result) {
    for (std::size_t i = 0; i < fake.kept.size(); ++i) {
      ComRef<EnvironmentHandler> handler = retain(fake.kept[i].get());
      (void)handler->Invoke(result,
                            SUCCEEDED(result) ? theEnvironment : nullptr);
    }
  }

  FakeWindows fake;
  std::vector<std::pair<HRESULT, ICoreWebView2Environment*>> heard;
};

using Heard = std::vector<std::pair<HRESULT, ICoreWebView2Environment*>>;

// Names Wine cannot create on its disk: the exe's folder and file name, a
// registry folder, policy values and the caller's profile folder, each with
// an unpaired surrogate, reach the file probe, the library load and the
// entry as the very same code units.
TEST_F(RuntimeStartTest, PathsReachTheSystemCallsUnchanged) {
  fake.exePath = L"C:\\Apps\\K\xD800\\K\xDC00.exe";
  const std::wstring installedFolder = L"E:\\\xDBFFwv\\120.0.2210.91";
  install(installedFolder);
  ASSERT_EQ(start(L"C:\\Users\\\xDC01nn\\AppData\\K\xDC00.exe"), S_OK);
  EXPECT_EQ(fake.probed, std::vector<std::wstring>{installedFolder + library});
  EXPECT_EQ(fake.loaded, std::vector<std::wstring>{installedFolder + library});
  ASSERT_EQ(fake.entryCalls.size(), 1u);
  EXPECT_EQ(fake.entryCalls[0].userDataFolder,
            L"C:\\Users\\\xDC01nn\\AppData\\K\xDC00.exe");

  // The policies are looked up by the exe's exact file name; the browser
  // folder continues the exe's exact folder.
  fake = FakeWindows{};
  fake.exePath = L"C:\\Apps\\K\xD800\\K\xDC00.exe";
  fake.registry[{HKEY_LOCAL_MACHINE, policies + L"BrowserExecutableFolder",
                 L"K\xDC00.exe", 0}] = L"rt\xDFFF";
  fake.registry[{HKEY_LOCAL_MACHINE, policies + L"UserDataFolder",
                 L"K\xDC00.exe", 0}] = L"D:\\data\xD83D";
  const std::wstring pinned = L"C:\\Apps\\K\xD800\\rt\xDFFF" + library;
  fake.files.insert(pinned);
  ASSERT_EQ(start(), S_OK);
  EXPECT_EQ(fake.loaded, std::vector<std::wstring>{pinned});
  ASSERT_EQ(fake.entryCalls.size(), 1u);
  EXPECT_EQ(fake.entryCalls[0].runtimeType, 1);
  EXPECT_EQ(fake.entryCalls[0].userDataFolder, L"D:\\data\xD83D");
}

TEST_F(RuntimeStartTest, ElevatedReadsNoVariable) {
  install(L"E:\\wv\\120.0.2210.91");
  fake.variables[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"D:\\Mine";
  fake.files.insert(L"D:\\Mine" + library);
  fake.elevated = true;
  ASSERT_EQ(start(), S_OK);
  EXPECT_EQ(fake.loaded,
            std::vector<std::wstring>{L"E:\\wv\\120.0.2210.91" + library});
  fake.loaded.clear();
  fake.elevated = false;
  ASSERT_EQ(start(), S_OK);
  EXPECT_EQ(fake.loaded, std::vector<std::wstring>{L"D:\\Mine" + library});
}

// However the runtime mixes calling back and failing, the caller hears
// once: through its handler, or through the start's failing result.
TEST_F(RuntimeStartTest, CallerHearsOncePerStart) {
  struct Case {
    const char* name;
    std::vector<EntryStep> steps;
    // What the runtime later does with every handler it kept.
    std::optional<HRESULT> later;
    HRESULT returned;
    Heard heard;
    std::size_t entryCalls;
  };
  const Case table[] = {
      {"CallsBackThenFails: answered, not retried",
       {{E_FAIL, S_OK, false}},
       std::nullopt,
       S_OK,
       {{S_OK, theEnvironment}},
       1},
      {"CallsBackWithAFailureThenFails: the retry's result",
       {{E_FAIL, E_ACCESSDENIED, false}, {S_OK, S_OK, false}},
       std::nullopt,
       S_OK,
       {{S_OK, theEnvironment}},
       2},
      {"FailsAtOnceButCallsBackLater: the second attempt's",
       {{E_FAIL, std::nullopt, true}, {S_OK, std::nullopt, true}},
       S_OK,
       S_OK,
       {{S_OK, theEnvironment}},
       2},
      {"FailsAtOnceTwiceAndCallsBackLater: only the result",
       {{E_FAIL, std::nullopt, true}, {E_ABORT, std::nullopt, true}},
       S_OK,
       E_ABORT,
       {},
       2},
      {"CompletionFailsTwice: the second failure",
       {{S_OK, std::nullopt, true}, {S_OK, std::nullopt, true}},
       E_ACCESSDENIED,
       S_OK,
       {{E_ACCESSDENIED, nullptr}},
       2},
  };
  for (const Case& c : table) {
    fake = FakeWindows{};
    heard.clear();
    install(L"E:\\wv\\120.0.2210.91");
    fake.steps = c.steps;
    EXPECT_EQ(start(), c.returned) << c.name;
    if (c.later) {
      completeKept(*c.later);
      // A runtime that calls back twice is heard once too.
      completeKept(*c.later);
    }
    EXPECT_EQ(heard, c.heard) << c.name;
    EXPECT_EQ(fake.entryCalls.size(), c.entryCalls) << c.name;
  }
}

// An allocation failing while a failed completion is retried ends as a
// failed completion does: the caller hears the failure, once.
TEST_F(RuntimeStartTest, ExceptionInTheCompletionIsHeardAsAFailure) {
  install(L"E:\\wv\\120.0.2210.91");
  fake.throwFromProbe = 2;
  ASSERT_EQ(start(), S_OK);
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  completeKept(E_ACCESSDENIED);
  const std::string log = capture.take();
  EXPECT_EQ(heard, (Heard{{E_OUTOFMEMORY, nullptr}}));
  EXPECT_NE(log.find("failed with exception"), std::string::npos) << log;
}

// Shims that fail a load without an error code must not turn the failure
// into S_OK, a success whose completion never comes.
TEST_F(RuntimeStartTest, LoadFailingWithoutAnErrorCodeFails) {
  install(L"E:\\wv\\120.0.2210.91");
  fake.loadFails = true;
  for (const DWORD error : {DWORD{0}, DWORD{ERROR_BAD_EXE_FORMAT}}) {
    fake.loadError = error;
    heard.clear();
    StderrToFile capture;
    const HRESULT result = start();
    (void)capture.take();
    EXPECT_TRUE(FAILED(result)) << error;
    EXPECT_EQ(result, error ? HRESULT_FROM_WIN32(error) : E_FAIL);
    EXPECT_EQ(heard, Heard{});
  }
}

}  // namespace
}  // namespace kolvera
