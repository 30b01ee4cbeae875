/*
 * Picks the WebView2 Runtime to start, reaching the system only through the callbacks in
 * RuntimeEnvironment. discoverRuntime first settles the browser folder and the user data folder,
 * where an environment variable or policy replaces what the request asked for. A browser folder
 * leads straight to a fixed-folder plan; without one, the updater's entries are searched channel
 * by channel. Both routes end in Search::planFor, which checks that the client library exists
 * before a plan is returned. The first failure met at any step is the result, so later sources are
 * not consulted.
 */
#include "webview/runtime_discovery.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace kolvera {
namespace {

// The loader's documented names.
constexpr std::string_view browserFolderVariable =
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr std::string_view userDataFolderVariable = "WEBVIEW2_USER_DATA_FOLDER";
constexpr std::string_view channelPreferenceVariable =
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
// Ends in a backslash because the policy's name is appended directly to form the subkey.
constexpr std::string_view policyKey =
    "Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr std::string_view browserFolderPolicy = "BrowserExecutableFolder";
constexpr std::string_view userDataFolderPolicy = "UserDataFolder";
constexpr std::string_view channelPreferencePolicy = "ReleaseChannelPreference";
constexpr std::string_view anyApp = "*";
constexpr std::string_view clientsKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr std::string_view versionValue = "pv";
// Lower case with backslashes, since it is searched for in the output of lowerCaseBackslashed. The
// separators at both ends make it match whole path elements, so "\edgewebview\application\" does
// not match.
constexpr std::string_view edgeBrowserFolder = "\\edge\\application\\";

// Per-machine installs of a 64-bit Windows live in Program Files (x86)
// whatever the runtime's architecture.
constexpr std::string_view programFilesX86Variable = "ProgramFiles(x86)";
constexpr std::string_view programFilesX86Default = "C:\\Program Files (x86)";
constexpr std::string_view localAppDataVariable = "LOCALAPPDATA";

constexpr std::array<RegistryRoot, 2> policyRoots{RegistryRoot::localMachine,
                                                  RegistryRoot::currentUser};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Strips every trailing separator first, so "C:\" and "C:" both give "C:\x" for "x". An empty
// folder gives "\x", a path from the drive's root.
std::string joinPath(std::string_view folder, std::string_view relative) {
  while (!folder.empty() && isSeparator(folder.back())) {
    folder.remove_suffix(1);
  }
  std::string path(folder);
  path += '\\';
  path += relative;
  return path;
}

// Absolute: a drive letter, a UNC path or a path from the drive's root.
bool isAbsolutePath(std::string_view path) {
  if (!path.empty() && isSeparator(path.front())) return true;
  // The cast matters: std::isalpha is undefined for negative values, which UTF-8 bytes above 0x7F
  // can be where char is signed.
  return path.size() >= 2 &&
         std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// For comparison only: callers keep the original text for paths and messages. It works byte by
// byte, so in the default C locale only ASCII letters change case.
std::string lowerCaseBackslashed(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Gives, for example, "... unreadable: HKLM\Software\Policies\...\UserDataFolder\Kolvera.exe".
// Both machine roots print as HKLM, so the text does not tell which registry view was read.
std::string unreadableReason(RegistryRoot root, std::string_view subkey,
                             std::string_view valueName) {
  std::string reason = "WebView2 Runtime registry value unreadable: ";
  reason += registryRootName(root);
  reason += '\\';
  reason += subkey;
  reason += '\\';
  reason += valueName;
  return reason;
}

// A setting found in the environment or the policies: nothing, a text, or
// the failure of an unreadable policy value.
using Setting = std::variant<std::monostate, std::string, RuntimeFailure>;

// Keeps only a reference, so the environment must outlive the Search. A callback that was not
// supplied acts as if nothing were found: variable not set, value absent, file missing.
class Search {
 public:
  explicit Search(const RuntimeEnvironment& environment)
      : environment_(environment) {}

  std::optional<std::string> variable(std::string_view name) const {
    if (!environment_.getEnv) return std::nullopt;
    std::optional<std::string> value = environment_.getEnv(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  RegistryValue registry(RegistryRoot root, std::string_view subkey,
                         std::string_view valueName) const {
    if (!environment_.readRegistryString) return RegistryAbsent{};
    return environment_.readRegistryString(root, subkey, valueName);
  }

  bool fileExists(std::string_view path) const {
    return environment_.fileExists && environment_.fileExists(path);
  }

  // The environment variable first; only when it is not set the policy,
  // under HKLM and then HKCU, by the app's id, then its file name, then
  // (where the policy allows it) for all apps. An empty value counts as
  // not set.
  Setting setting(std::string_view variableName, std::string_view policy,
                  bool allowAnyApp) const {
    // A variable that is set ends the lookup before any registry read, so an unreadable policy
    // value can only cause a failure when the variable is not set.
    if (auto value = variable(variableName)) return std::move(*value);
    std::vector<std::string_view> valueNames;
    // Empty names are left out because an empty value name would read the key's default value
    // instead of an entry for this app.
    if (!environment_.appUserModelId.empty()) {
      valueNames.push_back(environment_.appUserModelId);
    }
    if (!environment_.exeFileName.empty()) {
      valueNames.push_back(environment_.exeFileName);
    }
    if (allowAnyApp) valueNames.push_back(anyApp);
    std::string subkey(policyKey);
    subkey += policy;
    // The root is the outer loop, so a value for all apps under HKLM wins over one for this app's
    // id under HKCU.
    for (RegistryRoot root : policyRoots) {
      for (std::string_view valueName : valueNames) {
        RegistryValue read = registry(root, subkey, valueName);
        // An unreadable value stops the search rather than being skipped; otherwise a setting of
        // lower rank would silently take the place of a policy that is present.
        if (std::holds_alternative<RegistryUnreadable>(read)) {
          return RuntimeFailure{RuntimeFailure::Kind::unusable,
                                unreadableReason(root, subkey, valueName)};
        }
        if (auto* text = std::get_if<std::string>(&read);
            text && !text->empty()) {
          return std::move(*text);
        }
      }
    }
    return std::monostate{};
  }

  // Shared last step of both routes. For the folder "C:\rt" it looks for
  // "C:\rt\EBWebView\x64\EmbeddedBrowserWebView.dll"; a missing file is a failure, not a reason to
  // try another runtime.
  RuntimeDiscovery planFor(std::string versionFolder, RuntimeType type,
                           std::string userDataFolder) const {
    std::string library =
        joinPath(versionFolder, runtime_assumptions::clientLibrary);
    if (!fileExists(library)) {
      return RuntimeFailure{
          RuntimeFailure::Kind::unusable,
          "WebView2 Runtime client library missing: " + library};
    }
    return RuntimePlan{std::move(library), type, std::move(userDataFolder),
                       std::move(versionFolder)};
  }

  // The version folder of `channel` installed under `root`: nothing when
  // the channel is not installed there.
  std::variant<std::monostate, std::string, RuntimeFailure> installedFolder(
      const runtime_assumptions::Channel& channel, RegistryRoot root) const {
    std::string clients(clientsKey);
    clients += channel.clientGuid;
    RegistryValue version = registry(root, clients, versionValue);
    if (std::holds_alternative<RegistryUnreadable>(version)) {
      return RuntimeFailure{RuntimeFailure::Kind::unusable,
                            unreadableReason(root, clients, versionValue)};
    }
    const auto* pv = std::get_if<std::string>(&version);
    if (!pv || !isInstalledRuntimeVersion(*pv)) return std::monostate{};

    std::string state(runtime_assumptions::clientStateKey);
    state += channel.clientGuid;
    RegistryValue folder =
        registry(root, state, runtime_assumptions::versionFolderValue);
    if (std::holds_alternative<RegistryUnreadable>(folder)) {
      return RuntimeFailure{
          RuntimeFailure::Kind::unusable,
          unreadableReason(root, state,
                           runtime_assumptions::versionFolderValue)};
    }
    // A recorded folder is used as it stands, without comparing it with the version read above.
    // Only when it is absent or empty is the path built from the base folder below.
    if (auto* text = std::get_if<std::string>(&folder);
        text && !text->empty()) {
      return std::move(*text);
    }

    std::optional<std::string> base;
    if (root == RegistryRoot::localMachine32) {
      base = variable(programFilesX86Variable)
                 .value_or(std::string(programFilesX86Default));
    } else {
      base = variable(localAppDataVariable);
      // Unlike Program Files (x86), the per-user folder has no fixed default to fall back on, so
      // the search cannot go on without the variable.
      if (!base) {
        return RuntimeFailure{RuntimeFailure::Kind::unusable,
                              "WebView2 Runtime folder unknown: " +
                                  std::string(localAppDataVariable) +
                                  " is not set"};
      }
    }
    return joinPath(joinPath(*base, channel.applicationFolder), *pv);
  }

  // A relative folder is taken from the executable's folder, not from the current directory, so
  // the result does not depend on where the program was started.
  std::string absoluteFolder(std::string_view folder) const {
    if (isAbsolutePath(folder)) return std::string(folder);
    return joinPath(environment_.exeFolder, folder);
  }

  std::string defaultUserDataFolder() const {
    // "Kolvera.exe" in "C:\apps" gives "C:\apps\Kolvera.exe.WebView2"; the extension stays in the
    // name.
    return joinPath(environment_.exeFolder,
                    environment_.exeFileName + ".WebView2");
  }

 private:
  const RuntimeEnvironment& environment_;
};

}  // namespace

std::string_view registryRootName(RegistryRoot root) {
  return root == RegistryRoot::currentUser ? "HKCU" : "HKLM";
}

// Scans once without converting the numbers, so long parts cannot overflow. partHasDigit rejects
// empty parts: "1..2" fails at the second dot and "1.2." at the final return. The number of parts
// is not limited.
bool isInstalledRuntimeVersion(std::string_view version) {
  if (version.empty()) return false;
  bool anyNonZero = false;
  bool partHasDigit = false;
  for (char c : version) {
    if (c == '.') {
      if (!partHasDigit) return false;
      partHasDigit = false;
    } else if (c >= '0' && c <= '9') {
      partHasDigit = true;
      anyNonZero = anyNonZero || c != '0';
    } else {
      return false;
    }
  }
  return partHasDigit && anyNonZero;
}

RuntimeDiscovery discoverRuntime(const RuntimeEnvironment& environment,
                                 const RuntimeRequest& request) {
  const Search search(environment);

  // The request's folder is only the starting value; a variable or policy found next replaces it.
  std::string browserFolder = request.browserExecutableFolder;
  Setting folderSetting =
      search.setting(browserFolderVariable, browserFolderPolicy, true);
  if (auto* failure = std::get_if<RuntimeFailure>(&folderSetting)) {
    return std::move(*failure);
  }
  if (auto* text = std::get_if<std::string>(&folderSetting)) {
    browserFolder = std::move(*text);
  }

  // The newer documentation rules out a user data folder for all apps.
  std::string userDataFolder = request.userDataFolder;
  Setting dataSetting =
      search.setting(userDataFolderVariable, userDataFolderPolicy, false);
  if (auto* failure = std::get_if<RuntimeFailure>(&dataSetting)) {
    return std::move(*failure);
  }
  if (auto* text = std::get_if<std::string>(&dataSetting)) {
    userDataFolder = std::move(*text);
  }
  // Filled in after the overrides, so the default applies only when the request, the variable and
  // the policy all give nothing.
  if (userDataFolder.empty()) {
    userDataFolder = search.defaultUserDataFolder();
  }

  // A given folder rules out the channel search entirely: if it holds no runtime the result is a
  // failure, not the installed runtime.
  if (!browserFolder.empty()) {
    std::string folder = search.absoluteFolder(browserFolder);
    // The added backslash lets a folder that ends in "\Edge\Application" match as well as a
    // version folder below it. Forward slashes and capitals match too, since the text is
    // normalised first.
    if (lowerCaseBackslashed(folder + '\\').find(edgeBrowserFolder) !=
        std::string::npos) {
      return RuntimeFailure{
          RuntimeFailure::Kind::notSupported,
          "WebView2 Runtime folder is the Edge browser's: " + folder};
    }
    return search.planFor(std::move(folder), RuntimeType::fixedFolder,
                          std::move(userDataFolder));
  }

  Setting preference =
      search.setting(channelPreferenceVariable, channelPreferencePolicy, true);
  if (auto* failure = std::get_if<RuntimeFailure>(&preference)) {
    return std::move(*failure);
  }
  const auto* preferenceText = std::get_if<std::string>(&preference);
  // Only the exact text "1" reverses the order; any other value, such as "0", leaves the default.
  const bool reversed = preferenceText && *preferenceText == "1";

  // A copy, because the shared channel table is constant and std::reverse works in place.
  std::array<runtime_assumptions::Channel, 4> order =
      runtime_assumptions::channels;
  if (reversed) std::reverse(order.begin(), order.end());

  for (const auto& channel : order) {
    // Both roots are tried before the next channel, so in the default order a per-user "WebView2
    // Runtime" wins over a per-machine "Beta".
    for (RegistryRoot root :
         {RegistryRoot::localMachine32, RegistryRoot::currentUser}) {
      auto found = search.installedFolder(channel, root);
      // A damaged entry ends the search even if a later channel is installed, so that the reason
      // reaches the log.
      if (auto* failure = std::get_if<RuntimeFailure>(&found)) {
        return std::move(*failure);
      }
      if (auto* folder = std::get_if<std::string>(&found)) {
        return search.planFor(std::move(*folder), RuntimeType::installed,
                              std::move(userDataFolder));
      }
    }
  }
  return RuntimeFailure{RuntimeFailure::Kind::notInstalled,
                        "WebView2 Runtime not found"};
}

}  // namespace kolvera
