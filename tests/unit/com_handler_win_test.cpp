// Windows only: the handler objects the runtime calls.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/webview2_abi_win.h"
#include "stderr_capture.h"
#include "win/com_handler.h"

namespace kolvera {
namespace {

TEST(ComHandler, ExceptionFromCallableStopsAtInvoke) {
  ComRef<ICoreWebView2ExecuteScriptCompletedHandler> handler =
      makeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
          [](HRESULT, LPCWSTR) -> HRESULT {
            // What a page message too large to copy would do.
            std::vector<char> huge;
            huge.reserve(huge.max_size());
            return S_OK;
          });
  StderrToFile capture;
  ASSERT_TRUE(capture.ok());
  const HRESULT result = handler->Invoke(S_OK, L"{}");
  const std::string out = capture.take();
  EXPECT_EQ(result, E_FAIL);
  ASSERT_TRUE(hasStampShape(out)) << out;
  EXPECT_EQ(out.substr(20).rfind("WebView2 handler failed with exception: ", 0),
            0u)
      << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(ComHandler, InvokeForwardsArgumentsAndResult) {
  HRESULT seenCode = S_OK;
  std::wstring seenText;
  ComRef<ICoreWebView2ExecuteScriptCompletedHandler> handler =
      makeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
          [&](HRESULT code, LPCWSTR text) {
            seenCode = code;
            seenText = text;
            return HRESULT{S_FALSE};
          });
  EXPECT_EQ(handler->Invoke(E_ABORT, L"done"), S_FALSE);
  EXPECT_EQ(seenCode, E_ABORT);
  EXPECT_EQ(seenText, L"done");
}

// A completion whose callable throws is heard by that callable as a failed
// completion, with no object, so it ends the way any failed one does.
TEST(ComHandler, CompletionThatThrowsIsHeardAsAFailure) {
  struct Case {
    const char* name;
    bool outOfMemory;
    HRESULT expected;
  };
  for (const Case& c :
       {Case{"bad_alloc", true, E_OUTOFMEMORY}, Case{"other", false, E_FAIL}}) {
    std::vector<std::pair<HRESULT, ICoreWebView2Environment*>> heard;
    ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler =
        makeCompletionHandler<
            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Environment* environment) {
              heard.push_back({result, environment});
              if (heard.size() == 1) {
                if (c.outOfMemory) throw std::bad_alloc();
                throw std::runtime_error("broken");
              }
              return S_OK;
            });
    int object = 0;
    StderrToFile capture;
    ASSERT_TRUE(capture.ok());
    const HRESULT result = handler->Invoke(
        S_OK, reinterpret_cast<ICoreWebView2Environment*>(&object));
    const std::string out = capture.take();
    EXPECT_EQ(result, c.expected) << c.name;
    ASSERT_EQ(heard.size(), 2u) << c.name;
    EXPECT_EQ(heard[1].first, c.expected) << c.name;
    EXPECT_EQ(heard[1].second, nullptr) << c.name;
    EXPECT_NE(out.find("WebView2 handler failed with exception: "),
              std::string::npos)
        << out;
  }
}

// A failure path that throws as well has no way left to end: the process
// ends with status 1 after the log line, rather than leaving a caller that
// waits for ever.
TEST(ComHandlerDeathTest, CompletionWhoseFailurePathThrowsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>
            handler = makeCompletionHandler<
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                [](HRESULT result, ICoreWebView2Environment*) -> HRESULT {
                  if (SUCCEEDED(result)) throw std::runtime_error("first");
                  throw std::runtime_error("second");
                });
        (void)handler->Invoke(S_OK, nullptr);
      },
      testing::ExitedWithCode(1),
      "WebView2 handler failed with exception: first\n.*"
      "WebView2 handler failed with exception: second\n$");
}

}  // namespace
}  // namespace kolvera
