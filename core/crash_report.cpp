/*
 * Builds the texts and file names a crash leaves behind and picks the old dumps that may go. The
 * dump, pattern and note names all take the log file's base name from one helper, so that they
 * agree. The dump name is a format shared by its writer, crashDumpPath, and its readers, isDump
 * and newerDump, and has to change in all three together. The functions work on their arguments
 * alone: they touch no file and keep no state between calls.
 */
#include "core/crash_report.h"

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
  static constexpr char digits[] = "0123456789abcdef";
  char text[16];
  std::size_t count = 0;
  // The body runs once even for zero, which gives "0x0". Digits are gathered lowest first, at most
  // 16 for 64 bits, and written out in reverse below.
  do {
    text[count++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string out = "0x";
  while (count > 0) out += text[--count];
  return out;
}

// The log file's name without ".log": what every dump name starts with.
std::string baseName(const LogFilePaths& paths) {
  std::string name = lastPathElement(paths.file);
  constexpr std::string_view extension = ".log";
  // The name must be longer than the extension, so a file called just ".log" keeps its name
  // instead of ending up with an empty base.
  if (name.size() > extension.size() &&
      name.compare(name.size() - extension.size(), extension.size(),
                   extension) == 0) {
    name.resize(name.size() - extension.size());
  }
  return name;
}

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether `name` is a dump of `base`: "<base>-YYYYMMDD-HHMMSS-<pid>.dmp",
// letters compared without regard to case, as Windows compares names.
bool isDump(std::string_view name, std::string_view base) {
  constexpr std::string_view form = "-00000000-000000-";
  constexpr std::string_view extension = ".dmp";
  // For the base "app" this is 3 + 17 + 4 = 24, so names of 25 to 34 characters go on to the
  // comparison.
  const std::size_t fixed = base.size() + form.size() + extension.size();
  // A process id of 1 to 10 digits.
  if (name.size() <= fixed || name.size() > fixed + 10) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = folded(name[i]);
    // Inside the base this subtraction wraps around, which is harmless: the value is used only
    // once i has passed the base.
    const std::size_t at = i - base.size();
    const char expected = i < base.size()    ? folded(base[i])
                          : at < form.size() ? form[at]
                          : i >= name.size() - extension.size()
                              ? extension[i + extension.size() - name.size()]
                              : '0';
    if (expected == '0' ? c < '0' || c > '9' : c != expected) return false;
  }
  return true;
}

// Whether dump `a` is newer than dump `b` (both of `base`): by the time
// in the name, then by process id as a number.
bool newerDump(std::string_view a, std::string_view b, std::size_t base) {
  // The 16 characters after the base are "-YYYYMMDD-HHMMSS". The fields are zero-padded and run
  // from year to second, so text order is time order.
  const int byTime = a.substr(base, 16).compare(b.substr(base, 16));
  if (byTime != 0) return byTime > 0;
  // With equal times only the process id can change the length, so the longer name has the larger
  // id: 1000 beats 999, which a plain text comparison would get wrong.
  return a.size() != b.size() ? a.size() > b.size() : a > b;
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
  std::string path = paths.logsFolder;
  path.append(1, '\\').append(baseName(paths)).append(1, '-');
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become "202501". The remainders keep
  // each field within its width, as isDump expects fixed positions.
  appendPaddedDecimal(path, (localTime.tm_year + 1900) % 10000, 4);
  appendPaddedDecimal(path, (localTime.tm_mon + 1) % 100, 2);
  appendPaddedDecimal(path, localTime.tm_mday % 100, 2);
  path += '-';
  appendPaddedDecimal(path, localTime.tm_hour % 100, 2);
  appendPaddedDecimal(path, localTime.tm_min % 100, 2);
  appendPaddedDecimal(path, localTime.tm_sec % 100, 2);
  path += '-';
  path.append(std::to_string(processId)).append(".dmp");
  return path;
}

std::string crashDumpPattern(const LogFilePaths& paths) {
  std::string pattern = paths.logsFolder;
  // The wildcard also lets through names that are not dumps of this form, which is why
  // crashDumpsToDelete checks each one with isDump.
  pattern.append(1, '\\').append(baseName(paths)).append("-*.dmp");
  return pattern;
}

std::vector<std::string> crashDumpsToDelete(
    const LogFilePaths& paths, const std::vector<std::string>& fileNames,
    std::size_t keep) {
  const std::string base = baseName(paths);
  // A folder holds a handful of dumps: counting the newer ones of each is
  // simpler than sorting.
  std::vector<std::string> doomed;
  for (const std::string& name : fileNames) {
    if (!isDump(name, base)) continue;
    // A dump goes when at least `keep` others are newer. With five dumps of different times and
    // keep 3, the newest has 0 newer ones and stays, while the fourth has 3 and goes. A dump is
    // never newer than itself, so it needs no skipping here.
    std::size_t newer = 0;
    for (const std::string& other : fileNames) {
      if (isDump(other, base) && newerDump(other, name, base.size())) ++newer;
    }
    if (newer >= keep) doomed.push_back(name);
  }
  return doomed;
}

std::string crashNotePath(const LogFilePaths& paths) {
  std::string note = paths.logsFolder;
  note.append(1, '\\').append(baseName(paths)).append(".crash");
  return note;
}

std::optional<std::string> dumpNamedByNote(std::string_view note) {
  const std::size_t end = note.find('\n');
  // Without a line feed, end is npos and substr takes the whole note.
  std::string_view line = note.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// Tells the user, in Russian, that Kolvera ended unexpectedly in the previous run, names the
// report file and asks to send it to Kolvera support.
std::string crashReportBoxText(std::string_view dumpPath) {
  return "Kolvera неожиданно завершилась при прошлом запуске.\n"
         "Отчёт о сбое:\n" +
         std::string(dumpPath) +
         "\nОтправьте этот файл в службу поддержки Kolvera.";
}

std::string crashReportLogLine(std::string_view dumpPath) {
  return "Crash of the last run shown: " + std::string(dumpPath);
}

}  // namespace kolvera
