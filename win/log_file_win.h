// Windows only. The log file a user can send: every log line also goes to
// %LOCALAPPDATA%\<executable's file name>\logs\<base name>.log, unless the
// process runs elevated (that folder is the standard user's to change, so
// an elevated write there could be sent elsewhere) or the file cannot be
// made; standard error gets the line either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/log_file.h"
#include "win/owned.h"

namespace kolvera {

struct LogFileTarget {
  std::wstring appFolder;
  std::wstring logsFolder;
  std::wstring file;
  std::wstring oldFile;
  // Taken around each line by every process writing the same file, so that
  // their lines neither mix nor get lost when the file is begun anew.
  KernelHandle lock;
  LogFileBound bound;
};

// The name of the lock of `file` ("Local\KolveraLog-..."): the path's
// letter case folded as the file system folds it, every letter (each
// UTF-16 unit upper-cased, locale-independent), so that one file reached
// by names in other letter cases has one lock. Nothing when the system
// cannot fold it.
std::optional<std::wstring> logFileLockNameOf(const std::wstring& file);

// The target for `paths` (WTF-8, as logFilePaths gives them), begun anew
// past `cap`; nothing when a path does not convert or the lock cannot be
// made.
std::optional<LogFileTarget> logFileTarget(const LogFilePaths& paths,
                                           std::uint64_t cap = logFileCap);

// Appends `line` to the target's file in one write, making its folders when
// they are missing; past the cap the file is first renamed to the old file
// (replacing it) and a new one begun, bounded as LogFileBound decides when
// the rename fails. `now` is the bound's clock. False when the line was
// not written.
bool appendToLogFile(
    LogFileTarget& target, std::string_view line,
    LogFileBound::Clock::time_point now = LogFileBound::Clock::now());

// The paths of the program's own log file; nothing when the process runs
// elevated or the paths cannot be known (no %LOCALAPPDATA%).
std::optional<LogFilePaths> programLogPaths();

// The program's own log: appends one log line (with the process id) to the
// program's file, deciding on the first call whether there is one. Callers
// serialise calls (logLine does).
void appendToProgramLog(std::string_view line);

// The program's log file (WTF-8), once a line has reached it; nothing
// while none has (elevated, no %LOCALAPPDATA%, or the file cannot be
// written).
std::optional<std::string> writtenLogFile();

}  // namespace kolvera
