#include "core/log_file.h"

#include "core/log_line.h"
#include "core/profile_folder.h"

namespace kolvera {

std::optional<LogFilePaths> logFilePaths(std::string_view localAppData,
                                         std::string_view executablePath) {
  const std::string fileName = lastPathElement(executablePath);
  if (localAppData.empty() || fileName.empty()) return std::nullopt;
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

std::string logFileLine(std::uint32_t processId, std::string_view line) {
  const std::string id = std::to_string(processId);
  std::string out;
  out.reserve(id.size() + 3 + line.size());
  out.append(1, '[').append(id).append("] ").append(line);
  return out;
}

std::string logFileLockName(std::string_view file) {
  // FNV-1a over the path's bytes; the ASCII letters folded, as Windows
  // file names are matched without regard to case.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : file) {
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    hash = (hash ^ static_cast<unsigned char>(folded)) * 0x100000001b3u;
  }
  return "KolveraLog-" + hresultHex(static_cast<std::uint32_t>(hash >> 32)) +
         hresultHex(static_cast<std::uint32_t>(hash));
}

}  // namespace kolvera
