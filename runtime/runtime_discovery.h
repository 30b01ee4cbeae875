// Finding the installed WebView2 Runtime when no WebView2Loader library is
// available: the decision the platform's loader makes, taken from an
// abstract view of the process environment so that it builds and is tested
// on any system. Paths are Windows paths in UTF-8.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/profile_folder.h"

namespace kolvera {

// The registry roots the search reads. The updater's entries are read
// through the 32-bit registry view, where it writes them; the policies
// through the process's own view.
enum class RegistryRoot { localMachine, localMachine32, currentUser32 };

// "HKLM" or "HKCU", for log lines and tests.
std::string_view registryRootName(RegistryRoot root);

// Everything the search needs to know about the process and the machine.
struct RuntimeEnvironment {
  // The value of an environment variable; nothing when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> getEnv;
  // A REG_SZ value under `subkey` of `root`; nothing when the key or the
  // value is missing or the value is not a REG_SZ.
  std::function<std::optional<std::string>(
      RegistryRoot root, std::string_view subkey, std::string_view valueName)>
      readRegistryString;
  // Whether a file (not a folder) exists at `path`.
  std::function<bool(std::string_view path)> fileExists;
  // The folder of the executable, without a trailing separator.
  std::string exeFolder;
  // The executable's file name with its extension, e.g. "Kolvera.exe".
  std::string exeFileName;
  // The process's current folder, absolute: the base of a relative version
  // folder in the registry, which the loader's own file calls would take
  // from there.
  std::string currentFolder;
  // Whether the process runs elevated. An elevated process ignores every
  // override a standard user can write (the WEBVIEW2_* variables and the
  // policies under HKCU) and keeps the HKLM policies: otherwise a standard
  // user could make it load a library from a folder of the user's choice.
  // True unless the caller knows better, since an unknown token must be
  // treated as elevated.
  bool elevated = true;
};

// What the caller asked for, in the shape of the loader's entry. Nothing
// stands for a null pointer.
struct RuntimeRequest {
  std::optional<std::string> browserExecutableFolder;
  std::optional<std::string> userDataFolder;
};

// The runtime kinds the client library's entry distinguishes.
enum class RuntimeType : int { installed = 0, browserExecutableFolder = 1 };

struct RuntimePlan {
  // Absolute path of the runtime's client library.
  std::string clientLibraryPath;
  RuntimeType runtimeType = RuntimeType::installed;
  // The user data folder to hand to the runtime, after the overrides;
  // nothing for a null pointer.
  std::optional<std::string> userDataFolder;
};

struct RuntimeFailure {
  enum class Kind {
    // No runtime is installed: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
    // worth no log line of its own.
    notInstalled,
    // A browser executable folder was given that holds no client library:
    // the same HRESULT, with a log line naming the missing file, since the
    // installed runtimes are then not searched.
    folderWithoutRuntime,
  };
  Kind kind = Kind::notInstalled;
  // What was missing, as a log line's message.
  std::string reason;
};

using RuntimeDiscovery = std::variant<RuntimePlan, RuntimeFailure>;

// How installed runtimes are registered and started, as the platform's
// loader was seen to do it (Microsoft documents only shipping the loader).
namespace runtime_layout {

// A release channel of the runtime as the updater registers it.
struct Channel {
  std::string_view name;
  std::string_view clientGuid;
  // Its number in WEBVIEW2_RELEASE_CHANNELS.
  int number;
};

// The channels in the default search order; the internal one comes last.
inline constexpr std::array<Channel, 5> channels{{
    {"WebView2 Runtime", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0},
    {"Beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", 1},
    {"Dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", 2},
    {"Canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}", 3},
    {"internal", "{BE59E8FD-089A-411B-A3B0-051D9E417818}", 4},
}};

// The updater's per-install state key; its REG_SZ value
// `versionFolderValue` is the full path of the runtime's version folder.
inline constexpr std::string_view clientStateKey =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\";
inline constexpr std::string_view versionFolderValue = "EBWebView";

// The client library of a 64-bit host, relative to the version folder.
inline constexpr std::string_view clientLibrary =
    "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The client library's environment-creation export. Its parameters, in
// order: a one-byte bool that is true, the runtime type as an int, the user
// data folder, the environment options (may be null) and the completed
// handler; STDMETHODCALLTYPE, returns an HRESULT and reports the environment
// through the handler like the loader's entry.
inline constexpr std::string_view createEnvironmentExport =
    "CreateWebViewEnvironmentWithOptionsInternal";

// Exported by a client library that keeps itself loaded while its objects
// live: the loader lets go of its own reference right after the hand-over.
inline constexpr std::string_view canUnloadExport = "DllCanUnloadNow";

// The oldest runtime version the loader starts.
inline constexpr std::array<unsigned, 4> minimumVersion{86, 0, 616, 0};

}  // namespace runtime_layout

// Decides which runtime to start and how, as the platform's loader does:
// the browser executable folder (argument, environment variable, policy)
// without fall-back; otherwise the updater's ClientState entries channel by
// channel, per machine before per user, the first version folder whose name
// is a recent enough version and that holds the client library. For an
// elevated process, as the runtime itself does since it closed that gap,
// no variable and no HKCU policy is read (per-user installs still count).
// Never throws.
RuntimeDiscovery discoverRuntime(const RuntimeEnvironment& environment,
                                 const RuntimeRequest& request);

// The profile folder the runtime gets when the program asks for
// `ownFolder`: WEBVIEW2_USER_DATA_FOLDER, else the UserDataFolder policy
// (HKLM, then HKCU; the value named after the executable only), else
// `ownFolder`, with no variable and no HKCU policy read when elevated, as
// discoverRuntime passes it on. Microsoft's loader honours the same
// settings, so this holds on either route to the runtime.
ProfileFolderInEffect profileFolderInEffect(
    const RuntimeEnvironment& environment, std::string_view ownFolder);

// Whether the last element of `versionFolder` names a runtime version the
// loader starts: dot-separated decimal numbers, compared part by part (a
// missing part counts as 0), at least runtime_layout::minimumVersion.
bool isStartableRuntimeFolder(std::string_view versionFolder);

}  // namespace kolvera
