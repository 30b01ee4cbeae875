// Where the browser profile lives when no folder is given.
#pragma once

#include <string>
#include <string_view>

namespace kolvera {

// The last element of a Windows path: the text after the last backslash or
// slash, trailing separators ignored.
std::string lastPathElement(std::string_view path);

// Cleans a Windows path: slashes become backslashes, repeated separators
// collapse, "." and ".." elements are resolved, and a trailing separator is
// dropped. ".." never climbs above the root of a rooted path ("C:\", "\", or
// the "\\server\share" of a UNC path, whose leading "\\" is kept); leading
// ".." elements of a relative path are kept. A non-empty relative path that
// resolves to nothing gives "."; an empty path gives an empty text.
std::string cleanWindowsPath(std::string_view path);

// The default profile folder: the executable's file name (with extension;
// the last element of `modulePath`) inside `appData`, joined with one
// backslash and cleaned; the bare name (a relative path) when `appData` is
// empty.
std::string defaultUserDataFolder(std::string_view modulePath,
                                  std::string_view appData);

}  // namespace kolvera
