#include "webview/page_bridge.h"

#include <charconv>
#include <cstring>

#include "core/log_line.h"
#include "webview/rpc_request.h"

namespace kolvera {

std::string replyScript(long long id, std::string_view resultJson) {
  constexpr std::string_view open = "window._rpc[";
  constexpr std::string_view resolve = "].resolve(";
  constexpr std::string_view reopen = "); window._rpc[";
  constexpr std::string_view clear = "] = undefined";
  // The usual script (a result of a few characters) is laid out on the
  // stack with fixed-size copies and becomes a string in one allocation:
  // this runs for every page message.
  char buffer[128];
  char* out = buffer;
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put(open);
  char* const idStart = out;
  out = std::to_chars(out, out + 20, id).ptr;  // 20 characters hold any id
  const std::string_view idText(idStart,
                                static_cast<std::size_t>(out - idStart));
  put(resolve);
  if (resultJson.size() > 16) {
    std::string script(buffer, static_cast<std::size_t>(out - buffer));
    script += resultJson;
    script += reopen;
    script += idText;
    script += clear;
    return script;
  }
  put(resultJson);
  put(reopen);
  put(idText);
  put(clear);
  return std::string(buffer, static_cast<std::size_t>(out - buffer));
}

void handlePageMessage(PageBridgeWindow& window, std::string_view text) {
  const RpcReadResult read = readRpcRequest(text);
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
