#include "core/crash_report.h"

#include <cstdio>

#include "core/log_line.h"
#include "core/profile_folder.h"

namespace kolvera {
namespace {

std::string upperHex(std::uint32_t value) {
  std::string text = hresultHex(value);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string offsetHex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(value));
  return text;
}

// The log file's name without ".log": what every dump name starts with.
std::string baseName(const LogFilePaths& paths) {
  std::string name = lastPathElement(paths.file);
  constexpr std::string_view extension = ".log";
  if (name.size() > extension.size() &&
      name.compare(name.size() - extension.size(), extension.size(),
                   extension) == 0) {
    name.resize(name.size() - extension.size());
  }
  return name;
}

// The order of a dump among the others when `name` is a dump of `base`:
// its time stamp, then its process id padded to ten digits, which sort as
// text; empty for any other name (letters of the base are compared without
// regard to case, as Windows compares names).
std::string dumpOrder(std::string_view name, std::string_view base) {
  constexpr std::string_view extension = ".dmp";
  // "<base>-" 8 digits "-" 6 digits "-" 1 to 10 digits ".dmp"
  if (name.size() < base.size() + 18 + extension.size() ||
      name.size() > base.size() + 27 + extension.size()) {
    return {};
  }
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  };
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (fold(name[i]) != fold(base[i])) return {};
  }
  std::string_view rest = name.substr(base.size());
  for (std::size_t i = 0; i < extension.size(); ++i) {
    if (fold(rest[rest.size() - extension.size() + i]) != extension[i]) {
      return {};
    }
  }
  rest.remove_suffix(extension.size());
  std::string order(24, '0');
  std::size_t digits = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const bool dash = i == 0 || i == 9 || i == 16;
    const char c = rest[i];
    if (dash != (c == '-') || (!dash && (c < '0' || c > '9'))) return {};
    if (!dash && i < 16) order[digits++] = c;
  }
  const std::size_t pidDigits = rest.size() - 17;
  order.replace(24 - pidDigits, pidDigits, rest.substr(17));
  return order;
}

}  // namespace

std::string crashLine(CrashKind kind, std::uint32_t code,
                      const std::optional<CrashPlace>& place) {
  std::string line = "Kolvera crashed: ";
  switch (kind) {
    case CrashKind::exception:
      line += "exception " + upperHex(code);
      break;
    case CrashKind::abort:
      line += "abort";
      break;
    case CrashKind::invalidParameter:
      line += "invalid parameter";
      break;
    case CrashKind::pureVirtualCall:
      line += "pure virtual call";
      break;
  }
  if (place) {
    line += " at ";
    if (!place->module.empty()) line += place->module + "+";
    line += offsetHex(place->offset);
  }
  return line;
}

std::string crashDumpLine(std::string_view dumpPath) {
  return "Crash dump: " + std::string(dumpPath);
}

std::string crashDumpPath(const LogFilePaths& paths, const std::tm& localTime,
                          std::uint32_t processId) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d-",
                (localTime.tm_year + 1900) % 10000,
                (localTime.tm_mon + 1) % 100, localTime.tm_mday % 100,
                localTime.tm_hour % 100, localTime.tm_min % 100,
                localTime.tm_sec % 100);
  return paths.logsFolder + "\\" + baseName(paths) + stamp +
         std::to_string(processId) + ".dmp";
}

std::string crashDumpPattern(const LogFilePaths& paths) {
  return paths.logsFolder + "\\" + baseName(paths) + "-*.dmp";
}

std::vector<std::string> crashDumpsToDelete(
    const LogFilePaths& paths, const std::vector<std::string>& fileNames,
    std::size_t keep) {
  const std::string base = baseName(paths);
  std::vector<std::string> orders;
  orders.reserve(fileNames.size());
  for (const std::string& name : fileNames) {
    orders.push_back(dumpOrder(name, base));
  }
  // A folder holds a handful of dumps: counting the newer ones of each is
  // simpler than sorting.
  std::vector<std::string> doomed;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (orders[i].empty()) continue;
    std::size_t newer = 0;
    for (const std::string& other : orders) {
      if (other > orders[i]) ++newer;
    }
    if (newer >= keep) doomed.push_back(fileNames[i]);
  }
  return doomed;
}

std::string crashNotePath(const LogFilePaths& paths) {
  return paths.logsFolder + "\\" + baseName(paths) + ".crash";
}

std::optional<std::string> dumpNamedByNote(std::string_view note) {
  const std::size_t end = note.find('\n');
  std::string_view line = note.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::string crashReportBoxText(std::string_view dumpPath) {
  return "Kolvera неожиданно завершилась при прошлом запуске.\n"
         "Отчёт о сбое сохранён в файле:\n" +
         std::string(dumpPath) +
         "\nЧтобы помочь исправить ошибку, отправьте этот файл в службу "
         "поддержки Kolvera.";
}

std::string crashReportLogLine(std::string_view dumpPath) {
  return "The last run crashed; its crash dump was shown to the user: " +
         std::string(dumpPath);
}

}  // namespace kolvera
