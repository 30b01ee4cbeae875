// What the user is told when Kolvera has to end: which plain sentence a
// failure gets and the text of the box, decided here, portably; the Windows
// host only shows it. The texts are Russian, as the start-up error box is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile_folder.h"

namespace kolvera {

// The kinds of fatal failure the user is told apart, each with its own
// sentence.
enum class FatalKind {
  profileNotWritable,  // rights, or a file where the folder should be
  diskFull,
  profileInUse,     // another program uses the profile with other options
  blockedByPolicy,  // an administrator's policy blocks the browser control
  runtimeFailed,    // anything else: the runtime could not be started
};

// The kind of a creation (environment or controller) that failed with
// `code`.
FatalKind fatalKindOf(std::uint32_t code);

// The box shown before a fatal end: what failed (`kind`) and what the user
// can do (naming the profile folder where it matters, and the setting that
// chose it when one did), the code as eight lower-case hex digits, and the
// log file's path when one is written (`logFile` empty: the line is left
// out).
std::string fatalFailureText(FatalKind kind, std::uint32_t code,
                             const ProfileFolderInEffect& profileFolder,
                             std::optional<std::string_view> logFile);

// The box shown when the browser control keeps stopping and Kolvera gives
// up: start again, and if it goes on, reinstall the runtime from its link.
std::string browserKeepsStoppingText(std::optional<std::string_view> logFile);

}  // namespace kolvera
