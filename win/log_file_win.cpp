// Windows only.
#include "win/log_file_win.h"

#include <windows.h>

#include <atomic>

#include "win/process_win.h"
#include "win/wide_text.h"

namespace kolvera {
namespace {

KernelHandle openForAppend(const std::wstring& path) {
  // Appending writes each buffer at the file's end in one step; the share
  // modes let other instances write and a reader keep the file open, and
  // let the file be renamed while another process has it open.
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return KernelHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

std::uint64_t fileSize(const KernelHandle& file) {
  // A size that cannot be read counts as an empty file: the line goes in.
  LARGE_INTEGER size{};
  return GetFileSizeEx(file.get(), &size)
             ? static_cast<std::uint64_t>(size.QuadPart)
             : 0;
}

bool writeWhole(const KernelHandle& file, std::string_view bytes) {
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, nullptr) &&
         written == bytes.size();
}

bool appendLocked(LogFileTarget& target, std::string_view line,
                  LogFileBound::Clock::time_point now) {
  KernelHandle file = openForAppend(target.file);
  if (!file && GetLastError() == ERROR_PATH_NOT_FOUND) {
    CreateDirectoryW(target.appFolder.c_str(), nullptr);
    CreateDirectoryW(target.logsFolder.c_str(), nullptr);
    file = openForAppend(target.file);
  }
  if (!file) return false;
  LogFileStep step = target.bound.next(fileSize(file), line.size(), now);
  if (step == LogFileStep::kBeginAnew) {
    file.reset();
    const bool renamed =
        MoveFileExW(target.file.c_str(), target.oldFile.c_str(),
                    MOVEFILE_REPLACE_EXISTING) != 0;
    target.bound.renamed(renamed, now);
    file = openForAppend(target.file);
    if (!file) return false;
    // The line goes into the file just begun, whatever its length.
    step = renamed ? LogFileStep::kAppend
                   : target.bound.next(fileSize(file), line.size(), now);
  }
  switch (step) {
    case LogFileStep::kAppend:
      return writeWhole(file, line);
    case LogFileStep::kAppendNotice:
      writeWhole(file, logFileFullNotice(line));
      return false;
    case LogFileStep::kLeaveOut:
    case LogFileStep::kBeginAnew:  // not after a failed rename
      break;
  }
  return false;
}

struct ProgramLog {
  bool decided = false;
  std::optional<LogFileTarget> target;
  std::string path;
  std::atomic<bool> written{false};
};

ProgramLog& programLog() {
  // Kept until the process ends, never released: a line may be logged at
  // any moment up to the end.
  static ProgramLog* const log = new ProgramLog;
  return *log;
}

}  // namespace

std::optional<std::wstring> logFileLockNameOf(const std::wstring& file) {
  // NTFS matches names by upper-casing each UTF-16 unit with a table of its
  // own; the invariant locale's upper-casing is the system's nearest to it,
  // and in it a user's language (Turkish i) plays no part, so that every
  // process names the same lock.
  std::wstring folded(file.size(), L'\0');
  if (!file.empty() &&
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, file.data(),
                    static_cast<int>(file.size()), folded.data(),
                    static_cast<int>(folded.size()), nullptr, nullptr,
                    0) != static_cast<int>(file.size())) {
    return std::nullopt;
  }
  return toWide(
      "Local\\" +
      logFileLockName(std::u16string_view(
          reinterpret_cast<const char16_t*>(folded.data()), folded.size())));
}

std::optional<LogFileTarget> logFileTarget(const LogFilePaths& paths,
                                           std::uint64_t cap) {
  LogFileTarget target;
  target.bound = LogFileBound(cap);
  const std::optional<std::wstring> app = wideFromWtf8(paths.appFolder);
  const std::optional<std::wstring> logs = wideFromWtf8(paths.logsFolder);
  const std::optional<std::wstring> file = wideFromWtf8(paths.file);
  const std::optional<std::wstring> old = wideFromWtf8(paths.oldFile);
  if (!app || !logs || !file || !old) return std::nullopt;
  const std::optional<std::wstring> lockName = logFileLockNameOf(*file);
  if (!lockName) return std::nullopt;
  target.lock = KernelHandle(CreateMutexW(nullptr, FALSE, lockName->c_str()));
  if (!target.lock) return std::nullopt;
  target.appFolder = *app;
  target.logsFolder = *logs;
  target.file = *file;
  target.oldFile = *old;
  return target;
}

bool appendToLogFile(LogFileTarget& target, std::string_view line,
                     LogFileBound::Clock::time_point now) {
  // A process that died holding the lock leaves it abandoned, which still
  // hands it over. The bound keeps a stuck writer from stopping the
  // program; its line is then dropped from the file.
  const DWORD waited = WaitForSingleObject(target.lock.get(), 5000);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  const bool written = appendLocked(target, line, now);
  ReleaseMutex(target.lock.get());
  return written;
}

std::optional<LogFilePaths> programLogPaths() {
  if (processIsElevated()) return std::nullopt;
  const std::optional<std::wstring> exe = executablePath();
  const std::optional<std::wstring> localAppData =
      environmentVariable(L"LOCALAPPDATA");
  if (!exe || !localAppData) return std::nullopt;
  return logFilePaths(wtf8FromWide(*localAppData), wtf8FromWide(*exe));
}

void appendToProgramLog(std::string_view line) {
  ProgramLog& log = programLog();
  if (!log.decided) {
    log.decided = true;
    const std::optional<LogFilePaths> paths = programLogPaths();
    if (!paths) return;
    log.target = logFileTarget(*paths);
    log.path = paths->file;
  }
  if (!log.target) return;
  if (appendToLogFile(*log.target, logFileLine(GetCurrentProcessId(), line))) {
    log.written = true;
  }
}

std::optional<std::string> writtenLogFile() {
  const ProgramLog& log = programLog();
  if (!log.written) return std::nullopt;
  return log.path;
}

}  // namespace kolvera
