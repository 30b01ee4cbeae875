#include "core/log_line.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "stderr_capture.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kolvera {
namespace {

std::tm makeTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(FormatLogLine, ZeroPaddedStampThenMessageThenLineFeed) {
  struct Case {
    std::tm time;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {makeTm(2025, 1, 31, 9, 5, 7), "Result: 80070002",
       "2025/01/31 09:05:07 Result: 80070002\n"},
      {makeTm(1999, 12, 31, 23, 59, 59), "", "1999/12/31 23:59:59 \n"},
      {makeTm(2024, 2, 29, 0, 0, 0), "a b  c", "2024/02/29 00:00:00 a b  c\n"},
      {makeTm(987, 6, 1, 1, 2, 3), "x", "0987/06/01 01:02:03 x\n"},
      {makeTm(2030, 10, 10, 10, 10, 60), "\xD0\x9D\xD0\xB5",
       "2030/10/10 10:10:60 \xD0\x9D\xD0\xB5\n"},
      // Values a calendar never gives keep every digit and their sign, as
      // "%04d" would write them.
      {makeTm(12345, 0, -1, 100, 0, 0), "y", "12345/00/-1 100:00:00 y\n"},
      {makeTm(-5, 1, 1, 0, 0, 0), "z", "-005/01/01 00:00:00 z\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(c.time, c.message), c.expected);
  }
}

TEST(HresultHex, EightLowerCaseDigits) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x00000000u, "00000000"}, {0x00000001u, "00000001"},
      {0x80070002u, "80070002"}, {0xDEADBEEFu, "deadbeef"},
      {0x0ABCDEF0u, "0abcdef0"}, {0xFFFFFFFFu, "ffffffff"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(hresultHex(value), expected) << value;
  }
}

std::string stampOf(std::time_t when) {
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &when);
#else
  localtime_r(&when, &t);
#endif
  return formatLogLine(t, "").substr(0, 20);
}

TEST(LogLine, WritesOneLineWithCurrentLocalTimeAndBareLineFeed) {
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  const std::time_t before = std::time(nullptr);
  logLine("Creating environment failed with 80004005");
  const std::time_t after = std::time(nullptr);
  const std::string out = capture.take();

  ASSERT_TRUE(hasStampShape(out)) << out;
  EXPECT_EQ(out.substr(20), "Creating environment failed with 80004005\n");
  const std::string stamp = out.substr(0, 20);
  EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after)) << stamp;
}

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
  constexpr int threadCount = 4;
  constexpr int linesPerThread = 200;
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < linesPerThread; ++i) {
          // Long and varying lines make a torn write likely to show.
          logLine("thread " + std::to_string(t) + " line " + std::to_string(i) +
                  " " +
                  std::string(static_cast<std::size_t>(50 + i * 7 % 300),
                              static_cast<char>('a' + t)));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::string out = capture.take();

  std::map<std::string, int> seen;
  std::size_t start = 0;
  int lines = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string line = out.substr(start, end - start);
    ASSERT_TRUE(hasStampShape(line)) << line;
    ++seen[line.substr(20)];
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, threadCount * linesPerThread);
  for (int t = 0; t < threadCount; ++t) {
    for (int i = 0; i < linesPerThread; ++i) {
      const std::string message =
          "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
          std::string(static_cast<std::size_t>(50 + i * 7 % 300),
                      static_cast<char>('a' + t));
      EXPECT_EQ(seen[message], 1) << message;
    }
  }
}

#ifdef _WIN32
// A program started from the desktop has no standard error: its handle is
// null, or invalid when a parent handed over a closed one. The line is
// dropped; the process goes on.
TEST(LogLine, WithoutStandardErrorHandleTheLineIsDropped) {
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, none));
    logLine("nowhere to go");
  }
  SetStdHandle(STD_ERROR_HANDLE, saved);
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  logLine("after");
  EXPECT_EQ(capture.take().substr(20), "after\n");
}
#endif

}  // namespace
}  // namespace kolvera
