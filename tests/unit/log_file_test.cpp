#include "core/log_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
      // No folder to put it in, or no file name: no log file.
      {"", "C:\\x\\Kolvera.exe", std::nullopt},
      {"C:\\L", "", std::nullopt},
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

TEST(LogFileLine, TheStandardErrorLineAfterTheProcessId) {
  EXPECT_EQ(logFileLine(4242, "2025/01/31 09:05:07 Result: 80070002\n"),
            "[4242] 2025/01/31 09:05:07 Result: 80070002\n");
}

TEST(LogFileLockName, SameForTheSameFileWhateverTheLetterCase) {
  const std::string name = logFileLockName("C:\\L\\Kolvera.exe\\logs\\K.log");
  EXPECT_EQ(name, logFileLockName("c:\\l\\KOLVERA.EXE\\LOGS\\k.LOG"));
  EXPECT_NE(name, logFileLockName("C:\\L\\Other.exe\\logs\\K.log"));
  EXPECT_EQ(name.find('\\'), std::string::npos);
  EXPECT_EQ(name.rfind("KolveraLog-", 0), 0u);
}

}  // namespace
}  // namespace kolvera
