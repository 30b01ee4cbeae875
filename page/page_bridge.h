// The page-facing half of the browser window: the script that gives every
// document window.external.invoke, and the answers to what pages send
// through it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kolvera {

// Installed once per view, before each document's own scripts run.
inline constexpr std::string_view pageBridgeScript =
    "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

// What the bridge needs of the window it serves.
class PageBridgeWindow {
 public:
  // Runs `task` later on the UI thread; callable from any thread.
  virtual void postTask(std::function<void()> task) = 0;
  // Runs `script` in the view without waiting for its result.
  virtual void evalScript(std::string_view script) = 0;

 protected:
  ~PageBridgeWindow() = default;
};

// The script that settles the page's pending call `id` with `resultJson` and
// removes its entry from window._rpc.
std::string replyScript(long long id, std::string_view resultJson);

// One page message (UTF-8), on the UI thread. A valid request gets its reply
// script posted as a task on `window` (no host functions exist, so the
// result is null); anything else is logged as "invalid RPC message: <why>"
// and gets no reply. `window` must outlive the posted task.
void handlePageMessage(PageBridgeWindow& window, std::string_view text);

// One page message as WebView2 hands it over: NUL-terminated UTF-16, or null
// when the page posted something other than a string. The text up to its
// first U+0000, with unpaired surrogates as U+FFFD, is handled as above (a
// null text as an empty one, which is invalid). This is the host's whole
// part in a message besides the echo, so that it runs the same on any system.
// The converted text is put in `storage`, which the caller keeps from one
// message to the next so that a message is not each time allocated and
// freed; after a message of more than 64 KiB it is let go rather than held.
void handlePageMessage(PageBridgeWindow& window, const char16_t* text,
                       std::string& storage);

}  // namespace kolvera
