// Windows only.
#include "win/crash_handler_win.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/crash_report.h"
#include "core/log_line.h"
#include "core/profile_folder.h"
#include "core/settings.h"
#include "core/terminate_handler.h"
#include "win/log_file_win.h"
#include "win/message_box_win.h"
#include "win/owned.h"
#include "win/wide_text.h"

namespace kolvera {
namespace {

// The code in the dump of an end that has no exception of its own (abort,
// an invalid parameter, a pure virtual call, std::terminate): the status
// Windows gives a program that ends itself in an unusual way.
constexpr DWORD fatalAppExit = 0x40000015;

// How long the crashing thread waits for the line and the dump; past it the
// process ends without them rather than hang. Generous: on a loaded machine
// the system's dump writer has been seen to take over ten seconds.
constexpr DWORD reportTimeoutMs = 60000;

// Stack kept back on the UI thread for handling its own overflow: the
// filter then runs on this reserve, since the overflowed stack has none.
constexpr ULONG stackGuarantee = 64 * 1024;

// Not named by every SDK's headers.
constexpr int timerProcExceptionSuppression = 7;

using WriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                  PMINIDUMP_EXCEPTION_INFORMATION,
                                  PMINIDUMP_USER_STREAM_INFORMATION,
                                  PMINIDUMP_CALLBACK_INFORMATION);

struct Crash {
  KernelHandle handedOver;
  KernelHandle reported;
  DWORD writerThreadId = 0;
  // The first crashing thread reports; any later one waits for the end.
  std::atomic<bool> claimed{false};
  // Handed over by the crashing thread. No kind (ownLine):
  // std::terminate, which wrote its own line.
  int kind = 0;
  DWORD threadId = 0;
  EXCEPTION_POINTERS* pointers = nullptr;
};

Crash* crash = nullptr;

// A kind for std::terminate, which has written its own line.
constexpr int ownLine = -1;

[[noreturn]] void handOver(int kind, EXCEPTION_POINTERS* pointers,
                           UINT exitStatus) {
  Crash* const state = crash;
  const DWORD self = GetCurrentThreadId();
  // The writer itself crashing has nobody to hand over to.
  if (state && state->writerThreadId != 0 && self != state->writerThreadId) {
    if (state->claimed.exchange(true)) {
      for (;;) Sleep(INFINITE);
    }
    state->kind = kind;
    state->threadId = self;
    state->pointers = pointers;
    SetEvent(state->handedOver.get());
    WaitForSingleObject(state->reported.get(), reportTimeoutMs);
  }
  TerminateProcess(GetCurrentProcess(), exitStatus);
  for (;;) Sleep(INFINITE);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
  handOver(static_cast<int>(CrashKind::exception), pointers,
           pointers->ExceptionRecord->ExceptionCode);
}

// A stack overflow is taken as soon as it is raised, before the search for
// a handler: that search walks the whole exhausted stack and runs out of
// room on some systems (Wine) before the filter is reached. Nothing
// recovers from one anyway.
LONG WINAPI onStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return onUnhandledException(pointers);
}

HMODULE moduleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

// The code that called into the C runtime's abort (or whichever runtime
// function reported): past this handler's own frames at the top of the
// stack, then past the run of frames of the runtime's module below them.
void* callerOfRuntime(void* const* frames, USHORT count) {
  USHORT i = 0;
  const HMODULE own = count > 0 ? moduleOf(frames[0]) : nullptr;
  while (i < count && moduleOf(frames[i]) == own) ++i;
  const HMODULE runtime = i < count ? moduleOf(frames[i]) : nullptr;
  while (i < count && moduleOf(frames[i]) == runtime) ++i;
  return i < count ? frames[i] : nullptr;
}

[[gnu::noinline]] [[noreturn]] void crashWithoutException(int kind) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  void* frames[48];
  const USHORT count = RtlCaptureStackBackTrace(0, 48, frames, nullptr);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = fatalAppExit;
  record.ExceptionAddress = callerOfRuntime(frames, count);
  EXCEPTION_POINTERS pointers{&record, &context};
  handOver(kind, &pointers, static_cast<UINT>(terminateExitStatus));
}

void onAbortSignal(int) {
  crashWithoutException(static_cast<int>(CrashKind::abort));
}

void onInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*,
                        unsigned, std::uintptr_t) {
  crashWithoutException(static_cast<int>(CrashKind::invalidParameter));
}

void onPureVirtualCall() {
  crashWithoutException(static_cast<int>(CrashKind::pureVirtualCall));
}

void finishTerminate(int) { crashWithoutException(ownLine); }

std::optional<CrashPlace> placeOf(const void* address) {
  if (!address) return std::nullopt;
  CrashPlace place;
  const HMODULE module = moduleOf(address);
  place.offset = reinterpret_cast<std::uintptr_t>(address) -
                 reinterpret_cast<std::uintptr_t>(module);
  if (!module) return place;
  // On the writer's own stack, which has room for the longest path.
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(module, path, 32768);
  place.module = lastPathElement(
      wtf8FromWide(std::wstring_view(path, length < 32768 ? length : 0)));
  // A module whose name cannot be read is still told by its base.
  if (place.module.empty()) {
    place.offset = reinterpret_cast<std::uintptr_t>(address);
  }
  return place;
}

BOOL CALLBACK leaveOutWriter(PVOID, PMINIDUMP_CALLBACK_INPUT input,
                             PMINIDUMP_CALLBACK_OUTPUT) {
  // The writing thread's own stack says nothing about the crash.
  return !(input->CallbackType == IncludeThreadCallback &&
           input->IncludeThread.ThreadId == GetCurrentThreadId());
}

KernelHandle createFile(const std::wstring& path, DWORD access,
                        DWORD disposition) {
  const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ,
                                  nullptr, disposition, 0, nullptr);
  return KernelHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// Writes the dump; its path, or the error.
std::optional<std::string> writeDump(WriteDumpFn write,
                                     const LogFilePaths& paths,
                                     const Crash& state, DWORD& error) {
  const std::time_t now = std::time(nullptr);
  std::tm localTime{};
  localtime_s(&localTime, &now);
  const std::string path =
      crashDumpPath(paths, localTime, GetCurrentProcessId());
  const std::optional<std::wstring> widePath = wideFromWtf8(path);
  error = ERROR_INVALID_NAME;
  if (!widePath) return std::nullopt;
  // The folder is the log file's, made by the line written just before.
  KernelHandle file = createFile(*widePath, GENERIC_WRITE, CREATE_ALWAYS);
  error = GetLastError();
  if (!file) return std::nullopt;
  MINIDUMP_EXCEPTION_INFORMATION exception{state.threadId, state.pointers,
                                           FALSE};
  MINIDUMP_CALLBACK_INFORMATION callback{leaveOutWriter, nullptr};
  // The threads and their stacks, and the modules: enough to see where and
  // why, rather than the process's whole memory.
  const auto type = static_cast<MINIDUMP_TYPE>(
      MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
  if (!write(GetCurrentProcess(), GetCurrentProcessId(), file.get(), type,
             &exception, nullptr, &callback)) {
    error = GetLastError();
    file.reset();
    DeleteFileW(widePath->c_str());
    return std::nullopt;
  }
  return path;
}

void deleteOldDumps(const LogFilePaths& paths) {
  const std::optional<std::wstring> pattern =
      wideFromWtf8(crashDumpPattern(paths));
  if (!pattern) return;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern->c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    names.push_back(wtf8FromWide(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::string& name : crashDumpsToDelete(paths, names)) {
    if (const auto path = wideFromWtf8(paths.logsFolder + "\\" + name)) {
      DeleteFileW(path->c_str());
    }
  }
}

void leaveNote(const LogFilePaths& paths, const std::string& dumpPath) {
  const std::optional<std::wstring> note = wideFromWtf8(crashNotePath(paths));
  if (!note) return;
  const KernelHandle file = createFile(*note, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return;
  const std::string text = dumpPath + "\n";
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

DWORD WINAPI writeReports(void* parameter) {
  Crash& state = *static_cast<Crash*>(parameter);
  // Decided before any crash, while the process is sound. Elevated, no
  // dump is written, as no log file is.
  const std::optional<LogFilePaths> paths = programLogPaths();
  WriteDumpFn write = nullptr;
  if (paths) {
    // From the system folder only: a dbghelp.dll beside the executable or
    // in the current folder would run inside the program. Kept loaded
    // until the process ends.
    const HMODULE dbghelp =
        LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dbghelp) {
      write = reinterpret_cast<WriteDumpFn>(reinterpret_cast<void*>(
          GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
  }
  WaitForSingleObject(state.handedOver.get(), INFINITE);
  const EXCEPTION_RECORD& record = *state.pointers->ExceptionRecord;
  if (state.kind != ownLine) {
    logLine(crashLine(static_cast<CrashKind>(state.kind), record.ExceptionCode,
                      placeOf(record.ExceptionAddress)));
  }
  if (paths) {
    DWORD error = ERROR_PROC_NOT_FOUND;
    const std::optional<std::string> dump =
        write ? writeDump(write, *paths, state, error) : std::nullopt;
    if (dump) {
      logLine(crashDumpLine(*dump));
      leaveNote(*paths, *dump);
      deleteOldDumps(*paths);
    } else {
      logLine("Crash dump not written: error " + hresultHex(error));
    }
  }
  SetEvent(state.reported.get());
  return 0;
}

}  // namespace

void installCrashHandler() {
  ULONG reserve = stackGuarantee;
  SetThreadStackGuarantee(&reserve);
  // Windows swallows faults in timer callbacks unless told not to; a crash
  // there must end the program like any other. Some systems refuse the
  // call: nothing to do then.
  BOOL suppress = FALSE;
  SetUserObjectInformationW(GetCurrentProcess(), timerProcExceptionSuppression,
                            &suppress, sizeof suppress);

  // Kept until the process ends: a crash may come at any moment up to it.
  crash = new Crash;
  crash->handedOver = KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  crash->reported = KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (crash->handedOver && crash->reported) {
    // Its own stack, never the crashing thread's, which may be used up or
    // broken. The process's end ends it.
    DWORD id = 0;
    const HANDLE thread = CreateThread(nullptr, 0, writeReports, crash, 0, &id);
    if (thread) {
      crash->writerThreadId = id;
      CloseHandle(thread);
    }
  }

  SetUnhandledExceptionFilter(onUnhandledException);
  AddVectoredExceptionHandler(1, onStackOverflow);
  signal(SIGABRT, onAbortSignal);
  _set_invalid_parameter_handler(onInvalidParameter);
  _set_purecall_handler(onPureVirtualCall);
  setTerminateFinisher(finishTerminate);
}

void reclaimCrashFilter() {
  if (!crash) return;
  if (SetUnhandledExceptionFilter(onUnhandledException) !=
      onUnhandledException) {
    logLine("The unhandled-exception filter had been replaced; set again");
  }
}

void reportEarlierCrash() {
  const std::optional<LogFilePaths> paths = programLogPaths();
  if (!paths) return;
  const std::optional<std::wstring> note = wideFromWtf8(crashNotePath(*paths));
  if (!note) return;
  std::string text;
  {
    // Usually there is none: nothing crashed.
    const KernelHandle file = createFile(*note, GENERIC_READ, OPEN_EXISTING);
    if (!file) return;
    // Room for the longest path in WTF-8, and its line feed.
    text.resize(3 * 32768 + 2);
    DWORD got = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()),
                  &got, nullptr)) {
      got = 0;
    }
    text.resize(got);
  }
  // Gone before the box: each dump is told of once, even when this run
  // ends while the box is up.
  DeleteFileW(note->c_str());
  const std::optional<std::string> dump = dumpNamedByNote(text);
  if (!dump) return;
  logLine(crashReportLogLine(*dump));
  msgBox(crashReportBoxText(*dump), productName);
}

}  // namespace kolvera
