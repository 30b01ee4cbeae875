#include "win/log_file_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win/wide_text.h"

namespace kolvera {
namespace {

std::string readFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LogFileWin : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = std::wstring(temp) + L"kolvera_log_file_test_" +
            std::to_wstring(GetCurrentProcessId());
    const std::optional<LogFilePaths> paths =
        logFilePaths(wtf8FromWide(root_), "C:\\any\\Kolvera.exe");
    ASSERT_TRUE(paths);
    std::optional<LogFileTarget> target = logFileTarget(*paths);
    ASSERT_TRUE(target);
    target_ = std::move(*target);
  }
  void TearDown() override {
    DeleteFileW(target_.file.c_str());
    DeleteFileW(target_.oldFile.c_str());
    RemoveDirectoryW(target_.logsFolder.c_str());
    RemoveDirectoryW(target_.appFolder.c_str());
    RemoveDirectoryW(root_.c_str());
  }
  std::wstring root_;
  LogFileTarget target_;
};

TEST_F(LogFileWin, MakesItsFoldersAndBeginsAnewPastTheCap) {
  // %LOCALAPPDATA% itself is missing too: nothing there is assumed.
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  EXPECT_EQ(target_.file, root_ + L"\\Kolvera.exe\\logs\\Kolvera.log");
  const std::string a(40, 'a'), b(40, 'b'), c(30, 'c'), d(200, 'd');
  ASSERT_TRUE(appendToLogFile(target_, a, 100));
  ASSERT_TRUE(appendToLogFile(target_, b, 100));
  EXPECT_EQ(readFile(target_.file), a + b);
  // 80 + 30 is past 100: the file is renamed and a new one begun.
  ASSERT_TRUE(appendToLogFile(target_, c, 100));
  EXPECT_EQ(readFile(target_.oldFile), a + b);
  EXPECT_EQ(readFile(target_.file), c);
  // Only one old file is kept; a line longer than the cap still goes in.
  ASSERT_TRUE(appendToLogFile(target_, d, 100));
  EXPECT_EQ(readFile(target_.oldFile), c);
  EXPECT_EQ(readFile(target_.file), d);
}

TEST_F(LogFileWin, AFileWhereTheFolderShouldBeIsNoFailureOfTheProgram) {
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  const HANDLE blocker =
      CreateFileW(target_.appFolder.c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
  CloseHandle(blocker);
  EXPECT_FALSE(appendToLogFile(target_, "line\n", 100));
  DeleteFileW(target_.appFolder.c_str());
  EXPECT_TRUE(appendToLogFile(target_, "line\n", 100));
}

TEST_F(LogFileWin, WritersAtOnceLoseNoLineAndMixNone) {
  // Each thread has a target of its own, as each process has: they meet
  // only through the file and the named lock. The small cap makes them
  // begin the file anew many times while the others write.
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  const std::optional<LogFilePaths> paths =
      logFilePaths(wtf8FromWide(root_), "C:\\any\\Kolvera.exe");
  ASSERT_TRUE(paths);
  constexpr int writers = 4, lines = 150;
  constexpr std::uint64_t cap = 8 * 1024;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      std::optional<LogFileTarget> own = logFileTarget(*paths);
      for (int i = 0; own && i < lines; ++i) {
        const std::string line = std::to_string(w) + " " + std::to_string(i) +
                                 " " + std::string(200, 'x') + "\n";
        EXPECT_TRUE(appendToLogFile(*own, line, cap));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Every line whole, each writer's in order, none lost: the 600 lines of
  // about 206 bytes are far past the cap, so the two files hold the newest
  // part, the old one ending where the new one begins. A writer that
  // finished early may be gone from it; of every other, the lines there
  // run on without a gap up to its last.
  const std::string both = readFile(target_.oldFile) + readFile(target_.file);
  std::istringstream in(both);
  std::string line;
  std::vector<int> next(writers, -1);
  int count = 0;
  while (std::getline(in, line)) {
    int w = -1, i = -1;
    char rest[256] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %255s", &w, &i, rest), 3)
        << line;
    ASSERT_TRUE(w >= 0 && w < writers) << line;
    EXPECT_EQ(std::string(rest), std::string(200, 'x'));
    if (next[w] >= 0) {
      EXPECT_EQ(i, next[w]) << "writer " << w;
    }
    next[w] = i + 1;
    ++count;
  }
  for (int w = 0; w < writers; ++w) {
    if (next[w] >= 0) {
      EXPECT_EQ(next[w], lines) << "writer " << w;
    }
  }
  EXPECT_GT(count, 0);
  // The old file was full when it was put aside.
  EXPECT_GT(readFile(target_.oldFile).size(), cap - 256);
  EXPECT_LE(readFile(target_.file).size(), cap);
}

}  // namespace
}  // namespace kolvera
