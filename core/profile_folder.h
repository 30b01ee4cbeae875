// Where the browser profile lives when no folder is given, and which
// folder the runtime uses in the end.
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

// Whether `path` names the same place from any current folder and drive:
// "X:\..." (or "X:/...") and "\\server\share\...".
bool isFullWindowsPath(std::string_view path);

// The default profile folder: the executable's file name (with extension;
// the last element of `modulePath`) inside `appData`, joined with one
// backslash and cleaned; the bare name (a relative path) when `appData` is
// empty.
std::string defaultUserDataFolder(std::string_view modulePath,
                                  std::string_view appData);

// The folder the runtime keeps the profile in, as a box can name it.
struct ProfileFolderInEffect {
  // The program's own folder, or the override's value as written.
  std::string folder;
  // Empty when the program's own folder is used; otherwise the setting that
  // replaced it: the variable's name, or the policy's key and value name.
  std::string overriddenBy;
  // False when `folder` is an override's relative path: the runtime makes
  // it absolute from a folder of its own choosing, which Kolvera cannot
  // know, so the box can only name the setting and its value.
  bool known = true;
  friend bool operator==(const ProfileFolderInEffect&,
                         const ProfileFolderInEffect&) = default;
};

}  // namespace kolvera
