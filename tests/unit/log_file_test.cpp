#include "core/log_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kolvera {
namespace {

TEST(LogFilePaths, FolderNamedLikeTheProfileFileWithoutExtension) {
  struct Case {
    std::string localAppData;
    std::string exe;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"C:\\Users\\a\\AppData\\Local", "C:\\Program Files\\K\\Kolvera.exe",
       "C:\\Users\\a\\AppData\\Local\\Kolvera.exe\\logs\\Kolvera.log"},
      // Another file name, another log; only the last extension goes.
      {"C:\\L\\", "D:\\x\\Other.beta.exe",
       "C:\\L\\Other.beta.exe\\logs\\Other.beta.log"},
      {"C:/L//sub/../", "Kolvera", "C:\\L\\Kolvera\\logs\\Kolvera.log"},
      {"C:\\L", "C:\\x\\.hidden", "C:\\L\\.hidden\\logs\\.hidden.log"},
      {"\\\\server\\share\\L", "Kolvera.exe",
       "\\\\server\\share\\L\\Kolvera.exe\\logs\\Kolvera.log"},
      {"d:/L", "Kolvera.exe", "d:\\L\\Kolvera.exe\\logs\\Kolvera.log"},
      // No folder to put it in, or no file name: no log file.
      {"", "C:\\x\\Kolvera.exe", std::nullopt},
      {"C:\\L", "", std::nullopt},
      // A folder that depends on the current folder or drive: none either.
      {"L", "C:\\x\\Kolvera.exe", std::nullopt},
      {".\\L", "C:\\x\\Kolvera.exe", std::nullopt},
      {"..\\L", "C:\\x\\Kolvera.exe", std::nullopt},
      {"C:L", "C:\\x\\Kolvera.exe", std::nullopt},
      {"C:", "C:\\x\\Kolvera.exe", std::nullopt},
      {"\\L", "C:\\x\\Kolvera.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LogFilePaths> paths =
        logFilePaths(c.localAppData, c.exe);
    ASSERT_EQ(paths.has_value(), c.file.has_value()) << c.exe;
    if (!paths) continue;
    EXPECT_EQ(paths->file, *c.file);
  }
  const std::optional<LogFilePaths> paths =
      logFilePaths("C:\\L", "C:\\x\\Kolvera.exe");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->appFolder, "C:\\L\\Kolvera.exe");
  EXPECT_EQ(paths->logsFolder, "C:\\L\\Kolvera.exe\\logs");
  EXPECT_EQ(paths->oldFile, "C:\\L\\Kolvera.exe\\logs\\Kolvera.old.log");
}

TEST(LogFileRotation, BegunAnewWhenTheLineWouldGoPastTheCap) {
  struct Case {
    std::uint64_t size;
    std::uint64_t line;
    bool rotate;
  };
  const Case cases[] = {
      {0, 10, false},   // a new file takes any line, even one past the cap
      {0, 500, false},  //
      {90, 10, false},  // exactly at the cap
      {91, 10, true},   //
      {100, 1, true},   //
      {5000, 1, true},  // already past it (a file from elsewhere)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logFileNeedsRotation(c.size, c.line, 100), c.rotate)
        << c.size << " + " << c.line;
  }
  EXPECT_FALSE(logFileNeedsRotation(logFileCap - 10, 10));
  EXPECT_TRUE(logFileNeedsRotation(logFileCap - 10, 11));
  EXPECT_EQ(logFileCap, 1024u * 1024u);
}

TEST(LogFileBound, AFileThatCannotBeBegunAnewStopsAtTwiceTheCap) {
  // Cap 100, lines of 30 bytes, the rename failing until it is told to
  // succeed. Each step: seconds, the file's size, what the bound says, and
  // for a rename whether it succeeds.
  using Clock = LogFileBound::Clock;
  using S = LogFileStep;
  struct Step {
    int seconds;
    std::uint64_t size;
    S step;
    bool renames = false;
  };
  const Step steps[] = {
      {0, 60, S::kAppend},
      {0, 90, S::kBeginAnew},      // fails: the line goes on
      {1, 90, S::kAppend},         // not tried again at the next line
      {2, 120, S::kAppend},        //
      {3, 150, S::kAppend},        // 180 stays within twice the cap
      {4, 180, S::kAppendNotice},  // 210 would not: the file says so once
      {5, 300, S::kLeaveOut},      // and takes nothing more
      {59, 300, S::kLeaveOut},     // within a minute of the failed rename
      {60, 300, S::kBeginAnew},    // fails again
      {61, 300, S::kLeaveOut},     //
      {120, 300, S::kBeginAnew, true},
      {120, 0, S::kAppend},      // the new file
      {121, 90, S::kBeginAnew},  // the next failure is tried at once
      {121, 90, S::kAppend},
      {122, 190, S::kAppendNotice},  // a full file says so again
  };
  LogFileBound bound(100);
  const Clock::time_point start{};
  int i = 0;
  for (const Step& s : steps) {
    const Clock::time_point now = start + std::chrono::seconds(s.seconds);
    EXPECT_EQ(bound.next(s.size, 30, now), s.step) << "step " << i;
    if (s.step == S::kBeginAnew) bound.renamed(s.renames, now);
    ++i;
  }
}

TEST(LogFileBound, AFileBegunAnewByAnotherWriterMaySayItIsFullAgain) {
  using Clock = LogFileBound::Clock;
  LogFileBound bound(100);
  const Clock::time_point t{};
  ASSERT_EQ(bound.next(90, 30, t), LogFileStep::kBeginAnew);
  bound.renamed(false, t);
  EXPECT_EQ(bound.next(190, 30, t), LogFileStep::kAppendNotice);
  EXPECT_EQ(bound.next(220, 30, t), LogFileStep::kLeaveOut);
  // Another process renamed it: lines fit again without a rename, and when
  // the file fills while this writer's last rename failed recently, the
  // notice is written again.
  EXPECT_EQ(bound.next(10, 30, t), LogFileStep::kAppend);
  EXPECT_EQ(bound.next(190, 30, t), LogFileStep::kAppendNotice);
}

TEST(LogFileFullNotice, TakesTheTimeStampOfTheLineLeftOut) {
  const std::string notice =
      "The log file is full and cannot be begun anew (another program holds "
      "it); no more lines are written to it until it can be\n";
  struct Case {
    std::string leftOut;
    std::string beginning;
  };
  const Case cases[] = {
      {"[4242] 2025/01/31 09:05:07 Result: 80070002\n",
       "[4242] 2025/01/31 09:05:07 "},
      {"[1] 2025/01/31 09:05:07 \n", "[1] 2025/01/31 09:05:07 "},
      {"a line of no form\n", ""},
      {"[42] 2025/01/31 09:05\n", ""},
      {"[42] 2025-01-31 09:05:07 x\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logFileFullNotice(c.leftOut), c.beginning + notice) << c.leftOut;
  }
}

TEST(LogFileLine, TheStandardErrorLineAfterTheProcessId) {
  EXPECT_EQ(logFileLine(4242, "2025/01/31 09:05:07 Result: 80070002\n"),
            "[4242] 2025/01/31 09:05:07 Result: 80070002\n");
}

TEST(LogFileLockName, EveryUnitOfThePathCounts) {
  // Folding is the caller's; here paths that differ in any unit, in either
  // byte of it, have locks of their own.
  const std::u16string file = u"C:\\L\\Kolvera.exe\\logs\\K.log";
  const std::string name = logFileLockName(file);
  EXPECT_EQ(name, logFileLockName(std::u16string(file)));
  EXPECT_EQ(name.find('\\'), std::string::npos);
  EXPECT_EQ(name.rfind("KolveraLog-", 0), 0u);
  EXPECT_EQ(name.size(), 11u + 16u);
  const std::u16string others[] = {
      u"C:\\L\\Other.exe\\logs\\K.log", u"C:\\L\\Kolvera.exe\\logs\\k.log",
      u"C:\\L\\\u0416\\logs\\K.log",  // units that differ only in the high
      u"C:\\L\\\u0516\\logs\\K.log",  // byte, or only in the low one
      u"C:\\L\\\u0417\\logs\\K.log",    u"C:\\L\\Kolvera.exe\\logs\\K.log\\",
  };
  std::vector<std::string> names{name};
  for (const std::u16string& other : others) {
    for (const std::string& seen : names) {
      EXPECT_NE(logFileLockName(other), seen);
    }
    names.push_back(logFileLockName(other));
  }
}

}  // namespace
}  // namespace kolvera
