#include "webview/page_bridge.h"

#include <charconv>
#include <cstring>

#include "core/log_line.h"
#include "webview/rpc_request.h"

namespace kolvera {

std::string replyScript(long long id, std::string_view resultJson) {
  char digits[24];
  const auto converted = std::to_chars(digits, digits + sizeof digits, id);
  // 24 characters hold every 64-bit value, so the conversion cannot fail.
  const std::size_t idSize = static_cast<std::size_t>(converted.ptr - digits);

  constexpr std::string_view open = "window._rpc[";
  constexpr std::string_view resolve = "].resolve(";
  constexpr std::string_view reopen = "); window._rpc[";
  constexpr std::string_view clear = "] = undefined";
  // Sized once and filled in place: this runs for every page message.
  std::string script(open.size() + idSize + resolve.size() + resultJson.size() +
                         reopen.size() + idSize + clear.size(),
                     '\0');
  char* out = script.data();
  const auto put = [&out](const char* text, std::size_t size) {
    std::memcpy(out, text, size);
    out += size;
  };
  put(open.data(), open.size());
  put(digits, idSize);
  put(resolve.data(), resolve.size());
  put(resultJson.data(), resultJson.size());
  put(reopen.data(), reopen.size());
  put(digits, idSize);
  put(clear.data(), clear.size());
  return script;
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
