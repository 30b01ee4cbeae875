#include "page/page_bridge.h"

#include <charconv>
#include <cstring>

#include "core/log_line.h"
#include "core/text_convert.h"
#include "page/rpc_request.h"

namespace kolvera {
namespace {

// The fixed parts of a reply script, around the id (twice) and the result.
constexpr std::string_view replyOpen = "window._rpc[";
constexpr std::string_view replyResolve = "].resolve(";
constexpr std::string_view replyReopen = "); window._rpc[";
constexpr std::string_view replyClear = "] = undefined";
// 20 characters hold any id.
constexpr std::size_t idRoom = 20;

// The most bytes a reply script takes besides its result.
constexpr std::size_t replyScriptRoom = replyOpen.size() + replyResolve.size() +
                                        replyReopen.size() + replyClear.size() +
                                        2 * idRoom;

// Writes the reply script into `out`, which has room for replyScriptRoom
// bytes and the result, and returns its length. The reply to every page
// message is formed this way on the stack and handed over as a view, with no
// string of its own.
std::size_t writeReplyScript(char* out, long long id,
                             std::string_view resultJson) {
  char* const start = out;
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put(replyOpen);
  char* const idStart = out;
  out = std::to_chars(out, out + idRoom, id).ptr;
  const std::string_view idText(idStart,
                                static_cast<std::size_t>(out - idStart));
  put(replyResolve);
  put(resultJson);
  put(replyReopen);
  put(idText);
  put(replyClear);
  return static_cast<std::size_t>(out - start);
}

// The reply of a task run on the UI thread: no host functions exist, so the
// result is null.
void evalReplyScript(PageBridgeWindow& window, long long id) {
  constexpr std::string_view result = "null";
  char script[replyScriptRoom + result.size()];
  window.evalScript(
      std::string_view(script, writeReplyScript(script, id, result)));
}

}  // namespace

std::string replyScript(long long id, std::string_view resultJson) {
  std::string script(replyScriptRoom + resultJson.size(), '\0');
  script.resize(writeReplyScript(script.data(), id, resultJson));
  return script;
}

void handlePageMessage(PageBridgeWindow& window, std::string_view text) {
  // No host functions exist, so every request is answered with null and its
  // method and params go unused: only the id is kept.
  const RpcIdResult read = readRpcRequestId(text);
  if (!read.id) {
    logLine("invalid RPC message: " + read.error);
    return;
  }
  // The task keeps only the id (the text it came from belongs to the
  // caller) and forms the script when it runs.
  const long long id = *read.id;
  PageBridgeWindow* target = &window;
  window.postTask([target, id] { evalReplyScript(*target, id); });
}

void handlePageMessage(PageBridgeWindow& window, const char16_t* text,
                       std::string& storage) {
  // The text is read to the end before the reply task is posted, so a window
  // that handles a further message from inside postTask cannot disturb it.
  constexpr std::size_t keptCapacity = 64 * 1024;
  handlePageMessage(window, utf16ToUtf8(text, storage));
  if (storage.capacity() > keptCapacity) std::string().swap(storage);
}

}  // namespace kolvera
