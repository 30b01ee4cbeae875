#include "core/profile_folder.h"

#include <vector>

namespace kolvera {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits off the part of the path that ".." never climbs above:
//   \\server\share   of a UNC path,
//   C:\              of a drive path,
//   \                of a path rooted on the current drive,
//   C:               of a drive-relative path (not a root to stop at).
// `rest` is what follows it.
struct Root {
  std::string prefix;
  bool absolute = false;
  std::string_view rest;
};

Root splitRoot(std::string_view path) {
  Root root;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // UNC: the server and share names form the root, whatever they are.
    std::size_t pos = 2;
    root.prefix = "\\\\";
    for (int part = 0; part < 2; ++part) {
      while (pos < path.size() && isSeparator(path[pos])) ++pos;
      const std::size_t start = pos;
      while (pos < path.size() && !isSeparator(path[pos])) ++pos;
      if (pos == start) break;
      if (part == 1) root.prefix += '\\';
      root.prefix.append(path.substr(start, pos - start));
    }
    root.absolute = true;
    root.rest = path.substr(pos);
    return root;
  }
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') {
    root.prefix.assign(path.substr(0, 2));
    path.remove_prefix(2);
    if (!path.empty() && isSeparator(path[0])) {
      root.prefix += '\\';
      root.absolute = true;
    }
    root.rest = path;
    return root;
  }
  if (!path.empty() && isSeparator(path[0])) {
    root.prefix = "\\";
    root.absolute = true;
  }
  root.rest = path;
  return root;
}

}  // namespace

std::string lastPathElement(std::string_view path) {
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return std::string(path.substr(start));
}

bool isFullWindowsPath(std::string_view path) {
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    return true;
  }
  const bool driveLetter =
      path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                           (path[0] >= 'a' && path[0] <= 'z'));
  return driveLetter && path[1] == ':' && isSeparator(path[2]);
}

std::string cleanWindowsPath(std::string_view path) {
  if (path.empty()) return {};
  const Root root = splitRoot(path);

  std::vector<std::string_view> elements;
  std::string_view rest = root.rest;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!root.absolute) {
        // A relative path may lead outside its starting folder; only a
        // rooted path has a top to stop at.
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  if (root.prefix.empty() && elements.empty()) return ".";
  std::string out = root.prefix;
  const bool needsSeparator = root.prefix.size() > 2 && root.prefix[0] == '\\';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0 || needsSeparator) out += '\\';
    out.append(elements[i]);
  }
  return out;
}

std::string defaultUserDataFolder(std::string_view modulePath,
                                  std::string_view appData) {
  const std::string name = lastPathElement(modulePath);
  if (appData.empty()) return name;
  std::string joined(appData);
  joined += '\\';
  joined += name;
  return cleanWindowsPath(joined);
}

}  // namespace kolvera
