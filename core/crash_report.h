// What the program leaves behind when it crashes: the one line that says
// what failed and where, the crash dump's name beside the log file, which
// dumps are kept, and the note by which the next start tells the user.
// Portable rules; the Windows handler (win/crash_handler_win) carries them
// out.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_file.h"

namespace kolvera {

// What ended the program: a structured exception's code, or one of the
// routes that have no code of their own.
enum class CrashKind { exception, abort, invalidParameter, pureVirtualCall };

// Where the crash happened: the module holding the address and the offset
// into it, or, when no module holds it, the address alone (module empty).
struct CrashPlace {
  std::string module;
  std::uint64_t offset = 0;
};

// "Kolvera crashed: exception C0000005 at Module.dll+0x1a2b3" (upper-case
// code, lower-case offset, as a debugger shows them); for the other kinds
// their name instead of the exception ("abort", "invalid parameter", "pure
// virtual call"); "at 0x<address>" outside every module; no place at all
// when none is known.
std::string crashLine(CrashKind kind, std::uint32_t code,
                      const std::optional<CrashPlace>& place);

// "Crash dump: <path>", the line after the crash line.
std::string crashDumpLine(std::string_view dumpPath);

// The dump of a crash at `localTime` in process `processId`, beside the
// log file: "<logs>\<base>-YYYYMMDD-HHMMSS-<pid>.dmp", <base> being the log
// file's name without ".log".
std::string crashDumpPath(const LogFilePaths& paths, const std::tm& localTime,
                          std::uint32_t processId);

// The pattern of the logs folder's dump names, for listing them.
std::string crashDumpPattern(const LogFilePaths& paths);

// How many dumps are kept: a user sends the newest, and a few crashes in a
// row must not fill the disk.
inline constexpr std::size_t keptCrashDumps = 3;

// Which of the file names found in the logs folder are dumps to delete so
// that the newest `keep` remain. Only names of this program's dump form
// count (a file of the user's own is never deleted); newest is by the time
// in the name, then by process id.
std::vector<std::string> crashDumpsToDelete(
    const LogFilePaths& paths, const std::vector<std::string>& fileNames,
    std::size_t keep = keptCrashDumps);

// The note a crash leaves for the next start ("<logs>\<base>.crash"); it
// holds the dump's path. The next start shows the box once, then deletes
// the note, so each dump is told of once.
std::string crashNotePath(const LogFilePaths& paths);

// The dump a note names: its first line, without a trailing carriage
// return; nothing for an empty note.
std::optional<std::string> dumpNamedByNote(std::string_view note);

// The box at the next start, and its log line.
std::string crashReportBoxText(std::string_view dumpPath);
std::string crashReportLogLine(std::string_view dumpPath);

}  // namespace kolvera
