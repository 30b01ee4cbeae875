#include "webview/page_bridge.h"

#include <charconv>
#include <cstdint>

#include "core/log_line.h"
#include "webview/rpc_request.h"

namespace kolvera {

std::string replyScript(long long id, std::string_view resultJson) {
  char digits[24];
  auto [idEnd, ec] = std::to_chars(digits, digits + sizeof digits, id);
  (void)ec;  // 24 characters hold every 64-bit value
  std::string_view idText(digits, static_cast<std::size_t>(idEnd - digits));

  constexpr std::string_view open = "window._rpc[";
  constexpr std::string_view resolve = "].resolve(";
  constexpr std::string_view reopen = "); window._rpc[";
  constexpr std::string_view clear = "] = undefined";
  std::string script;
  script.reserve(open.size() + resolve.size() + reopen.size() + clear.size() +
                 idText.size() * 2 + resultJson.size());
  script += open;
  script += idText;
  script += resolve;
  script += resultJson;
  script += reopen;
  script += idText;
  script += clear;
  return script;
}

void handlePageMessage(PageBridgeWindow& window, std::string_view text) {
  RpcReadResult read = readRpcRequest(text);
  if (!read.request) {
    logLine("invalid RPC message: " + read.error);
    return;
  }
  // No host functions exist, so every request is answered with null and its
  // method and params go unused. The task keeps only the id (the text it
  // came from belongs to the caller) and forms the script when it runs.
  const long long id = read.request->id;
  PageBridgeWindow* target = &window;
  window.postTask(
      [target, id] { target->evalScript(replyScript(id, "null")); });
}

}  // namespace kolvera
