// The log file a user can send: where it is, what its lines look like and
// when it is begun anew. Portable rules; the Windows writer
// (win/log_file_win) carries them out.
#pragma once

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
// without its last extension. Nothing when `localAppData` is empty or the
// path has no file name: a relative folder would put the log wherever the
// program happens to be started.
std::optional<LogFilePaths> logFilePaths(std::string_view localAppData,
                                         std::string_view executablePath);

// Past this size the file is renamed to the old file and a new one begun.
inline constexpr std::uint64_t logFileCap = 1024 * 1024;

// Whether a file of `fileSize` bytes must be begun anew before `lineSize`
// more are appended: when the line would take it past `cap`. An empty file
// never is, so a line longer than the cap is still written once.
bool logFileNeedsRotation(std::uint64_t fileSize, std::uint64_t lineSize,
                          std::uint64_t cap = logFileCap);

// A line of the file: the line as standard error gets it (time stamp, text,
// line feed) after the process id in brackets, so that the lines of two
// instances writing at once can be told apart.
std::string logFileLine(std::uint32_t processId, std::string_view line);

// A name for the lock that processes writing the same file share: the same
// for the same path, without the path's backslashes (which a kernel object
// name may not hold).
std::string logFileLockName(std::string_view file);

}  // namespace kolvera
