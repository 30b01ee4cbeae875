// Finding the installed WebView2 Runtime when no WebView2Loader library is
// available: the decision the loader would make, taken from an abstract view
// of the process environment so that it builds and is tested on any system.
// Paths are Windows paths in UTF-8.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kolvera {

// The registry roots the search reads. The updater's per-machine entries
// are read through the 32-bit registry view, where it writes them; the
// per-machine policies through the process's own view.
enum class RegistryRoot { localMachine, localMachine32, currentUser };

// "HKLM" or "HKCU", for log lines.
std::string_view registryRootName(RegistryRoot root);

// The outcome of reading one REG_SZ value: absent (no key or no value), a
// text, or present but unreadable (wrong type, access denied, ...).
struct RegistryAbsent {};
struct RegistryUnreadable {};
using RegistryValue =
    std::variant<RegistryAbsent, std::string, RegistryUnreadable>;

// Everything the search needs to know about the process and the machine.
struct RuntimeEnvironment {
  // The value of an environment variable; nothing when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> getEnv;
  // A REG_SZ value under `subkey` of `root`; an empty `valueName` is the
  // key's default value.
  std::function<RegistryValue(RegistryRoot root, std::string_view subkey,
                              std::string_view valueName)>
      readRegistryString;
  // Whether a regular file exists at `path`.
  std::function<bool(std::string_view path)> fileExists;
  // The folder of the executable, without a trailing separator.
  std::string exeFolder;
  // The executable's file name with its extension, e.g. "Kolvera.exe".
  std::string exeFileName;
  // The process's explicit Application User Model ID; empty when it has none.
  std::string appUserModelId;
};

// What the caller asked for, in the shape of the loader's entry.
struct RuntimeRequest {
  // Empty: use the installed runtime.
  std::string browserExecutableFolder;
  // Empty: the default folder beside the executable.
  std::string userDataFolder;
};

// The runtime kinds the client library's entry distinguishes.
enum class RuntimeType : int { installed = 0, fixedFolder = 1 };

struct RuntimePlan {
  // Absolute path of the runtime's client library.
  std::string clientLibraryPath;
  RuntimeType runtimeType = RuntimeType::installed;
  // The user data folder to hand to the runtime, after the overrides.
  std::string userDataFolder;
  // The version folder (the one holding msedgewebview2.exe).
  std::string versionFolder;
};

struct RuntimeFailure {
  enum class Kind {
    // No runtime is installed and none was given: the loader's plain
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), worth no log line of its own.
    notInstalled,
    // A broken install, a folder without the runtime or an unreadable
    // setting: the same HRESULT, with a log line naming what was missing.
    unusable,
    // The folder given is the Edge browser's own, which cannot host a view:
    // the loader's HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED).
    notSupported,
  };
  Kind kind = Kind::notInstalled;
  // What was missing, as a log line's message.
  std::string reason;
};

using RuntimeDiscovery = std::variant<RuntimePlan, RuntimeFailure>;

// What is believed about how an installed runtime is laid out and started,
// beyond the loader's documented rules. None of it could be checked against
// a real runtime: every item is an assumption about the installed runtime,
// kept here so that a correction touches one place.
namespace runtime_assumptions {

// A release channel of the runtime as the updater registers it.
struct Channel {
  std::string_view name;
  // The updater's client id (only the WebView2 Runtime's is documented).
  std::string_view clientGuid;
  // The channel's Application folder, under "Program Files (x86)" per
  // machine and under the local application data per user.
  std::string_view applicationFolder;
};

// The channels in the default search order.
inline constexpr std::array<Channel, 4> channels{{
    {"WebView2 Runtime", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
     "Microsoft\\EdgeWebView\\Application"},
    {"Beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
     "Microsoft\\Edge Beta\\Application"},
    {"Dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
     "Microsoft\\Edge Dev\\Application"},
    {"Canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
     "Microsoft\\Edge SxS\\Application"},
}};

// The updater's per-install state key; its value `versionFolderValue`
// holds the full path of the version folder.
inline constexpr std::string_view clientStateKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
inline constexpr std::string_view versionFolderValue = "EBWebView";

// The client library of a 64-bit host, relative to the version folder.
inline constexpr std::string_view clientLibrary =
    "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The client library's environment-creation export. Its parameters, in
// order: a BOOL that is always TRUE, the runtime type as an int, the user
// data folder, the environment options (may be null) and the completed
// handler; STDMETHODCALLTYPE, returns an HRESULT and reports the
// environment through the handler like the loader's entry.
inline constexpr std::string_view createEnvironmentExport =
    "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace runtime_assumptions

// Decides which runtime to start and how, following the loader's documented
// rules: environment variables first, then the policy values under HKLM and
// then HKCU; then the updater's registry entries for each channel in search
// order, per machine before per user. Never throws.
RuntimeDiscovery discoverRuntime(const RuntimeEnvironment& environment,
                                 const RuntimeRequest& request);

// Whether `version` is an installed version: dot-separated decimal numbers,
// not all zero ("0.0.0.0" and "" mean not installed).
bool isInstalledRuntimeVersion(std::string_view version);

}  // namespace kolvera
