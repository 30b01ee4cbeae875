#include "runtime/runtime_discovery.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/profile_folder.h"

namespace kolvera {
namespace {

// The loader's names.
constexpr std::string_view browserFolderVariable =
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr std::string_view userDataFolderVariable = "WEBVIEW2_USER_DATA_FOLDER";
constexpr std::string_view channelPreferenceVariable =
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
constexpr std::string_view searchKindVariable = "WEBVIEW2_CHANNEL_SEARCH_KIND";
constexpr std::string_view releaseChannelsVariable =
    "WEBVIEW2_RELEASE_CHANNELS";
constexpr std::string_view policyKey =
    "Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr std::string_view browserFolderPolicy = "BrowserExecutableFolder";
constexpr std::string_view userDataFolderPolicy = "UserDataFolder";
constexpr std::string_view channelPreferencePolicy = "ReleaseChannelPreference";
constexpr std::string_view searchKindPolicy = "ChannelSearchKind";
constexpr std::string_view releaseChannelsPolicy = "ReleaseChannels";
constexpr std::string_view anyApp = "*";

constexpr std::array<RegistryRoot, 2> policyRoots{RegistryRoot::localMachine,
                                                  RegistryRoot::currentUser32};
constexpr std::array<RegistryRoot, 2> installRoots{RegistryRoot::localMachine32,
                                                   RegistryRoot::currentUser32};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(std::string_view path) {
  return path.size() >= 2 &&
         std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string joinPath(std::string_view folder, std::string_view relative) {
  while (!folder.empty() && isSeparator(folder.back())) {
    folder.remove_suffix(1);
  }
  std::string path(folder);
  path += '\\';
  path += relative;
  return path;
}

bool isUnc(std::string_view path) {
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

// The root (`C:` or `\\server\share`) of the absolute folder `base`.
std::string_view rootOf(std::string_view base) {
  if (hasDrive(base)) return base.substr(0, 2);
  if (isUnc(base)) {
    const std::size_t server = base.find_first_of("\\/", 2);
    if (server == std::string_view::npos) return base;
    return base.substr(0, base.find_first_of("\\/", server + 1));
  }
  return {};
}

// A browser executable folder made absolute as the loader takes it: a full
// path as it is; anything else, even a path from the drive's root,
// continues the executable's folder. A drive-relative path ("C:runtime")
// names no folder the loader can find: nothing. "." and ".." are resolved.
std::optional<std::string> browserFolderPath(std::string_view exeFolder,
                                             std::string_view folder) {
  if (isFullWindowsPath(folder)) return cleanWindowsPath(folder);
  if (hasDrive(folder)) return std::nullopt;
  return cleanWindowsPath(joinPath(exeFolder, folder));
}

// A version folder from the registry made absolute as the loader's file
// calls take it: against the current folder, a path from the drive's root
// on the current folder's drive. A drive-relative path is refused, since
// its base is a hidden per-drive setting.
std::optional<std::string> registryFolderPath(std::string_view current,
                                              std::string_view folder) {
  if (isFullWindowsPath(folder)) return cleanWindowsPath(folder);
  if (hasDrive(folder) || current.empty()) return std::nullopt;
  if (isSeparator(folder.front())) {
    return cleanWindowsPath(std::string(rootOf(current)) + std::string(folder));
  }
  return cleanWindowsPath(joinPath(current, folder));
}

// Parses a dot-separated version; nothing when a part is not a decimal
// number.
std::optional<std::vector<std::string_view>> versionParts(
    std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : dot - start);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // Leading zeros do not change the number; without them a longer text
    // is a larger number.
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// -1, 0 or 1 as the number `part` is below, equal to or above `value`.
int compareNumber(std::string_view part, unsigned value) {
  const std::string other = std::to_string(value);
  if (part.size() != other.size()) return part.size() < other.size() ? -1 : 1;
  return part.compare(other) < 0 ? -1 : (part == other ? 0 : 1);
}

// The channel numbers of a WEBVIEW2_RELEASE_CHANNELS list ("1, 3"): nothing
// when an item is not one of 0 to 4.
std::optional<std::vector<int>> channelNumbers(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.size() != 1 || item[0] < '0' || item[0] > '4') {
      return std::nullopt;
    }
    numbers.push_back(item[0] - '0');
    if (comma == std::string_view::npos) return numbers;
    start = comma + 1;
  }
}

class Search {
 public:
  explicit Search(const RuntimeEnvironment& environment)
      : environment_(environment) {}

  std::optional<std::string> variable(std::string_view name) const {
    if (environment_.elevated || !environment_.getEnv) return std::nullopt;
    std::optional<std::string> value = environment_.getEnv(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  std::optional<std::string> registry(RegistryRoot root,
                                      std::string_view subkey,
                                      std::string_view valueName) const {
    if (!environment_.readRegistryString) return std::nullopt;
    std::optional<std::string> value =
        environment_.readRegistryString(root, subkey, valueName);
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  bool fileExists(std::string_view path) const {
    return environment_.fileExists && environment_.fileExists(path);
  }

  // A setting's value and where it was found: the variable's name, or the
  // policy's root, key and value name.
  struct Found {
    std::string value;
    std::string source;
  };

  // The environment variable first; only when it is not set the policy,
  // under HKLM and then HKCU, by the executable's file name and then (where
  // the policy allows it) for all apps. Elevated, only the HKLM policy.
  std::optional<Found> settingFound(std::string_view variableName,
                                    std::string_view policy,
                                    bool allowAnyApp) const {
    if (auto value = variable(variableName)) {
      return Found{std::move(*value), std::string(variableName)};
    }
    std::string subkey(policyKey);
    subkey += policy;
    for (RegistryRoot root : policyRoots) {
      if (environment_.elevated && root == RegistryRoot::currentUser32) {
        continue;
      }
      for (std::string_view app :
           {std::string_view(environment_.exeFileName), anyApp}) {
        if (app.empty() || (app == anyApp && !allowAnyApp)) continue;
        if (auto value = registry(root, subkey, app)) {
          return Found{std::move(*value), std::string(registryRootName(root)) +
                                              "\\" + subkey + " (" +
                                              std::string(app) + ")"};
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> setting(std::string_view variableName,
                                     std::string_view policy,
                                     bool allowAnyApp) const {
    std::optional<Found> found =
        settingFound(variableName, policy, allowAnyApp);
    if (!found) return std::nullopt;
    return std::move(found->value);
  }

  // The channels to search, in order.
  std::vector<runtime_layout::Channel> channelOrder() const {
    const std::optional<std::string> preference =
        setting(channelPreferenceVariable, channelPreferencePolicy, true);
    const std::optional<std::string> searchKind =
        setting(searchKindVariable, searchKindPolicy, true);
    const bool reversed = preference == "1" || searchKind == "1";

    // A list naming anything but 0 to 4 is ignored as a whole, and one
    // naming all four public channels means every channel.
    const std::optional<std::string> chosenText =
        setting(releaseChannelsVariable, releaseChannelsPolicy, true);
    std::optional<std::vector<int>> chosen;
    if (chosenText) chosen = channelNumbers(*chosenText);
    if (chosen && std::all_of(runtime_layout::channels.begin(),
                              runtime_layout::channels.end() - 1,
                              [&chosen](const runtime_layout::Channel& c) {
                                return std::find(chosen->begin(), chosen->end(),
                                                 c.number) != chosen->end();
                              })) {
      chosen.reset();
    }
    std::vector<runtime_layout::Channel> order;
    for (const auto& channel : runtime_layout::channels) {
      if (chosen && std::find(chosen->begin(), chosen->end(), channel.number) ==
                        chosen->end()) {
        continue;
      }
      order.push_back(channel);
    }
    if (reversed) std::reverse(order.begin(), order.end());
    return order;
  }

  // The client library of the version folder registered for `channel`
  // under `root`, when that install is one the loader starts.
  std::optional<std::string> installedLibrary(
      const runtime_layout::Channel& channel, RegistryRoot root) const {
    std::string state(runtime_layout::clientStateKey);
    state += channel.clientGuid;
    const std::optional<std::string> folder =
        registry(root, state, runtime_layout::versionFolderValue);
    if (!folder || !isStartableRuntimeFolder(*folder)) return std::nullopt;
    const std::optional<std::string> absolute =
        registryFolderPath(environment_.currentFolder, *folder);
    if (!absolute) return std::nullopt;
    std::string library = joinPath(*absolute, runtime_layout::clientLibrary);
    if (!fileExists(library)) return std::nullopt;
    return library;
  }

  std::optional<std::string> browserFolder(std::string_view folder) const {
    return browserFolderPath(environment_.exeFolder, folder);
  }

 private:
  const RuntimeEnvironment& environment_;
};

}  // namespace

std::string_view registryRootName(RegistryRoot root) {
  return root == RegistryRoot::currentUser32 ? "HKCU" : "HKLM";
}

bool isStartableRuntimeFolder(std::string_view versionFolder) {
  const std::size_t separator = versionFolder.find_last_of("\\/");
  const std::string_view name = separator == std::string_view::npos
                                    ? versionFolder
                                    : versionFolder.substr(separator + 1);
  const auto parts = versionParts(name);
  if (!parts) return false;
  for (std::size_t i = 0; i < runtime_layout::minimumVersion.size(); ++i) {
    const int order =
        i < parts->size()
            ? compareNumber((*parts)[i], runtime_layout::minimumVersion[i])
            : (runtime_layout::minimumVersion[i] == 0 ? 0 : -1);
    if (order != 0) return order > 0;
  }
  return true;
}

ProfileFolderInEffect profileFolderInEffect(
    const RuntimeEnvironment& environment, std::string_view ownFolder) {
  const std::optional<Search::Found> found =
      Search(environment)
          .settingFound(userDataFolderVariable, userDataFolderPolicy, false);
  if (!found) return {std::string(ownFolder), {}, true};
  return {found->value, found->source, isFullWindowsPath(found->value)};
}

RuntimeDiscovery discoverRuntime(const RuntimeEnvironment& environment,
                                 const RuntimeRequest& request) {
  const Search search(environment);

  // The user data folder is passed on as given unless overridden; the
  // policy for all apps does not apply to it.
  std::optional<std::string> userDataFolder =
      search.setting(userDataFolderVariable, userDataFolderPolicy, false);
  if (!userDataFolder) userDataFolder = request.userDataFolder;

  std::optional<std::string> browserFolder;
  if (request.browserExecutableFolder &&
      !request.browserExecutableFolder->empty()) {
    browserFolder = request.browserExecutableFolder;
  } else {
    browserFolder =
        search.setting(browserFolderVariable, browserFolderPolicy, true);
  }
  if (browserFolder) {
    // Only this folder: a runtime pinned by the deployer that is missing
    // must not silently become whatever else is installed.
    const std::optional<std::string> absolute =
        search.browserFolder(*browserFolder);
    if (!absolute) {
      return RuntimeFailure{
          RuntimeFailure::Kind::folderWithoutRuntime,
          "WebView2 Runtime folder is drive-relative: " + *browserFolder};
    }
    std::string library = joinPath(*absolute, runtime_layout::clientLibrary);
    if (!search.fileExists(library)) {
      return RuntimeFailure{
          RuntimeFailure::Kind::folderWithoutRuntime,
          "WebView2 Runtime client library missing: " + library};
    }
    return RuntimePlan{std::move(library), RuntimeType::browserExecutableFolder,
                       std::move(userDataFolder)};
  }

  for (const auto& channel : search.channelOrder()) {
    for (RegistryRoot root : installRoots) {
      if (auto library = search.installedLibrary(channel, root)) {
        return RuntimePlan{std::move(*library), RuntimeType::installed,
                           std::move(userDataFolder)};
      }
    }
  }
  return RuntimeFailure{RuntimeFailure::Kind::notInstalled,
                        "WebView2 Runtime not found"};
}

}  // namespace kolvera
