// Page-message handling against two JSON parsers as reference points, on the
// same three inputs:
//   S  10,000 typical small messages (60 to 200 bytes each); one iteration
//      handles all of them;
//   L  one message of about 1 MiB whose params hold 50,000 mixed values
//      (numbers, strings with escapes and Cyrillic text, small objects);
//   D  one message nested 10000 levels deep, the most the reader accepts.
// "host_path" is everything the program does with a page message but the
// echo: the message starts as the NUL-terminated UTF-16 text WebView2 hands
// over and goes, through a handler held as the host holds it, to the same
// handlePageMessage the host calls (conversion to UTF-8, reading, posting the
// reply task); the task queue is the window's own UiTaskQueue, drained after
// each message as the UI loop drains it on each wake-up, and the reply script
// is converted to UTF-16 as for ExecuteScript. Only the COM calls are
// missing. "ours" is handlePageMessage on UTF-8 text with tasks run at once:
// the reader and the reply script alone. "simdjson_dom" is a DOM parse with a
// reused parser on padded UTF-8 input (simdjson's fastest DOM use);
// "boost_json" a full parse into a boost::json::value with a reused stream
// parser. Both get their depth limit raised so that D is parsed, not
// rejected; every input is checked to be accepted by all of them before
// anything is timed.
// Reference points for the text conversions, on L: "convert/utf16_to_utf8"
// (the conversion of a text of known length), "convert/utf16_to_utf8_nul"
// (from the NUL-terminated form, as the host converts a message: a short
// one's end is found while converting, a long one is measured first),
// "convert/utf8_to_utf16" (as a reply
// script is converted) and "memcpy", a copy of the bytes the host is handed
// for L, its UTF-16 form, into a buffer of their size.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "page/page_bridge.h"
#include "page/rpc_request.h"
#include "window/ui_task_queue.h"

namespace {

constexpr std::size_t kDepthRoom = 20000;

// SplitMix64: the same inputs on every run and every system.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

const char* const kWords[] = {"hello", "there", "chat", "message", "ok",
                              "see",   "you",   "soon", "photo",   "link"};
const char* const kCyrillic[] = {
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xD0\xBC\xD0\xB8\xD1\x80",
    "\xD0\xB4\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9",
    "\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C",
    // One word, written in two pieces to fit the line.
    ("\xD1\x81\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0"
     "\xB5\xD0\xBD\xD0\xB8\xD0\xB5")};
const char* const kMethods[] = {"sendMessage", "getChats",   "markRead",
                                "typing",      "uploadFile", "getProfile"};

// A JSON string of a few words, sometimes Cyrillic, sometimes with escapes.
std::string text(Random& random, std::size_t words) {
  std::string s = "\"";
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    switch (random.below(8)) {
      case 0:
        s += "\\\"quoted\\\"";
        break;
      case 1:
        s += "line\\nbreak";
        break;
      case 2:
        s += "\\u00e9t\\u00e9";
        break;
      case 3:
      case 4:
        s += kCyrillic[random.below(std::size(kCyrillic))];
        break;
      default:
        s += kWords[random.below(std::size(kWords))];
    }
  }
  return s + "\"";
}

std::string number(Random& random) {
  std::string n;
  switch (random.below(3)) {
    case 0:
      n += std::to_string(random.below(100000));
      break;
    case 1:
      n += '-';
      n += std::to_string(random.below(1000));
      n += '.';
      n += std::to_string(random.below(1000));
      break;
    default:
      n += std::to_string(random.below(10));
      n += '.';
      n += std::to_string(random.below(100000));
      n += 'e';
      n += std::to_string(static_cast<int>(random.below(40)) - 20);
  }
  return n;
}

// Every draw is its own statement: the order in which the operands of one
// expression are evaluated is unspecified, and the inputs must not depend on
// the compiler.
std::string smallMessage(Random& random) {
  for (;;) {
    std::string m = "{\"id\":";
    m += std::to_string(random.below(1000000));
    m += ",\"method\":\"";
    m += kMethods[random.below(std::size(kMethods))];
    m += "\",\"params\":[\"chat-";
    m += std::to_string(random.below(1000));
    m += "\",";
    const std::size_t words = 1 + random.below(6);
    m += text(random, words);
    if (random.below(2) == 0) {
      m += ",{\"x\":";
      m += std::to_string(random.below(100));
      m += ",\"silent\":";
      m += random.below(2) ? "true" : "false";
      m += '}';
    }
    if (random.below(3) == 0) {
      m += ',';
      m += number(random);
    }
    m += "]}";
    if (m.size() >= 60 && m.size() <= 200) return m;
  }
}

std::vector<std::string> makeS() {
  Random random(1);
  std::vector<std::string> messages;
  for (int i = 0; i < 10000; ++i) messages.push_back(smallMessage(random));
  return messages;
}

std::string makeL() {
  Random random(2);
  std::string m = "{\"id\":42,\"method\":\"importHistory\",\"params\":[";
  for (int i = 0; i < 50000; ++i) {
    if (i > 0) m += ',';
    switch (random.below(6)) {
      case 0:
      case 1:
        m += number(random);
        break;
      case 2:
      case 3: {
        const std::size_t words = 1 + random.below(5);
        m += text(random, words);
        break;
      }
      case 4: {
        m += "{\"from\":";
        m += std::to_string(random.below(10000));
        m += ",\"text\":";
        const std::size_t words = 1 + random.below(3);
        m += text(random, words);
        m += ",\"read\":";
        m += random.below(2) ? "true" : "false";
        m += '}';
        break;
      }
      default:
        m += random.below(2) ? "null" : "[1,2,3]";
    }
  }
  m += "]}";
  return m;
}

std::string makeD() {
  // Level 1 is the object, level 2 the params array, then 9998 more arrays.
  std::string m = "{\"id\":1,\"method\":\"deep\",\"params\":[";
  m.append(9998, '[');
  m += '1';
  m.append(9998, ']');
  m += "]}";
  return m;
}

struct Inputs {
  std::vector<std::string> S = makeS();
  std::vector<std::string> L = {makeL()};
  std::vector<std::string> D = {makeD()};
};

const Inputs& inputs() {
  static const Inputs all;
  return all;
}

// Runs each task at once; evalScript keeps only the lengths.
class CountingWindow : public kolvera::PageBridgeWindow {
 public:
  void postTask(std::function<void()> task) override { task(); }
  void evalScript(std::string_view script) override {
    scriptBytes += script.size();
    ++scripts;
  }
  std::size_t scriptBytes = 0;
  std::size_t scripts = 0;
};

void runOurs(benchmark::State& state, const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    kolvera::RpcReadResult r = kolvera::readRpcRequest(t);
    if (!r.request) {
      state.SkipWithError(("ours rejects the input: " + r.error).c_str());
      return;
    }
  }
  CountingWindow window;
  for (auto _ : state) {
    for (const std::string& t : texts) kolvera::handlePageMessage(window, t);
    benchmark::DoNotOptimize(window.scriptBytes);
  }
  if (window.scripts != texts.size() * state.iterations()) {
    state.SkipWithError("not every message got its reply");
  }
}

// What the program's window gives the bridge: posted tasks go to its task
// queue, whose wake-up (a posted thread message in the program) is only
// counted, and a script is converted to NUL-terminated UTF-16, as
// ExecuteScript takes it, into storage kept from one script to the next, as
// the program's web view host does.
class HostPathWindow final : public kolvera::PageBridgeWindow {
 public:
  void postTask(std::function<void()> task) override {
    tasks_.postTask(std::move(task));
  }
  void evalScript(std::string_view script) override {
    if (wide_.size() <= script.size()) wide_.resize(script.size() + 1);
    const std::optional<std::size_t> length =
        kolvera::utf8ToUtf16(script, wide_.data());
    if (!length) return;
    wide_[*length] = u'\0';
    benchmark::DoNotOptimize(wide_.c_str());
    scriptUnits += *length;
    ++scripts;
    if (wide_.capacity() > 64 * 1024) std::u16string().swap(wide_);
  }
  // What the UI loop does on each wake-up.
  void runQueuedTasks() { tasks_.runQueuedTasks(); }

  std::size_t wakeUps = 0;
  std::size_t scriptUnits = 0;
  std::size_t scripts = 0;

 private:
  kolvera::UiTaskQueue tasks_{[this] { ++wakeUps; }};
  std::u16string wide_;
};

std::vector<std::u16string> toUtf16(const std::vector<std::string>& texts) {
  std::vector<std::u16string> wide;
  for (const std::string& t : texts) {
    wide.push_back(kolvera::utf8ToUtf16(t).value());
  }
  return wide;
}

void runHostPath(benchmark::State& state,
                 const std::vector<std::string>& texts) {
  const std::vector<std::u16string> messages = toUtf16(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (kolvera::utf16ToUtf8(messages[i].c_str()) != texts[i]) {
      state.SkipWithError("the UTF-16 form does not convert back");
      return;
    }
  }
  HostPathWindow window;
  std::string storage;  // the window's storage for converted messages
  // Held as the host holds the window's handler.
  const std::function<void(const char16_t*)> onPageMessage =
      [&window, &storage](const char16_t* text) {
        kolvera::handlePageMessage(window, text, storage);
      };
  for (auto _ : state) {
    for (const std::u16string& m : messages) {
      onPageMessage(m.c_str());
      window.runQueuedTasks();
    }
    benchmark::DoNotOptimize(window.scriptUnits);
  }
  if (window.scripts != texts.size() * state.iterations() ||
      window.wakeUps != window.scripts) {
    state.SkipWithError("not every message got its reply");
  }
}

void runSimdjson(benchmark::State& state,
                 const std::vector<std::string>& texts) {
  std::vector<simdjson::padded_string> padded;
  std::size_t largest = 0;
  for (const std::string& t : texts) {
    padded.emplace_back(t);
    largest = std::max(largest, t.size());
  }
  simdjson::dom::parser parser;
  if (parser.allocate(largest, kDepthRoom) != simdjson::SUCCESS) {
    state.SkipWithError("simdjson cannot allocate");
    return;
  }
  for (const auto& p : padded) {
    auto error = parser.parse(p).error();
    if (error != simdjson::SUCCESS) {
      state.SkipWithError((std::string("simdjson rejects the input: ") +
                           simdjson::error_message(error))
                              .c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const auto& p : padded) {
      auto result = parser.parse(p);
      benchmark::DoNotOptimize(result);
    }
  }
}

void runBoost(benchmark::State& state, const std::vector<std::string>& texts) {
  boost::json::parse_options options;
  options.max_depth = kDepthRoom;
  boost::json::stream_parser parser({}, options);
  auto parse = [&](const std::string& t) {
    boost::json::error_code ec;
    parser.reset();
    parser.write(t.data(), t.size(), ec);
    if (!ec) parser.finish(ec);
    if (ec) return false;
    boost::json::value v = parser.release();
    benchmark::DoNotOptimize(v);
    return true;
  };
  for (const std::string& t : texts) {
    if (!parse(t)) {
      state.SkipWithError("boost_json rejects the input");
      return;
    }
  }
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(parse(t));
  }
}

std::int64_t byteCount(const std::vector<std::string>& texts) {
  std::int64_t bytes = 0;
  for (const std::string& t : texts) {
    bytes += static_cast<std::int64_t>(t.size());
  }
  return bytes;
}

void registerConversions(const std::string& text) {
  const auto bytes = static_cast<std::int64_t>(text.size());
  const std::u16string wide = kolvera::utf8ToUtf16(text).value();
  const auto add = [bytes](const char* name, auto body) {
    benchmark::RegisterBenchmark(name, [body, bytes](benchmark::State& state) {
      body(state);
      state.SetBytesProcessed(state.iterations() * bytes);
    })->Unit(benchmark::kMicrosecond);
  };
  add("convert/utf16_to_utf8/L", [wide](benchmark::State& state) {
    for (auto _ : state) {
      std::string utf8 = kolvera::utf16ToUtf8(std::u16string_view(wide));
      benchmark::DoNotOptimize(utf8.data());
    }
  });
  add("convert/utf16_to_utf8_nul/L", [wide](benchmark::State& state) {
    for (auto _ : state) {
      std::string utf8 = kolvera::utf16ToUtf8(wide.c_str());
      benchmark::DoNotOptimize(utf8.data());
    }
  });
  add("convert/utf8_to_utf16/L", [&text](benchmark::State& state) {
    for (auto _ : state) {
      std::optional<std::u16string> utf16 = kolvera::utf8ToUtf16(text);
      benchmark::DoNotOptimize(utf16->data());
    }
  });
  add("memcpy/L", [wide](benchmark::State& state) {
    std::u16string copy(wide.size(), u'\0');
    for (auto _ : state) {
      benchmark::DoNotOptimize(copy.data());
      std::memcpy(copy.data(), wide.data(), wide.size() * sizeof(char16_t));
      benchmark::ClobberMemory();
    }
  });
}

void registerAll() {
  const Inputs& in = inputs();
  const std::pair<const char*, const std::vector<std::string>*> sets[] = {
      {"S", &in.S}, {"L", &in.L}, {"D", &in.D}};
  using Run = void (*)(benchmark::State&, const std::vector<std::string>&);
  const std::pair<const char*, Run> readers[] = {{"host_path", runHostPath},
                                                 {"ours", runOurs},
                                                 {"simdjson_dom", runSimdjson},
                                                 {"boost_json", runBoost}};
  for (const auto& [input, texts] : sets) {
    const std::int64_t bytes = byteCount(*texts);
    for (const auto& [reader, run] : readers) {
      benchmark::RegisterBenchmark(
          (std::string(reader) + "/" + input).c_str(),
          [run = run, texts = texts, bytes](benchmark::State& state) {
            run(state, *texts);
            state.SetBytesProcessed(state.iterations() * bytes);
          })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  registerConversions(in.L[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const Inputs& in = inputs();
  std::size_t sBytes = 0;
  for (const std::string& t : in.S) sBytes += t.size();
  std::fprintf(stderr,
               "inputs: S %zu messages, %zu bytes; L %zu bytes; D %zu bytes\n",
               in.S.size(), sBytes, in.L[0].size(), in.D[0].size());
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
