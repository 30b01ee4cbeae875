// Windows only: the handler objects the runtime calls.
#include <gtest/gtest.h>

#include <new>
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

}  // namespace
}  // namespace kolvera
