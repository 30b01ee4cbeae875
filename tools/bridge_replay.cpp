// bridge_replay: shows what the host does with page messages, without
// Windows or a browser.
//
// Reads one page message per line from standard input and prints, for each,
// exactly one line on standard output: the reply script the page would get,
// or the log line the program would write. Blank lines are skipped. See
// docs/page-bridge.md for the input forms.
//
//   bridge_replay < messages.txt
//   bridge_replay --script      prints the document script and exits
//
// Exit status: 0 when every line could be read, 1 when some line was
// malformed (it got a "bridge_replay: " line and the rest went on), 2 for a
// wrong command line or an output failure.

#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "page/page_bridge.h"
#include "window/ui_task_queue.h"

namespace {

using kolvera::PageBridgeWindow;
using kolvera::UiTaskQueue;

// Stands in for the browser window: tasks wait in a real UiTaskQueue until
// the message has been handled, as they wait for the UI loop in the program,
// and scripts that would run in the view are printed instead.
class ReplayWindow final : public PageBridgeWindow {
 public:
  void postTask(std::function<void()> task) override {
    queue_.postTask(std::move(task));
  }

  void evalScript(std::string_view script) override {
    std::fwrite(script.data(), 1, script.size(), stdout);
    std::fputc('\n', stdout);
  }

  // What the UI loop does at its next wake-up.
  void runQueuedTasks() { queue_.runQueuedTasks(); }

 private:
  // The wake-up has nothing to do: the queue is drained after every message.
  UiTaskQueue queue_{[] {}};
};

struct LineError {
  std::string message;
};

// The message as the page posted it: UTF-16 code units, or no text at all
// when the page posted something other than a string.
using PageMessage = std::variant<std::u16string, std::monostate>;

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Decodes one UTF-8 sequence starting at text[pos] into UTF-16, advancing
// pos. Rejects what RFC 3629 rejects: overlong forms, surrogates, values
// above U+10FFFF, stray continuation bytes and truncated sequences.
bool appendUtf8Sequence(std::string_view text, size_t& pos,
                        std::u16string& out) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    out.push_back(lead);
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - pos < static_cast<size_t>(length)) return false;
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  if (value >= 0x10000) {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(value));
  }
  pos += length;
  return true;
}

// A JSON string literal filling the whole line (white space around it
// allowed), decoded to UTF-16 code units. Each \uXXXX escape is one code unit
// taken as written, so U+0000 and unpaired surrogates can be expressed; the
// JSON libraries at hand reject or replace those, which is why this decoder
// is our own.
std::variant<std::u16string, LineError> decodeStringLiteral(
    std::string_view line) {
  size_t pos = 0;
  while (pos < line.size() && isJsonSpace(line[pos])) ++pos;
  if (pos == line.size() || line[pos] != '"') {
    return LineError{"expected a JSON string literal"};
  }
  ++pos;
  std::u16string out;
  for (;;) {
    if (pos == line.size()) return LineError{"unterminated string literal"};
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return LineError{"unescaped control character at column " +
                       std::to_string(pos + 1)};
    }
    if (c != '\\') {
      if (!appendUtf8Sequence(line, pos, out)) {
        return LineError{"invalid UTF-8 at column " + std::to_string(pos + 1)};
      }
      continue;
    }
    const size_t escapeColumn = pos + 1;
    if (++pos == line.size()) return LineError{"unterminated string literal"};
    const char e = line[pos++];
    switch (e) {
      case '"':
        out.push_back(u'"');
        break;
      case '\\':
        out.push_back(u'\\');
        break;
      case '/':
        out.push_back(u'/');
        break;
      case 'b':
        out.push_back(u'\b');
        break;
      case 'f':
        out.push_back(u'\f');
        break;
      case 'n':
        out.push_back(u'\n');
        break;
      case 'r':
        out.push_back(u'\r');
        break;
      case 't':
        out.push_back(u'\t');
        break;
      case 'u': {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
          const std::optional<int> digit =
              pos < line.size() ? hexDigit(line[pos]) : std::nullopt;
          if (!digit) {
            return LineError{"\\u escape at column " +
                             std::to_string(escapeColumn) +
                             " needs four hexadecimal digits"};
          }
          unit = static_cast<char16_t>((unit << 4) | *digit);
          ++pos;
        }
        out.push_back(unit);
        break;
      }
      default:
        return LineError{"invalid escape at column " +
                         std::to_string(escapeColumn)};
    }
  }
  while (pos < line.size() && isJsonSpace(line[pos])) ++pos;
  if (pos != line.size()) {
    return LineError{"unexpected text after the string literal at column " +
                     std::to_string(pos + 1)};
  }
  return out;
}

// A line of white space alone, such as the one an editor leaves at the end
// of a file, holds no message.
bool isBlank(std::string_view line) {
  for (const char c : line) {
    if (!isJsonSpace(c)) return false;
  }
  return true;
}

// `line` is not blank.
std::variant<PageMessage, LineError> readLine(std::string_view line) {
  size_t first = 0;
  while (isJsonSpace(line[first])) ++first;
  if (line[first] == '"') {
    auto decoded = decodeStringLiteral(line);
    if (auto* error = std::get_if<LineError>(&decoded)) return *error;
    return PageMessage{std::get<std::u16string>(std::move(decoded))};
  }
  // Any other JSON value stands for a page that posted a non-string. Only
  // its validity matters: the host hands the bridge no text for it.
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = static_cast<std::size_t>(-1);
  boost::json::parse(line, ec, {}, options);
  if (ec) return LineError{"not a JSON value: " + ec.message()};
  return PageMessage{std::monostate{}};
}

int usage() {
  std::fputs(
      "usage: bridge_replay [--script]\n"
      "Reads page messages from standard input, one JSON value a line, and\n"
      "prints for each the reply script or the log line the host produces.\n"
      "--script prints the document script that gives pages\n"
      "window.external.invoke.\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--script") == 0) {
    std::cout << kolvera::pageBridgeScript << '\n' << std::flush;
    return std::cout ? 0 : 2;
  }
  if (argc != 1) return usage();

  // The program's log lines go to standard error; sending them to standard
  // output as well keeps one stream with one line per message, in order.
  // Standard output is flushed before each message so that nothing printed
  // earlier can overtake a log line.
  if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
    std::perror("bridge_replay: dup2");
    return 2;
  }

  std::ios::sync_with_stdio(false);
  ReplayWindow window;
  std::string storage;  // the converted message, kept as the host keeps it
  bool malformed = false;
  std::string line;
  for (unsigned long lineNumber = 1; std::getline(std::cin, line);
       ++lineNumber) {
    if (isBlank(line)) continue;
    auto read = readLine(line);
    if (auto* error = std::get_if<LineError>(&read)) {
      std::printf("bridge_replay: line %lu: %s\n", lineNumber,
                  error->message.c_str());
      malformed = true;
      continue;
    }
    const auto& message = std::get<PageMessage>(read);
    // Exactly what the host does: the NUL-terminated text as WebView2 hands
    // it over, or no text for a non-string.
    const auto* text = std::get_if<std::u16string>(&message);
    std::fflush(stdout);
    kolvera::handlePageMessage(window, text ? text->c_str() : nullptr, storage);
    window.runQueuedTasks();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 2;
  return malformed ? 1 : 0;
}
