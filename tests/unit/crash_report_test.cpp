/*
 * Checks the wording of crash lines, the paths built for a dump and its note, and which old dumps
 * are picked for deletion. Everything goes in and comes back as plain values, so no dump is
 * written and no folder is listed here. The path and deletion tests share paths(), which derives
 * folder and base name from the executable's path. The form of a dump's name matters to two tests:
 * one builds such names, the other recognises them.
 */
#include "core/crash_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kolvera {
namespace {

// The result is dereferenced without a check, so exe must hold a file name: logFilePaths answers
// nullopt for an empty one.
LogFilePaths paths(const char* exe = "C:\\Program Files\\K\\Kolvera.exe") {
  return *logFilePaths("C:\\Users\\a\\AppData\\Local", exe);
}

TEST(CrashLine, SaysWhatFailedAndWhere) {
  struct Case {
    CrashKind kind;
    std::uint32_t code;
    std::optional<CrashPlace> place;
    const char* line;
  };
  // The exception code is eight upper-case hex digits without a prefix; the offset is lower-case
  // hex with 0x and no padding, so 0 prints as +0x0. With no place the line ends after the kind.
  const Case cases[] = {
      {CrashKind::exception, 0xC0000005u,
       CrashPlace{"EmbeddedBrowserWebView.dll", 0x1a2b3},
       "Kolvera crashed: exception C0000005 at "
       "EmbeddedBrowserWebView.dll+0x1a2b3"},
      {CrashKind::exception, 0xC00000FDu, CrashPlace{"Kolvera.exe", 0},
       "Kolvera crashed: exception C00000FD at Kolvera.exe+0x0"},
      // The other routes have no code of their own: their kind instead.
      {CrashKind::abort, 0x40000015u, CrashPlace{"WebView2Loader.dll", 0x10},
       "Kolvera crashed: abort at WebView2Loader.dll+0x10"},
      {CrashKind::invalidParameter, 0x40000015u, std::nullopt,
       "Kolvera crashed: invalid parameter"},
      {CrashKind::pureVirtualCall, 0x40000015u, std::nullopt,
       "Kolvera crashed: pure virtual call"},
      // An address outside every module (code made at run time).
      {CrashKind::exception, 0x80000003u, CrashPlace{"", 0x7ff612345678},
       "Kolvera crashed: exception 80000003 at 0x7ff612345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crashLine(c.kind, c.code, c.place), c.line);
  }
  EXPECT_EQ(crashDumpLine("C:\\L\\x.dmp"), "Crash dump: C:\\L\\x.dmp");
}

TEST(CrashDumpPath, BesideTheLogNamedByTimeAndProcess) {
  std::tm time{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 come out as 202601 in the name.
  time.tm_year = 2026 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 3;
  time.tm_min = 4;
  time.tm_sec = 5;
  EXPECT_EQ(crashDumpPath(paths(), time, 4242),
            "C:\\Users\\a\\AppData\\Local\\Kolvera.exe\\logs\\"
            "Kolvera-20260102-030405-4242.dmp");
  EXPECT_EQ(crashDumpPath(paths("D:\\x\\Other.beta.exe"), time, 7),
            "C:\\Users\\a\\AppData\\Local\\Other.beta.exe\\logs\\"
            "Other.beta-20260102-030405-7.dmp");
  // The pattern is wider than the names crashDumpPath builds: it also matches Kolvera-notes.dmp,
  // so crashDumpsToDelete has to check the form of each name itself.
  EXPECT_EQ(crashDumpPattern(paths()),
            "C:\\Users\\a\\AppData\\Local\\Kolvera.exe\\logs\\Kolvera-*.dmp");
  // With neither time nor process id in its name, the note can be found without a listing.
  EXPECT_EQ(crashNotePath(paths()),
            "C:\\Users\\a\\AppData\\Local\\Kolvera.exe\\logs\\Kolvera.crash");
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CrashDumpsToDelete, KeepsTheNewestOfOurOwnAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> doomed;
  };
  // As numbers the ids run 8, 9, 10, 100, so 8 is the oldest; compared as text, 10 would come
  // first and be deleted instead. In the last case only four names have the right form, one more
  // than is kept, so the one from 2020 goes.
  const Case cases[] = {
      {"three or fewer: all kept",
       {"Kolvera-20260101-000000-1.dmp", "Kolvera-20260102-000000-1.dmp",
        "Kolvera-20260103-000000-1.dmp", "Kolvera.log"},
       {}},
      {"a fourth: the oldest goes, whatever the listing's order",
       {"Kolvera-20260103-120000-1.dmp", "Kolvera-20251231-235959-900.dmp",
        "Kolvera-20260103-115959-2.dmp", "Kolvera-20260101-000000-3.dmp",
        "Kolvera-20260104-000000-4.dmp"},
       {"Kolvera-20251231-235959-900.dmp", "Kolvera-20260101-000000-3.dmp"}},
      {"the same second: the process id decides, as a number",
       {"Kolvera-20260101-000000-9.dmp", "Kolvera-20260101-000000-10.dmp",
        "Kolvera-20260101-000000-100.dmp", "Kolvera-20260101-000000-8.dmp"},
       {"Kolvera-20260101-000000-8.dmp"}},
      {"names of another form are the user's, never deleted; letter case "
       "does not count",
       {"Kolvera-notes.dmp", "Kolvera-2026010-000000-1.dmp",
        "Kolvera-20260101-000000-.dmp", "Kolvera-20260101-000000-1.dmp.txt",
        "Kolvera-20260101-000000-12345678901.dmp",
        "Other-20200101-000000-1.dmp", "Kolvera-x0260101-000000-1.dmp",
        "KOLVERA-20200101-000000-1.DMP", "Kolvera-20260102-000000-1.dmp",
        "Kolvera-20260103-000000-1.dmp", "Kolvera-20260104-000000-1.dmp"},
       {"KOLVERA-20200101-000000-1.DMP"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(crashDumpsToDelete(paths(), c.names)), sorted(c.doomed))
        << c.what;
  }
  // Another executable's dumps are not this one's to count.
  EXPECT_EQ(
      crashDumpsToDelete(
          paths("D:\\Kolvera2.exe"),
          {"Kolvera-20260101-000000-1.dmp", "Kolvera-20260102-000000-1.dmp",
           "Kolvera-20260103-000000-1.dmp", "Kolvera-20260104-000000-1.dmp"}),
      std::vector<std::string>{});
}

// A line feed, with or without a carriage return before it, ends the path, and so does the end of
// the text; an empty first line names no dump.
TEST(CrashNote, NamesTheDumpOnItsFirstLine) {
  EXPECT_EQ(dumpNamedByNote("C:\\L\\K-1.dmp\n"), "C:\\L\\K-1.dmp");
  EXPECT_EQ(dumpNamedByNote("C:\\L\\K-1.dmp\r\nmore"), "C:\\L\\K-1.dmp");
  EXPECT_EQ(dumpNamedByNote("C:\\L\\K-1.dmp"), "C:\\L\\K-1.dmp");
  EXPECT_EQ(dumpNamedByNote(""), std::nullopt);
  EXPECT_EQ(dumpNamedByNote("\r\n"), std::nullopt);
  EXPECT_NE(crashReportBoxText("C:\\L\\K-1.dmp").find("\nC:\\L\\K-1.dmp\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kolvera
