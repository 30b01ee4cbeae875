#include "webview/page_bridge.h"

#include <charconv>
#include <cstring>

#include "core/log_line.h"
#include "core/text_convert.h"
#include "webview/rpc_request.h"

namespace kolvera {
namespace {

// Replaces `script` with the reply script; a string that already has the
// room keeps its storage.
void writeReplyScript(std::string& script, long long id,
                      std::string_view resultJson) {
  constexpr std::string_view open = "window._rpc[";
  constexpr std::string_view resolve = "].resolve(";
  constexpr std::string_view reopen = "); window._rpc[";
  constexpr std::string_view clear = "] = undefined";
  // The usual script (a result of a few characters) is laid out on the
  // stack with fixed-size copies and becomes a string in one allocation:
  // this runs for every page message, and plain appends take about 2% more
  // instructions on a typical message's whole way through the host
  // (bridge_bench host_path/S under callgrind).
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
    script.assign(buffer, static_cast<std::size_t>(out - buffer));
    script += resultJson;
    script += reopen;
    script += idText;
    script += clear;
    return;
  }
  put(resultJson);
  put(reopen);
  put(idText);
  put(clear);
  script.assign(buffer, static_cast<std::size_t>(out - buffer));
}

// The reply of a task run on the UI thread. Replies come one per page
// message, so the thread keeps one script's storage for the next reply
// instead of allocating and freeing it each time (about 6% of the
// instructions of a typical message's whole way through the host). The storage
// is taken out while in use, so an evalScript that runs further tasks stays
// correct.
void evalReplyScript(PageBridgeWindow& window, long long id) {
  thread_local std::string spare;
  std::string script = std::move(spare);
  writeReplyScript(script, id, "null");
  window.evalScript(script);
  spare = std::move(script);
}

}  // namespace

std::string replyScript(long long id, std::string_view resultJson) {
  std::string script;
  writeReplyScript(script, id, resultJson);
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

void handlePageMessage(PageBridgeWindow& window, const char16_t* text) {
  // Messages come one after another, so the thread keeps the storage of one
  // converted message for the next instead of allocating and freeing it
  // each time. The text is read to the end before the reply task is posted,
  // so a window that handles a further message from inside postTask cannot
  // disturb it. After a large message the storage is let go rather than held
  // for the life of the thread.
  constexpr std::size_t keptCapacity = 64 * 1024;
  thread_local std::string storage;
  handlePageMessage(window, utf16ToUtf8(text, storage));
  if (storage.capacity() > keptCapacity) std::string().swap(storage);
}

}  // namespace kolvera
