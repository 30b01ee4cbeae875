// libFuzzer target for reading page messages and answering them.
//
// Each input is used twice: as the UTF-8 text the bridge is handed, and as
// the UTF-16 code units of a message the page posted, converted the way the
// host converts it. The checks are invariants that hold for every input:
//
// - the reader and the bridge agree: a reply exists exactly when the reader
//   accepts the text, and it is posted once, as one task;
// - the reply has the one shape the page expects, with the request's id, in
//   canonical decimal, in both places;
// - an accepted request's params are views into the text that was read;
// - the host's conversion gives well-formed UTF-8 that holds no U+0000 and is
//   the input up to its first U+0000 with unpaired surrogates as U+FFFD.
//
// The bridge writes a log line for every refused message, so standard error
// is closed by default (-close_fd_mask=2, which keeps libFuzzer's and the
// sanitizers' reports); pass -close_fd_mask=0 to see the lines.
//
//   cmake --preset fuzz && cmake --build build/fuzz --target rpc_fuzz
//   build/fuzz/fuzz/rpc_fuzz -dict=fuzz/rpc_fuzz.dict <corpus dir> fuzz/seeds

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_convert.h"
#include "page/page_bridge.h"
#include "page/rpc_request.h"
#include "window/ui_task_queue.h"

namespace {

// On standard output: standard error is closed while fuzzing.
[[noreturn]] void fail(const char* what) {
  std::printf("rpc_fuzz: invariant broken: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

class RecordingWindow final : public kolvera::PageBridgeWindow {
 public:
  void postTask(std::function<void()> task) override {
    ++posted;
    queue_.postTask(std::move(task));
  }
  void evalScript(std::string_view script) override {
    scripts.emplace_back(script);
  }
  void runQueuedTasks() { queue_.runQueuedTasks(); }

  int posted = 0;
  std::vector<std::string> scripts;

 private:
  kolvera::UiTaskQueue queue_{[] {}};
};

// The id text of a reply script, or nothing when the script has any other
// shape than "window._rpc[N].resolve(null); window._rpc[N] = undefined".
bool replyId(std::string_view script, std::string_view& id) {
  constexpr std::string_view head = "window._rpc[";
  constexpr std::string_view middle = "].resolve(null); window._rpc[";
  constexpr std::string_view tail = "] = undefined";
  if (!script.starts_with(head) || !script.ends_with(tail)) return false;
  const std::string_view inner =
      script.substr(head.size(), script.size() - head.size() - tail.size());
  const size_t split = inner.find(middle);
  if (split == std::string_view::npos) return false;
  id = inner.substr(0, split);
  return inner.substr(split + middle.size()) == id;
}

void checkBridge(std::string_view text) {
  const kolvera::RpcReadResult read = kolvera::readRpcRequest(text);
  check(read.request.has_value() != !read.error.empty(),
        "a read gives a request or an error, never both or neither");
  check(read.error.find_first_of("\r\n") == std::string::npos,
        "an error description is one line");
  if (read.request) {
    for (std::string_view param : read.request->params) {
      check(param.data() >= text.data() &&
                param.data() + param.size() <= text.data() + text.size(),
            "params point into the text that was read");
    }
  }

  RecordingWindow window;
  kolvera::handlePageMessage(window, text);
  check(window.scripts.empty(), "no script runs before the UI loop drains");
  window.runQueuedTasks();

  if (!read.request) {
    check(window.posted == 0 && window.scripts.empty(),
          "a refused message gets no reply");
    return;
  }
  check(window.posted == 1 && window.scripts.size() == 1,
        "an accepted message gets exactly one reply");
  std::string_view id;
  check(replyId(window.scripts[0], id), "the reply has the reply shape");
  check(id == std::to_string(read.request->id),
        "the reply names the request's id in canonical decimal");
  check(window.scripts[0] == kolvera::replyScript(read.request->id, "null"),
        "the bridge replies with null");
}

// The host's conversion, worked out independently: the code units up to the
// first U+0000, with every unpaired surrogate replaced by U+FFFD.
std::u16string expectedConversion(std::u16string_view units) {
  std::u16string out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    const char16_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      out.push_back(u);
      out.push_back(units[++i]);
    } else if (high || low) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// Strict UTF-8 decoding back to UTF-16; false for anything ill-formed.
bool decodeUtf8(std::string_view text, std::u16string& out) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length;
    char32_t value;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < static_cast<size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    if (value >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      out.push_back(
          static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0) return 0;
  }
  // libFuzzer reads its flags after this returns, so a default added here
  // counts as if given on the command line.
  static std::vector<char*> args;
  static char closeStderr[] = "-close_fd_mask=2";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, closeStderr);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  checkBridge(bytes);

  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  const std::string converted = kolvera::utf16ToUtf8(units);
  std::u16string decoded;
  check(decodeUtf8(converted, decoded), "the conversion gives valid UTF-8");
  check(decoded == expectedConversion(units),
        "the conversion keeps the text up to U+0000, surrogates fixed");
  checkBridge(converted);
  return 0;
}
