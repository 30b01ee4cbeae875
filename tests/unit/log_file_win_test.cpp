#include "win/log_file_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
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
    paths_ = *paths;
    std::optional<LogFileTarget> target = logFileTarget(paths_, 100);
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
  LogFilePaths paths_;
  LogFileTarget target_;  // begun anew past 100 bytes
};

TEST_F(LogFileWin, MakesItsFoldersAndBeginsAnewPastTheCap) {
  // %LOCALAPPDATA% itself is missing too: nothing there is assumed.
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  EXPECT_EQ(target_.file, root_ + L"\\Kolvera.exe\\logs\\Kolvera.log");
  const std::string a(40, 'a'), b(40, 'b'), c(30, 'c'), d(200, 'd');
  ASSERT_TRUE(appendToLogFile(target_, a));
  ASSERT_TRUE(appendToLogFile(target_, b));
  EXPECT_EQ(readFile(target_.file), a + b);
  // 80 + 30 is past 100: the file is renamed and a new one begun.
  ASSERT_TRUE(appendToLogFile(target_, c));
  EXPECT_EQ(readFile(target_.oldFile), a + b);
  EXPECT_EQ(readFile(target_.file), c);
  // Only one old file is kept; a line longer than the cap still goes in.
  ASSERT_TRUE(appendToLogFile(target_, d));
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
  EXPECT_FALSE(appendToLogFile(target_, "line\n"));
  DeleteFileW(target_.appFolder.c_str());
  EXPECT_TRUE(appendToLogFile(target_, "line\n"));
}

TEST_F(LogFileWin, AFileHeldWithoutDeleteSharingStopsAtTwiceTheCap) {
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  const std::string a(60, 'a'), b(60, 'b'), c(60, 'c');
  const auto t = LogFileBound::Clock::time_point{};
  const auto at = [t](int seconds) {
    return t + std::chrono::seconds(seconds);
  };
  ASSERT_TRUE(appendToLogFile(target_, a, at(0)));
  // Another program opens the file without letting it be renamed.
  HANDLE holder = CreateFileW(target_.file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Past the cap the rename fails: lines go on up to twice the cap.
  EXPECT_TRUE(appendToLogFile(target_, b, at(0)));
  EXPECT_TRUE(appendToLogFile(target_, c, at(1)));
  EXPECT_EQ(readFile(target_.file), a + b + c);
  // Past that, one line says so and nothing more goes in.
  const std::string line = "[7] 2025/01/31 09:05:07 a line left out\n";
  EXPECT_FALSE(appendToLogFile(target_, line, at(2)));
  const std::string full = a + b + c + logFileFullNotice(line);
  EXPECT_EQ(readFile(target_.file), full);
  EXPECT_FALSE(appendToLogFile(target_, line, at(3)));
  EXPECT_EQ(readFile(target_.file), full);
  // Let go, the file is not renamed at once: the last try was within the
  // minute.
  CloseHandle(holder);
  EXPECT_FALSE(appendToLogFile(target_, line, at(59)));
  EXPECT_EQ(readFile(target_.file), full);
  EXPECT_EQ(GetFileAttributesW(target_.oldFile.c_str()),
            INVALID_FILE_ATTRIBUTES);
  // A minute on it is, and the new file takes the line.
  EXPECT_TRUE(appendToLogFile(target_, line, at(61)));
  EXPECT_EQ(readFile(target_.oldFile), full);
  EXPECT_EQ(readFile(target_.file), line);
}

TEST_F(LogFileWin, OneLockForTheFileInAnyLetterCase) {
  // Paths of one file that differ in the case of letters of any script
  // name one lock; other files have their own.
  struct Case {
    std::wstring a, b;
    bool same;
  };
  const Case cases[] = {
      {L"C:\\L\\Kolvera.exe\\logs\\K.log", L"c:\\l\\KOLVERA.EXE\\LOGS\\k.LOG",
       true},
      {L"C:\\\u00c9t\u00e9\\\u0416\u0443\u0440\u043d\u0430\u043b\\\u03a3.log",
       L"C:\\\u00e9T\u00c9\\\u0436\u0423\u0420\u041d\u0410\u041b\\\u03c3.log",
       true},
      {L"C:\\\uff4bolvera.log", L"C:\\\uff2bOLVERA.LOG", true},
      {L"C:\\L\\K.log", L"C:\\L\\Other.log", false},
      {L"C:\\\u0416.log", L"C:\\\u0417.log", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::wstring> a = logFileLockNameOf(c.a);
    const std::optional<std::wstring> b = logFileLockNameOf(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.same)
        << wtf8FromWide(c.a) << " " << wtf8FromWide(c.b);
    EXPECT_EQ(a->rfind(L"Local\\KolveraLog-", 0), 0u);
  }
  // The lock itself is shared: taken through one target, another target of
  // the same file in other letters cannot take it.
  LogFilePaths upper = paths_;
  for (std::string* path :
       {&upper.appFolder, &upper.logsFolder, &upper.file, &upper.oldFile}) {
    for (char& ch : *path) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
  }
  std::optional<LogFileTarget> other = logFileTarget(upper);
  ASSERT_TRUE(other);
  ASSERT_EQ(WaitForSingleObject(target_.lock.get(), 0), WAIT_OBJECT_0);
  DWORD waited = WAIT_FAILED;
  std::thread([&] {
    waited = WaitForSingleObject(other->lock.get(), 0);
  }).join();
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT));
  ReleaseMutex(target_.lock.get());
}

TEST_F(LogFileWin, WritersAtOnceLoseNoLineAndMixNone) {
  // Each thread has a target of its own, as each process has: they meet
  // only through the file and the named lock. In each round they start
  // together and their lines take the file past the cap once, so that
  // several of them find it full at the same moment while the others
  // write; the old file and the new one must then hold every line, whole,
  // each writer's in its order.
  ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
  constexpr int rounds = 10, writers = 4, lines = 40;
  constexpr std::uint64_t cap = 24 * 1024;  // 160 lines of 206 bytes: 32 KiB
  const std::string tail(200, 'x');
  for (int round = 0; round < rounds; ++round) {
    DeleteFileW(target_.file.c_str());
    DeleteFileW(target_.oldFile.c_str());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        std::optional<LogFileTarget> own = logFileTarget(paths_, cap);
        ++ready;
        while (ready < writers) std::this_thread::yield();
        for (int i = 0; own && i < lines; ++i) {
          EXPECT_TRUE(appendToLogFile(
              *own,
              std::to_string(w) + " " + std::to_string(i) + " " + tail + "\n"));
        }
      });
    }
    for (std::thread& t : threads) t.join();
    const std::string old = readFile(target_.oldFile);
    std::istringstream in(old + readFile(target_.file));
    std::string line;
    std::vector<int> next(writers, 0);
    while (std::getline(in, line)) {
      int w = -1, i = -1;
      char rest[256] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %255s", &w, &i, rest), 3)
          << line;
      ASSERT_TRUE(w >= 0 && w < writers) << line;
      EXPECT_EQ(rest, tail) << line;
      EXPECT_EQ(i, next[w]) << "round " << round << ", writer " << w;
      next[w] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(writers, lines)) << "round " << round;
    // The old file was full when it was put aside.
    EXPECT_GT(old.size(), cap - 256) << "round " << round;
  }
}

}  // namespace
}  // namespace kolvera
