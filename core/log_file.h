// The log file a user can send: where it is, what its lines look like and
// when it is begun anew. Portable rules; the Windows writer
// (win/log_file_win) carries them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvera {

struct LogFilePaths {
  std::string appFolder;   // <LocalAppData>\<executable's file name>
  std::string logsFolder;  // ...\logs
  std::string file;        // ...\logs\<base name>.log
  std::string oldFile;     // ...\logs\<base name>.old.log
};

// The log file of the executable at `executablePath` under `localAppData`
// (both Windows paths): the folder is named like the profile folder, the
// executable's file name with its extension; the file takes the name
// without its last extension. Nothing when `localAppData` is not a full
// path ("C:\..." or "\\server\share...") or the executable's path has no
// file name: a relative folder, or one rooted on the current drive, would
// put the log wherever the program happens to be started.
std::optional<LogFilePaths> logFilePaths(std::string_view localAppData,
                                         std::string_view executablePath);

// Past this size the file is renamed to the old file and a new one begun.
inline constexpr std::uint64_t logFileCap = 1024 * 1024;

// Whether a file of `fileSize` bytes must be begun anew before `lineSize`
// more are appended: when the line would take it past `cap`. An empty file
// never is, so a line longer than the cap is still written once.
bool logFileNeedsRotation(std::uint64_t fileSize, std::uint64_t lineSize,
                          std::uint64_t cap = logFileCap);

// A file that cannot be begun anew (another program holds it without
// letting it be renamed) grows on past the cap, but only to twice the cap:
// past that it takes no more lines until a rename succeeds. A failed rename
// is tried again a minute later at the earliest, not at every line.
inline constexpr std::chrono::seconds logFileRenameRetry{60};

enum class LogFileStep {
  kAppend,        // append the line
  kBeginAnew,     // rename the file to the old file and begin a new one
  kAppendNotice,  // append logFileFullNotice(line) in the line's place
  kLeaveOut,      // the file is full and says so: the line is left out
};

// One writer's decisions for keeping its file bounded, on an injected
// clock. Each writer has its own; the file's lock is held around each use.
class LogFileBound {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogFileBound(std::uint64_t cap = logFileCap) : cap_(cap) {}

  // What to do before a line of `lineSize` bytes goes to a file of
  // `fileSize` bytes at `now`. After a kBeginAnew the writer reports the
  // rename with renamed(); when it failed, it asks again, and is then never
  // told to rename at the same `now`.
  LogFileStep next(std::uint64_t fileSize, std::uint64_t lineSize,
                   Clock::time_point now);
  void renamed(bool succeeded, Clock::time_point now);

 private:
  std::uint64_t cap_;
  std::optional<Clock::time_point> failedRename_;
  bool noticeWritten_ = false;
};

// The line that tells a reader of a full file that lines are left out: the
// time stamp of the file line `leftOut` (its "[<id>] YYYY/MM/DD HH:MM:SS "
// beginning, when it has one) and the notice.
std::string logFileFullNotice(std::string_view leftOut);

// A line of the file: the line as standard error gets it (time stamp, text,
// line feed) after the process id in brackets, so that the lines of two
// instances writing at once can be told apart.
std::string logFileLine(std::uint32_t processId, std::string_view line);

// A name for the lock that processes writing the same file share, from the
// file's path as UTF-16 units with their letter case already folded the
// way the file system folds it (the caller's part: the system knows its
// table): the same for the same units, a 64-bit hash of all of them, so
// another path gets another name, and without the path's backslashes
// (which a kernel object name may not hold).
std::string logFileLockName(std::u16string_view foldedFile);

}  // namespace kolvera
