/*
 * Works out where the log file lies, what its lines look like and when it is begun anew; touching
 * the file is left to the caller. State is kept only in LogFileBound: the time of the last failed
 * rename and whether the notice was given out. Its next() picks the step for a line, and after
 * kBeginAnew the caller must report through renamed(), since the following next() depends on that
 * outcome.
 */
#include "core/log_file.h"

#include "core/log_line.h"
#include "core/profile_folder.h"

namespace kolvera {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the "[<id>] YYYY/MM/DD HH:MM:SS " beginning of a file
// line, or 0 when it does not begin so.
std::size_t stampedBeginning(std::string_view line) {
  // Each '0' stands for any digit; the other characters must match exactly.
  static constexpr std::string_view stamp = "0000/00/00 00:00:00 ";
  const std::size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string_view::npos ||
      line.size() < close + 2 + stamp.size()) {
    return 0;
  }
  const std::string_view rest = line.substr(close + 2, stamp.size());
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (stamp[i] == '0' ? !isDigit(rest[i]) : rest[i] != stamp[i]) return 0;
  }
  return close + 2 + stamp.size();
}

}  // namespace

std::optional<LogFilePaths> logFilePaths(std::string_view localAppData,
                                         std::string_view executablePath) {
  const std::string fileName = lastPathElement(executablePath);
  if (!isFullWindowsPath(localAppData) || fileName.empty()) return std::nullopt;
  // Only the last extension is cut: "app.exe" gives "app", while ".app" stays whole because
  // cutting it would leave nothing.
  const std::size_t dot = fileName.rfind('.');
  const std::string baseName =
      dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
  LogFilePaths paths;
  paths.appFolder =
      cleanWindowsPath(std::string(localAppData) + "\\" + fileName);
  paths.logsFolder = paths.appFolder + "\\logs";
  paths.file = paths.logsFolder + "\\" + baseName + ".log";
  paths.oldFile = paths.logsFolder + "\\" + baseName + ".old.log";
  return paths;
}

bool logFileNeedsRotation(std::uint64_t fileSize, std::uint64_t lineSize,
                          std::uint64_t cap) {
  return fileSize > 0 && fileSize + lineSize > cap;
}

LogFileStep LogFileBound::next(std::uint64_t fileSize, std::uint64_t lineSize,
                               Clock::time_point now) {
  if (!logFileNeedsRotation(fileSize, lineSize, cap_)) {
    // Begun anew, by this writer or another: a full file may say so again.
    noticeWritten_ = false;
    return LogFileStep::kAppend;
  }
  // Just after a failed rename the elapsed time is zero, so a repeated call at the same `now`
  // falls through to the size limit below.
  if (!failedRename_ || now - *failedRename_ >= logFileRenameRetry) {
    return LogFileStep::kBeginAnew;
  }
  // With a cap of 1 MiB, lines are still appended while the file stays within 2 MiB.
  if (fileSize + lineSize <= 2 * cap_) return LogFileStep::kAppend;
  if (noticeWritten_) return LogFileStep::kLeaveOut;
  noticeWritten_ = true;
  return LogFileStep::kAppendNotice;
}

void LogFileBound::renamed(bool succeeded, Clock::time_point now) {
  if (succeeded) {
    failedRename_.reset();
  } else {
    failedRename_ = now;
  }
}

std::string logFileFullNotice(std::string_view leftOut) {
  // Without a recognised stamp the length is 0 and the notice stands alone.
  std::string notice(leftOut.substr(0, stampedBeginning(leftOut)));
  notice.append(
      "The log file is full and cannot be begun anew (another program holds "
      "it); no more lines are written to it until it can be\n");
  return notice;
}

std::string logFileLine(std::uint32_t processId, std::string_view line) {
  const std::string id = std::to_string(processId);
  std::string out;
  out.reserve(id.size() + 3 + line.size());
  out.append(1, '[').append(id).append("] ").append(line);
  return out;
}

std::string logFileLockName(std::u16string_view foldedFile) {
  // FNV-1a over both bytes of every unit.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char16_t unit : foldedFile) {
    hash = (hash ^ (unit & 0xFFu)) * 0x100000001b3u;
    hash = (hash ^ (unit >> 8)) * 0x100000001b3u;
  }
  return "KolveraLog-" + hresultHex(static_cast<std::uint32_t>(hash >> 32)) +
         hresultHex(static_cast<std::uint32_t>(hash));
}

}  // namespace kolvera
