#include "page/page_bridge.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>
#include <vector>

namespace kolvera {
namespace {

// Holds posted tasks until the test drains them, like the UI loop would.
class FakeWindow : public PageBridgeWindow {
 public:
  void postTask(std::function<void()> task) override {
    tasks.push_back(std::move(task));
  }
  void evalScript(std::string_view script) override {
    scripts.emplace_back(script);
  }
  void runQueuedTasks() {
    std::vector<std::function<void()>> taken;
    taken.swap(tasks);
    for (auto& task : taken) task();
  }

  std::vector<std::function<void()>> tasks;
  std::vector<std::string> scripts;
};

std::string reply(const std::string& id) {
  return "window._rpc[" + id + "].resolve(null); window._rpc[" + id +
         "] = undefined";
}

TEST(PageBridgeScript, PostsItsArgumentToTheHost) {
  EXPECT_EQ(pageBridgeScript,
            "window.external={invoke:s=>window.chrome.webview.postMessage(s)}");
  EXPECT_EQ(pageBridgeScript.size(), 64u);
}

TEST(ReplyScript, WritesTheIdInDecimalInBothPlaces) {
  EXPECT_EQ(replyScript(7, "null"),
            "window._rpc[7].resolve(null); window._rpc[7] = undefined");
  EXPECT_EQ(replyScript(-3, "null"), reply("-3"));
  EXPECT_EQ(replyScript(0, "null"), reply("0"));
  EXPECT_EQ(replyScript(LLONG_MAX, "null"), reply("9223372036854775807"));
  EXPECT_EQ(replyScript(LLONG_MIN, "null"), reply("-9223372036854775808"));
  const std::string longResult =
      R"({"text":"a result longer than a few words"})";
  EXPECT_EQ(replyScript(-9, longResult), "window._rpc[-9].resolve(" +
                                             longResult +
                                             "); window._rpc[-9] = undefined");
  EXPECT_EQ(
      replyScript(12, R"({"a":[1]})"),
      R"(window._rpc[12].resolve({"a":[1]}); window._rpc[12] = undefined)");
}

struct Answered {
  std::string text;
  std::string id;
};

void PrintTo(const Answered& c, std::ostream* os) { *os << c.text; }

class AnsweredTest : public testing::TestWithParam<Answered> {};

TEST_P(AnsweredTest, RepliesOnceFromAQueuedTask) {
  FakeWindow window;
  testing::internal::CaptureStderr();
  handlePageMessage(window, GetParam().text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Nothing runs in the page before the UI loop drains the queue.
  ASSERT_EQ(window.tasks.size(), 1u);
  EXPECT_TRUE(window.scripts.empty());
  window.runQueuedTasks();
  EXPECT_EQ(window.scripts, std::vector<std::string>{reply(GetParam().id)});
}

INSTANTIATE_TEST_SUITE_P(
    PageMessages, AnsweredTest,
    testing::Values(
        Answered{R"({"id":7,"method":"anyName","params":[42,"text"]})", "7"},
        Answered{R"({"ID":-3})", "-3"}, Answered{R"({"id":7,"id":null})", "7"},
        Answered{"null", "0"}, Answered{"{}", "0"},
        Answered{" \n null\n \n", "0"}, Answered{"\n\n  {} \n ", "0"},
        Answered{R"({"id":-9223372036854775808,"method":null})",
                 "-9223372036854775808"},
        Answered{R"({"param\u017f":[1e999],"\u0069D":12})", "12"}));

// The log line is the time stamp "YYYY/MM/DD HH:MM:SS", one space, then the
// message, ending in a single line feed.
void expectOneLogLine(const std::string& out) {
  const std::string prefix = "invalid RPC message: ";
  ASSERT_GE(out.size(), 20 + prefix.size() + 1) << out;
  for (std::size_t i = 0; i < 19; ++i) {
    const char want = i == 4 || i == 7       ? '/'
                      : i == 10              ? ' '
                      : (i == 13 || i == 16) ? ':'
                                             : '0';
    if (want == '0') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[i]))) << out;
    } else {
      EXPECT_EQ(out[i], want) << out;
    }
  }
  EXPECT_EQ(out.substr(19, 1 + prefix.size()), " " + prefix) << out;
  EXPECT_GT(out.size(), 20 + prefix.size() + 1) << "no reason given: " << out;
  EXPECT_EQ(out.find_first_of("\r\n"), out.size() - 1) << out;
  EXPECT_EQ(out.back(), '\n');
}

class RejectedMessageTest : public testing::TestWithParam<std::string> {};

TEST_P(RejectedMessageTest, LogsOneLineAndPostsNothing) {
  FakeWindow window;
  testing::internal::CaptureStderr();
  handlePageMessage(window, GetParam());
  const std::string out = testing::internal::GetCapturedStderr();
  expectOneLogLine(out);
  EXPECT_TRUE(window.tasks.empty());
  EXPECT_TRUE(window.scripts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    PageMessages, RejectedMessageTest,
    testing::Values(R"({"id":1.5})", R"({"id":1.0})", R"({"id":1e3})",
                    R"({"id":"7"})", R"({"params":5})", R"({"params":{}})",
                    R"([{"id":1}])", "", "{} trailing", "{\"id\":\"a\nb\"}",
                    "{\"x\":\"\xC3\"}",
                    R"({"params":)" + std::string(10000, '[') +
                        std::string(10000, ']') + "}"));

TEST(HandlePageMessage, BurstIsAnsweredInArrivalOrderOnceEach) {
  FakeWindow window;
  testing::internal::CaptureStderr();
  const std::vector<std::string> burst = {
      R"({"id":1})",   R"({"id":2,"method":"m"})",
      R"({"id":1.5})", R"({"id":3})",
      "null",          R"({"id":-4,"params":[[]]})"};
  for (const std::string& text : burst) handlePageMessage(window, text);
  expectOneLogLine(testing::internal::GetCapturedStderr());
  window.runQueuedTasks();
  window.runQueuedTasks();  // a later drain finds nothing left
  EXPECT_EQ(window.scripts,
            (std::vector<std::string>{reply("1"), reply("2"), reply("3"),
                                      reply("0"), reply("-4")}));
}

TEST(HandlePageMessage, TaskOutlivesTheMessageText) {
  FakeWindow window;
  {
    std::string text = R"({"id":31337,"method":"x","params":["y"]})";
    handlePageMessage(window, text);
    text.assign(text.size(), '#');
  }
  window.runQueuedTasks();
  EXPECT_EQ(window.scripts, std::vector<std::string>{reply("31337")});
}

// The form WebView2 hands over: the text ends at its first U+0000, an
// unpaired surrogate reads as U+FFFD, and no text at all is an invalid
// message.
TEST(HandlePageMessage, TakesUtf16AsTheHostReceivesIt) {
  FakeWindow window;
  std::string storage;
  const std::u16string cut = u"{\"id\":8}" + std::u16string(1, u'\0') + u"x";
  handlePageMessage(window, cut.c_str(), storage);
  // A lone surrogate in a string value is well-formed once replaced.
  const std::u16string lone =
      u"{\"id\":9,\"method\":\"" + std::u16string(1, u'\xD800') + u"\"}";
  handlePageMessage(window, lone.c_str(), storage);
  window.runQueuedTasks();
  EXPECT_EQ(window.scripts, (std::vector<std::string>{reply("8"), reply("9")}));

  testing::internal::CaptureStderr();
  handlePageMessage(window, static_cast<const char16_t*>(nullptr), storage);
  expectOneLogLine(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(window.tasks.empty());
}

// The caller keeps one storage for every message. Whatever it holds from
// before (the caller's own bytes, a longer message, a message of hundreds
// of kilobytes) is never read as part of the next message: an empty message
// after a valid one is invalid, not the valid one again, and a short one
// after a long one is only itself. A message of more than 64 KiB is not
// kept in memory after it was read.
TEST(HandlePageMessage, OneStorageForEveryMessage) {
  FakeWindow window;
  std::string storage = "{\"id\":99}";
  const std::u16string large =
      u"{\"id\":2,\"params\":[\"" + std::u16string(100000, u'\x416') + u"\"]}";
  struct Step {
    std::u16string text;
    bool logged;
  };
  const Step steps[] = {
      {u"", true},
      {u"{\"id\":1,\"params\":[\"\x416\x416\x416\x416\x416\"]}", false},
      {u"{\"id\":3}", false},
      {large, false},
      {u"{\"id\":4}" + std::u16string(1, u'\0') + u"\"params\":[]}", false},
      {u"", true},
      {u"{\"id\"", true},
  };
  for (const Step& step : steps) {
    testing::internal::CaptureStderr();
    handlePageMessage(window, step.text.c_str(), storage);
    EXPECT_EQ(!testing::internal::GetCapturedStderr().empty(), step.logged)
        << step.text.size();
    if (step.text.size() > 64 * 1024) {
      EXPECT_LE(storage.capacity(), 64u * 1024);
    }
  }
  window.runQueuedTasks();
  EXPECT_EQ(window.scripts, (std::vector<std::string>{reply("1"), reply("3"),
                                                      reply("2"), reply("4")}));
}

}  // namespace
}  // namespace kolvera
