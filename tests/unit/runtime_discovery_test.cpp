#include "webview/runtime_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kolvera {
namespace {

using Root = RegistryRoot;

constexpr const char* stableGuid = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* betaGuid = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const char* canaryGuid = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

const std::string clients = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
const std::string clientState =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
const std::string policies = "Software\\Policies\\Microsoft\\Edge\\WebView2\\";
const std::string library = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

const std::string machineApp =
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
const std::string userLocal = "C:\\Users\\ann\\AppData\\Local";
const std::string userApp =
    userLocal + "\\Microsoft\\EdgeWebView\\Application\\";

struct RegistryEntry {
  Root root;
  std::string subkey;
  std::string valueName;
  RegistryValue value;
};

// The outcome a case expects: a plan's library, type and user data folder,
// or a failure's kind and reason.
struct Expected {
  bool found;
  std::string libraryOrReason;
  RuntimeType type = RuntimeType::installed;
  std::string userDataFolder = "C:\\Profile";
  RuntimeFailure::Kind kind = RuntimeFailure::Kind::unusable;
};

Expected plan(std::string folder, RuntimeType type = RuntimeType::installed,
              std::string userDataFolder = "C:\\Profile") {
  return {true, folder + library, type, std::move(userDataFolder)};
}

Expected failure(std::string reason,
                 RuntimeFailure::Kind kind = RuntimeFailure::Kind::unusable) {
  return {false, std::move(reason), RuntimeType::installed, {}, kind};
}

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<RegistryEntry> registry;
  // Folders holding the client library.
  std::vector<std::string> runtimeFolders;
  RuntimeRequest request;
  Expected expected;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

RegistryEntry pv(Root root, const std::string& guid, std::string version) {
  return {root, clients + guid, "pv", std::move(version)};
}

RegistryEntry policy(Root root, const std::string& name, const std::string& app,
                     std::string value) {
  return {root, policies + name, app, std::move(value)};
}

// A machine as the search sees it. Names of variables, keys and values are
// matched without regard to case, as on Windows.
class FakeMachine {
 public:
  explicit FakeMachine(const Case& c) {
    for (const auto& [name, value] : c.env) env_[lower(name)] = value;
    env_.emplace("programfiles(x86)", "C:\\Program Files (x86)");
    env_.emplace("localappdata", userLocal);
    for (const auto& entry : c.registry) {
      registry_[{entry.root, lower(entry.subkey), lower(entry.valueName)}] =
          entry.value;
    }
    for (const auto& folder : c.runtimeFolders) files_.insert(folder + library);
  }

  RuntimeEnvironment environment() {
    RuntimeEnvironment e;
    e.getEnv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(lower(std::string(name)));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    e.readRegistryString = [this](Root root, std::string_view subkey,
                                  std::string_view valueName) {
      reads_.push_back(std::string(registryRootName(root)) + "\\" +
                       std::string(subkey) + "\\" + std::string(valueName));
      auto it = registry_.find(
          {root, lower(std::string(subkey)), lower(std::string(valueName))});
      return it == registry_.end() ? RegistryValue{RegistryAbsent{}}
                                   : it->second;
    };
    e.fileExists = [this](std::string_view path) {
      return files_.count(std::string(path)) != 0;
    };
    e.exeFolder = "C:\\Apps\\Kolvera";
    e.exeFileName = "Kolvera.exe";
    return e;
  }

  std::map<std::string, std::string> env_;
  std::map<std::tuple<Root, std::string, std::string>, RegistryValue> registry_;
  std::set<std::string> files_;
  std::vector<std::string> reads_;
};

const RuntimeRequest profile{"", "C:\\Profile"};
const std::string stableMachine = machineApp + "120.0.2210.91";
const std::string stableUser = userApp + "121.0.2277.83";

const std::vector<Case> cases = {
    {"NothingInstalled",
     {},
     {},
     {},
     profile,
     failure("WebView2 Runtime not found", RuntimeFailure::Kind::notInstalled)},
    {"PerMachine",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {stableMachine},
     profile,
     plan(stableMachine)},
    {"PerUserOnly",
     {},
     {pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {stableUser},
     profile,
     plan(stableUser)},
    {"PerMachineBeforePerUser",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91"),
      pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {stableMachine, stableUser},
     profile,
     plan(stableMachine)},
    {"ZeroVersionIsNotInstalled",
     {},
     {pv(Root::localMachine32, stableGuid, "0.0.0.0"),
      pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {machineApp + "0.0.0.0", stableUser},
     profile,
     plan(stableUser)},
    {"EmptyOrMalformedVersionIsNotInstalled",
     {},
     {pv(Root::localMachine32, stableGuid, ""),
      pv(Root::currentUser, stableGuid, "latest")},
     {machineApp, userApp + "latest"},
     profile,
     failure("WebView2 Runtime not found", RuntimeFailure::Kind::notInstalled)},
    {"UpdaterEntriesAreReadFromThe32BitView",
     {},
     {pv(Root::localMachine, stableGuid, "120.0.2210.91"),
      policy(Root::localMachine32, "BrowserExecutableFolder", "*",
             "D:\\Fixed")},
     {stableMachine, "D:\\Fixed"},
     profile,
     failure("WebView2 Runtime not found", RuntimeFailure::Kind::notInstalled)},
    {"VersionFolderFromClientState",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91"),
      {Root::localMachine32, clientState + stableGuid, "EBWebView",
       std::string("E:\\WebView\\120")}},
     {"E:\\WebView\\120", stableMachine},
     profile,
     plan("E:\\WebView\\120")},
    {"PreviewChannelOnly",
     {},
     {pv(Root::localMachine32, betaGuid, "122.0.2365.8")},
     {"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\"
      "122.0.2365.8"},
     profile,
     plan("C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\"
          "122.0.2365.8")},
    {"StableChannelBeforePreview",
     {},
     {pv(Root::currentUser, canaryGuid, "123.0.2400.1"),
      pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {userLocal + "\\Microsoft\\Edge SxS\\Application\\123.0.2400.1",
      stableUser},
     profile,
     plan(stableUser)},
    {"ChannelPreferenceReversesOrder",
     {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
     {pv(Root::currentUser, canaryGuid, "123.0.2400.1"),
      pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {userLocal + "\\Microsoft\\Edge SxS\\Application\\123.0.2400.1",
      stableMachine},
     profile,
     plan(userLocal + "\\Microsoft\\Edge SxS\\Application\\123.0.2400.1")},
    {"ChannelPreferencePolicyForAllApps",
     {},
     {policy(Root::localMachine, "ReleaseChannelPreference", "*", "1"),
      pv(Root::localMachine32, betaGuid, "122.0.2365.8"),
      pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\"
      "122.0.2365.8",
      stableMachine},
     profile,
     plan("C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\"
          "122.0.2365.8")},
    {"ChannelPreferenceOtherThanOneKeepsOrder",
     {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "0"}},
     {policy(Root::localMachine, "ReleaseChannelPreference", "*", "1"),
      pv(Root::localMachine32, betaGuid, "122.0.2365.8"),
      pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\"
      "122.0.2365.8",
      stableMachine},
     profile,
     plan(stableMachine)},
    {"FolderVariableBeatsInstalledRuntime",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\Fixed\\120"}},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {"D:\\Fixed\\120", stableMachine},
     profile,
     plan("D:\\Fixed\\120", RuntimeType::fixedFolder)},
    {"RelativeFolderIsBesideTheExecutable",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime\\fixed"}},
     {},
     {"C:\\Apps\\Kolvera\\runtime\\fixed"},
     profile,
     plan("C:\\Apps\\Kolvera\\runtime\\fixed", RuntimeType::fixedFolder)},
    {"FolderFromCallerArgument",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {"\\\\server\\share\\wv2", stableMachine},
     {"\\\\server\\share\\wv2", "C:\\Profile"},
     plan("\\\\server\\share\\wv2", RuntimeType::fixedFolder)},
    {"FolderVariableBeatsPolicy",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\FromVariable"}},
     {policy(Root::localMachine, "BrowserExecutableFolder", "Kolvera.exe",
             "D:\\FromPolicy")},
     {"D:\\FromVariable", "D:\\FromPolicy"},
     profile,
     plan("D:\\FromVariable", RuntimeType::fixedFolder)},
    {"FolderPolicyMachineBeforeUser",
     {},
     {policy(Root::currentUser, "BrowserExecutableFolder", "kolvera.EXE",
             "D:\\User"),
      policy(Root::localMachine, "BrowserExecutableFolder", "*",
             "D:\\Machine")},
     {"D:\\User", "D:\\Machine"},
     profile,
     plan("D:\\Machine", RuntimeType::fixedFolder)},
    {"FolderPolicyByFileNameBeforeAllApps",
     {},
     {policy(Root::currentUser, "BrowserExecutableFolder", "*", "D:\\All"),
      policy(Root::currentUser, "BrowserExecutableFolder", "Kolvera.exe",
             "D:\\Ours"),
      policy(Root::localMachine, "BrowserExecutableFolder", "Other.exe",
             "D:\\Theirs")},
     {"D:\\All", "D:\\Ours", "D:\\Theirs"},
     profile,
     plan("D:\\Ours", RuntimeType::fixedFolder)},
    {"FixedFolderWithoutLibrary",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\Empty\\"}},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {stableMachine},
     profile,
     failure("WebView2 Runtime client library missing: D:\\Empty" + library)},
    {"EdgeBrowserFolderNotSupported",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       "C:/Program Files (x86)/Microsoft/Edge/Application"}},
     {},
     {"C:/Program Files (x86)/Microsoft/Edge/Application"},
     profile,
     failure("WebView2 Runtime folder is the Edge browser's: "
             "C:/Program Files (x86)/Microsoft/Edge/Application",
             RuntimeFailure::Kind::notSupported)},
    {"InstalledVersionFolderWithoutLibrary",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91"),
      pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {stableUser},
     profile,
     failure("WebView2 Runtime client library missing: " + stableMachine +
             library)},
    {"UnreadableVersion",
     {},
     {{Root::localMachine32, clients + stableGuid, "pv", RegistryUnreadable{}},
      pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {stableUser},
     profile,
     failure("WebView2 Runtime registry value unreadable: HKLM\\" + clients +
             stableGuid + "\\pv")},
    {"UnreadableClientState",
     {},
     {pv(Root::currentUser, stableGuid, "121.0.2277.83"),
      {Root::currentUser, clientState + stableGuid, "EBWebView",
       RegistryUnreadable{}}},
     {stableUser},
     profile,
     failure("WebView2 Runtime registry value unreadable: HKCU\\" +
             clientState + stableGuid + "\\EBWebView")},
    {"UnreadablePolicy",
     {},
     {{Root::currentUser, policies + "BrowserExecutableFolder", "Kolvera.exe",
       RegistryUnreadable{}},
      pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {stableMachine},
     profile,
     failure("WebView2 Runtime registry value unreadable: HKCU\\" + policies +
             "BrowserExecutableFolder\\Kolvera.exe")},
    {"PerUserWithoutLocalAppData",
     {{"LOCALAPPDATA", ""}},
     {pv(Root::currentUser, stableGuid, "121.0.2277.83")},
     {stableUser},
     profile,
     failure("WebView2 Runtime folder unknown: LOCALAPPDATA is not set")},
    {"UserDataFolderVariableReplacesArgument",
     {{"WEBVIEW2_USER_DATA_FOLDER", "D:\\Data"}},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91"),
      policy(Root::localMachine, "UserDataFolder", "Kolvera.exe",
             "D:\\Policy")},
     {stableMachine},
     profile,
     plan(stableMachine, RuntimeType::installed, "D:\\Data")},
    {"UserDataFolderPolicyReplacesArgument",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91"),
      policy(Root::currentUser, "UserDataFolder", "Kolvera.exe", "D:\\Policy")},
     {stableMachine},
     profile,
     plan(stableMachine, RuntimeType::installed, "D:\\Policy")},
    {"UserDataFolderPolicyForAllAppsIgnored",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91"),
      policy(Root::localMachine, "UserDataFolder", "*", "D:\\All")},
     {stableMachine},
     profile,
     plan(stableMachine)},
    {"DefaultUserDataFolderBesideTheExecutable",
     {},
     {pv(Root::localMachine32, stableGuid, "120.0.2210.91")},
     {stableMachine},
     {},
     plan(stableMachine, RuntimeType::installed,
          "C:\\Apps\\Kolvera\\Kolvera.exe.WebView2")},
};

class RuntimeDiscoveryTest : public testing::TestWithParam<Case> {};

TEST_P(RuntimeDiscoveryTest, FollowsTheLoaderRules) {
  const Case& c = GetParam();
  FakeMachine machine(c);
  RuntimeDiscovery result = discoverRuntime(machine.environment(), c.request);
  const Expected& want = c.expected;
  if (want.found) {
    const auto* got = std::get_if<RuntimePlan>(&result);
    ASSERT_NE(got, nullptr) << std::get<RuntimeFailure>(result).reason;
    EXPECT_EQ(got->clientLibraryPath, want.libraryOrReason);
    EXPECT_EQ(got->runtimeType, want.type);
    EXPECT_EQ(got->userDataFolder, want.userDataFolder);
  } else {
    const auto* got = std::get_if<RuntimeFailure>(&result);
    ASSERT_NE(got, nullptr) << std::get<RuntimePlan>(result).clientLibraryPath;
    EXPECT_EQ(got->reason, want.libraryOrReason);
    EXPECT_EQ(got->kind, want.kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, RuntimeDiscoveryTest,
                         testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

TEST(RuntimeDiscovery, SearchesPerMachineThenPerUserForEachChannelInOrder) {
  Case c{"", {}, {}, {}, profile, {}};
  FakeMachine machine(c);
  ASSERT_TRUE(std::holds_alternative<RuntimeFailure>(
      discoverRuntime(machine.environment(), c.request)));
  std::vector<std::string> versionReads;
  for (const auto& read : machine.reads_) {
    if (read.find("\\Clients\\") != std::string::npos) {
      versionReads.push_back(read);
    }
  }
  std::vector<std::string> want;
  for (const char* guid :
       {stableGuid, betaGuid, "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
        canaryGuid}) {
    want.push_back("HKLM\\" + clients + guid + "\\pv");
    want.push_back("HKCU\\" + clients + guid + "\\pv");
  }
  EXPECT_EQ(versionReads, want);
}

TEST(RuntimeDiscovery, MissingCallbacksMeanNothingInstalled) {
  RuntimeDiscovery result = discoverRuntime(RuntimeEnvironment{}, profile);
  const auto* failure = std::get_if<RuntimeFailure>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->reason, "WebView2 Runtime not found");
  EXPECT_EQ(failure->kind, RuntimeFailure::Kind::notInstalled);
}

TEST(RuntimeVersion, InstalledOnlyWhenWellFormedAndAboveZero) {
  const std::pair<const char*, bool> table[] = {
      {"120.0.2210.91", true}, {"1", true},         {"0.0.0.1", true},
      {"0.0.0.0", false},      {"", false},         {"0", false},
      {"120..1.2", false},     {"120.0.", false},   {".1.2.3", false},
      {"1.2.3.x", false},      {" 1.2.3.4", false}, {"-1.0.0.0", false},
  };
  for (const auto& [version, installed] : table) {
    EXPECT_EQ(isInstalledRuntimeVersion(version), installed) << version;
  }
}

}  // namespace
}  // namespace kolvera
