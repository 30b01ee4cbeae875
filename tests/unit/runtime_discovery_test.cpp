/*
 * Checks how a WebView2 Runtime is found, by running the search against a made-up machine instead
 * of real variables, registry and disk. A Case lists what that machine holds; FakeMachine turns it
 * into lookup tables and hands out a RuntimeEnvironment whose callbacks answer from them and log
 * what was asked. Each row of the big table is run twice, as a limited and as an elevated process,
 * and expectOutcome compares the plan or failure with the row. The later tests use the logs to pin
 * down the order of reads and probes, or drive discoverRuntime, profileFolderInEffect and
 * isStartableRuntimeFolder with tables of their own.
 */
#include "runtime/runtime_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/profile_folder.h"
#include "core/wtf8.h"

namespace kolvera {
namespace {

using Root = RegistryRoot;

// Key names below clientState, one per channel. They stand in the order of the default search,
// stable first and internal last; the test of the updater reads spells out that same order.
constexpr const char* stableGuid = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* betaGuid = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const char* devGuid = "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr const char* canaryGuid = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
constexpr const char* internalGuid = "{BE59E8FD-089A-411B-A3B0-051D9E417818}";

// Ends in a separator, as policies does, so that a key name can be appended directly, while
// library starts with one. These strings are built at run time in order of definition, so they
// must stay above the constants that use them, such as stableMachine and cases.
const std::string clientState =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\";
const std::string policies = "Software\\Policies\\Microsoft\\Edge\\WebView2\\";
const std::string library = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// One string value. The root is part of its identity: an entry under localMachine is not seen by a
// lookup under localMachine32, which is what OnlyThe32BitViewCounts relies on.
struct RegistryEntry {
  Root root;
  std::string subkey;
  std::string valueName;
  std::string value;
};

// The outcome a case expects: a plan's library, type and user data folder,
// or a failure's kind and reason.
struct Expected {
  // Decides which of the other fields count. When true, libraryOrReason is the full library path
  // and type and userDataFolder are compared; when false, it is the failure text and only kind is
  // compared besides.
  bool found;
  std::string libraryOrReason;
  RuntimeType type = RuntimeType::installed;
  // The default equals the folder in the shared request profile, so a row names a user data folder
  // only where a setting or another request changes it.
  std::optional<std::string> userDataFolder = "C:\\Profile";
  RuntimeFailure::Kind kind = RuntimeFailure::Kind::notInstalled;
};

// Takes the folder without a trailing separator, since library brings its own: "D:\\Fixed\\120"
// becomes "D:\\Fixed\\120\\EBWebView\\x64\\EmbeddedBrowserWebView.dll".
Expected plan(const std::string& folder,
              RuntimeType type = RuntimeType::installed,
              std::optional<std::string> userDataFolder = "C:\\Profile") {
  return {true, folder + library, type, std::move(userDataFolder)};
}

// Leaves type, userDataFolder and kind at their defaults; the default kind is already
// notInstalled, and the other two are not read for a failure.
const Expected notInstalled{false, "WebView2 Runtime not found"};

// The outcome when a folder was named outright but lacks the library. The text carries the
// normalized path: for the variable "D:\\Empty\\" the row passes "D:\\Empty", so the message must
// hold a single separator before EBWebView.
Expected folderWithoutRuntime(const std::string& folder) {
  return {false, "WebView2 Runtime client library missing: " + folder + library,
          RuntimeType::installed, std::nullopt,
          RuntimeFailure::Kind::folderWithoutRuntime};
}

// One row: the state of the machine, the request made on it and what must come out. In the
// parameterized table the name becomes part of the test's name, so there it must be unique, not
// empty and made of letters, digits or underscores; cases built inside a test are free of that.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<RegistryEntry> registry;
  // Folders holding the client library.
  std::vector<std::string> runtimeFolders;
  RuntimeRequest request;
  Expected expected;
  // The outcome for an elevated process, which reads no variable and no
  // HKCU policy; none when it is the same.
  std::optional<Expected> elevated = std::nullopt;
};

// Folds names for the lookup tables. The parameter is unsigned char because tolower is undefined
// for negative values other than EOF, and a plain char holding a byte from 0x80 up can be
// negative.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// The updater's record of an install of `guid` whose version folder is
// `folder`.
RegistryEntry installed(Root root, const std::string& guid,
                        std::string folder) {
  return {root, clientState + guid, "EBWebView", std::move(folder)};
}

// The policy's name is a key and the app is a value name below it, so "ChannelSearchKind" for
// "Kolvera.exe" is the value Kolvera.exe in ...\\WebView2\\ChannelSearchKind. The app "*" stands
// for all apps.
RegistryEntry policy(Root root, const std::string& name, const std::string& app,
                     std::string value) {
  return {root, policies + name, app, std::move(value)};
}

// A machine as the search sees it. Names of variables, keys and values are
// matched without regard to case, as on Windows.
class FakeMachine {
 public:
  // Keys are folded here and again at each lookup; both sides have to use lower or nothing
  // matches. If a case gives the same name twice, the later entry wins.
  explicit FakeMachine(const Case& c) {
    for (const auto& [name, value] : c.env) env_[lower(name)] = value;
    for (const auto& entry : c.registry) {
      registry_[{entry.root, lower(entry.subkey), lower(entry.valueName)}] =
          entry.value;
    }
    // Paths are kept as written, without folding case, so the search must ask for the exact
    // spelling. An empty folder adds the bare library path, which lets
    // EmptyEBWebViewValueMeansNoInstall notice a search that accepts the empty value.
    for (const auto& folder : c.runtimeFolders) files_.insert(folder + library);
  }

  // The callbacks capture this, so the machine must outlive the returned environment and stay
  // where it is. Calling this again, as the profile folder test does, gives a second view of the
  // same tables, and the logs and the counter go on growing across both.
  RuntimeEnvironment environment(bool elevated) {
    RuntimeEnvironment e;
    e.elevated = elevated;
    e.getEnv = [this](std::string_view name) -> std::optional<std::string> {
      // Counts before the lookup, so asking for a variable that is not set counts too.
      ++variableReads_;
      auto it = env_.find(lower(std::string(name)));
      // Only an absent name gives nullopt. A variable set to "" is returned as an empty string,
      // and the code under test has to treat it as not set, as EmptyVariableIsNotSet expects.
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    e.readRegistryString =
        [this](Root root, std::string_view subkey,
               std::string_view valueName) -> std::optional<std::string> {
      // Logged before the lookup, so misses are kept as well; on an empty machine the log is the
      // whole search path. The key and value are logged in the caller's spelling, not folded.
      reads_.push_back(std::string(registryRootName(root)) + "\\" +
                       std::string(subkey) + "\\" + std::string(valueName));
      auto it = registry_.find(
          {root, lower(std::string(subkey)), lower(std::string(valueName))});
      if (it == registry_.end()) return std::nullopt;
      return it->second;
    };
    e.fileExists = [this](std::string_view path) {
      // Logs the path whether or not the file exists, which is how a test can tell a skipped
      // folder from one that was probed in vain.
      probes_.emplace_back(path);
      return files_.count(std::string(path)) != 0;
    };
    // The program's folder and the current folder lie on different drives, so a result shows which
    // base a relative path was joined to: a relative version folder must land below D:\\Work, a
    // relative browser folder below C:\\Apps\\Kolvera.
    e.exeFolder = "C:\\Apps\\Kolvera";
    e.exeFileName = "Kolvera.exe";
    e.currentFolder = "D:\\Work";
    return e;
  }

  std::map<std::string, std::string> env_;
  // Keyed by root, folded subkey and folded value name.
  std::map<std::tuple<Root, std::string, std::string>, std::string> registry_;
  std::set<std::string> files_;
  // Entries have the form root name, subkey, value name, joined by backslashes, in the order they
  // were asked for.
  std::vector<std::string> reads_;
  std::vector<std::string> probes_;
  int variableReads_ = 0;
};

// Names no browser folder, so the choice is left to the variables, policies and installed
// channels.
const RuntimeRequest profile{std::nullopt, "C:\\Profile"};
// The versions rise from here through the per-user, Beta, Dev, Canary and internal folders. A case
// in which this one wins therefore shows that the order of the search decides and not the highest
// version: PerMachineBeforePerUser takes 120 although 121 is present.
const std::string machineFolder =
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\"
    "120.0.2210.91";
const std::string userFolder =
    "C:\\Users\\ann\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\"
    "121.0.2277.83";
const std::string betaFolder = "E:\\Beta\\122.0.2365.8";
const std::string devFolder = "E:\\Dev\\123.0.2420.6";
const std::string canaryFolder = "E:\\Canary\\124.0.2450.1";
const std::string internalFolder = "E:\\Internal\\125.0.2500.0";

const RegistryEntry stableMachine =
    installed(Root::localMachine32, stableGuid, machineFolder);
const RegistryEntry stableUser =
    installed(Root::currentUser32, stableGuid, userFolder);

// Stable per machine, Beta per user, Dev per machine and Canary per user,
// all present: which one the channel settings choose.
const std::vector<RegistryEntry> everyChannel = {
    stableMachine, installed(Root::currentUser32, betaGuid, betaFolder),
    installed(Root::localMachine32, devGuid, devFolder),
    installed(Root::currentUser32, canaryGuid, canaryFolder)};
// Goes with everyChannel and must name the same folders; a channel whose folder is missing here
// has no library and would be passed over.
const std::vector<std::string> everyChannelFolder = {machineFolder, betaFolder,
                                                     devFolder, canaryFolder};

// Takes the list by value, so adding an entry leaves the shared everyChannel as it was.
std::vector<RegistryEntry> with(std::vector<RegistryEntry> entries,
                                RegistryEntry more) {
  entries.push_back(std::move(more));
  return entries;
}

// Rows often put the library in folders that must not win as well, so a wrong choice shows up as a
// wrong path: DriveRelativeVersionFolderSkipped offers both places "D:wv" could mean. In the
// channel lists 1 is Beta, 2 Dev, 3 Canary and 4 internal. A list only filters: "3,1" leaves
// Canary and Beta, and the default order then takes Beta; with the reversed order, "1,2" gives
// Dev. An elevated run does not see the variable and ends at the stable folder. A row whose last
// field is left out expects the same outcome elevated.
const std::vector<Case> cases = {
    {"NothingInstalled", {}, {}, {}, profile, notInstalled},
    {"PerMachine",
     {},
     {stableMachine},
     {machineFolder},
     profile,
     plan(machineFolder)},
    {"PerUserOnly", {}, {stableUser}, {userFolder}, profile, plan(userFolder)},
    {"PerMachineBeforePerUser",
     {},
     {stableUser, stableMachine},
     {machineFolder, userFolder},
     profile,
     plan(machineFolder)},
    {"ChannelIsTheOuterLoop",
     {},
     {installed(Root::localMachine32, betaGuid, betaFolder), stableUser},
     {betaFolder, userFolder},
     profile,
     plan(userFolder)},
    {"InternalChannelAfterCanary",
     {},
     {installed(Root::currentUser32, internalGuid, internalFolder),
      installed(Root::localMachine32, canaryGuid, canaryFolder)},
     {internalFolder, canaryFolder},
     profile,
     plan(canaryFolder)},
    {"InternalChannelOnly",
     {},
     {installed(Root::currentUser32, internalGuid, internalFolder)},
     {internalFolder},
     profile,
     plan(internalFolder)},
    {"OnlyThe32BitViewCounts",
     {},
     {installed(Root::localMachine, stableGuid, machineFolder)},
     {machineFolder},
     profile,
     notInstalled},
    {"NoEBWebViewValueMeansNoInstall",
     {},
     {{Root::localMachine32, clientState + stableGuid, "other", "x"}},
     {machineFolder},
     profile,
     notInstalled},
    {"EmptyEBWebViewValueMeansNoInstall",
     {},
     {installed(Root::localMachine32, stableGuid, "")},
     {""},
     profile,
     notInstalled},
    {"FolderNotNamedAsVersionSkipped",
     {},
     {installed(Root::localMachine32, stableGuid, "C:\\wv\\current"),
      stableUser},
     {"C:\\wv\\current", userFolder},
     profile,
     plan(userFolder)},
    {"VersionBelowMinimumSkipped",
     {},
     {installed(Root::localMachine32, stableGuid, "C:\\wv\\86.0.615.9")},
     {"C:\\wv\\86.0.615.9"},
     profile,
     notInstalled},
    {"TrailingSeparatorSkipped",
     {},
     {installed(Root::localMachine32, stableGuid, machineFolder + "\\")},
     {machineFolder},
     profile,
     notInstalled},
    {"MinimumVersionTaken",
     {},
     {installed(Root::localMachine32, stableGuid, "C:\\wv\\86.0.616.0")},
     {"C:\\wv\\86.0.616.0"},
     profile,
     plan("C:\\wv\\86.0.616.0")},
    {"MissingLibraryPerMachineGoesOnToPerUser",
     {},
     {stableMachine, stableUser},
     {userFolder},
     profile,
     plan(userFolder)},
    {"RelativeVersionFolderFromCurrentFolder",
     {},
     {installed(Root::localMachine32, stableGuid, "wv\\..\\wv\\120.0.2210.91")},
     {"D:\\Work\\wv\\120.0.2210.91"},
     profile,
     plan("D:\\Work\\wv\\120.0.2210.91")},
    {"VersionFolderFromTheRootOfTheCurrentDrive",
     {},
     {installed(Root::localMachine32, stableGuid, "\\wv\\120.0.2210.91")},
     {"D:\\wv\\120.0.2210.91"},
     profile,
     plan("D:\\wv\\120.0.2210.91")},
    {"DriveRelativeVersionFolderSkipped",
     {},
     {installed(Root::localMachine32, stableGuid, "D:wv\\120.0.2210.91"),
      stableUser},
     {"D:\\Work\\wv\\120.0.2210.91", "D:\\wv\\120.0.2210.91", userFolder},
     profile,
     plan(userFolder)},
    {"ReleaseChannelPreferenceReverses",
     {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(canaryFolder),
     plan(machineFolder)},
    {"ReversedOrderStartsWithInternal",
     {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}},
     with(everyChannel,
          installed(Root::localMachine32, internalGuid, internalFolder)),
     {machineFolder, canaryFolder, internalFolder},
     profile,
     plan(internalFolder),
     plan(machineFolder)},
    {"SearchKindPolicyByFileName",
     {},
     with(everyChannel,
          policy(Root::localMachine, "ChannelSearchKind", "Kolvera.exe", "1")),
     everyChannelFolder,
     profile,
     plan(canaryFolder)},
    {"PreferencePolicyForAllAppsPerUser",
     {},
     with(everyChannel,
          policy(Root::currentUser32, "ReleaseChannelPreference", "*", "1")),
     everyChannelFolder,
     profile,
     plan(canaryFolder),
     plan(machineFolder)},
    {"VariableBeforePolicy",
     {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "0"}},
     with(everyChannel,
          policy(Root::localMachine, "ChannelSearchKind", "*", "1")),
     everyChannelFolder,
     profile,
     plan(machineFolder),
     plan(canaryFolder)},
    {"ReleaseChannelsNarrow",
     {{"WEBVIEW2_RELEASE_CHANNELS", "3"}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(canaryFolder),
     plan(machineFolder)},
    {"ReleaseChannelsKeepTheSearchOrder",
     {{"WEBVIEW2_RELEASE_CHANNELS", "3,1"}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(betaFolder),
     plan(machineFolder)},
    {"ReleaseChannelsPolicy",
     {},
     with(everyChannel,
          policy(Root::currentUser32, "ReleaseChannels", "*", "2")),
     everyChannelFolder,
     profile,
     plan(devFolder),
     plan(machineFolder)},
    {"ReleaseChannelsWithSpaces",
     {{"WEBVIEW2_RELEASE_CHANNELS", "2, 3 "}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(devFolder),
     plan(machineFolder)},
    {"ReleaseChannelsWithAnUnknownNumberIgnored",
     {{"WEBVIEW2_RELEASE_CHANNELS", "7,2"}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(machineFolder)},
    {"ReleaseChannelsWithTextIgnored",
     {{"WEBVIEW2_RELEASE_CHANNELS", "2,x"}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(machineFolder)},
    {"ReleaseChannelsLeaveOutTheInternalChannel",
     {{"WEBVIEW2_RELEASE_CHANNELS", "0,1,2"}},
     {installed(Root::currentUser32, internalGuid, internalFolder)},
     {internalFolder},
     profile,
     notInstalled,
     plan(internalFolder)},
    {"ReleaseChannelsNameTheInternalChannelFour",
     {{"WEBVIEW2_RELEASE_CHANNELS", "4,3"}},
     with(everyChannel,
          installed(Root::localMachine32, internalGuid, internalFolder)),
     {machineFolder, internalFolder},
     profile,
     plan(internalFolder),
     plan(machineFolder)},
    {"ReleaseChannelsNamingAllFourMeanEveryChannel",
     {{"WEBVIEW2_RELEASE_CHANNELS", "3,2,1,0"}},
     {installed(Root::currentUser32, internalGuid, internalFolder)},
     {internalFolder},
     profile,
     plan(internalFolder)},
    {"ReleaseChannelsReversed",
     {{"WEBVIEW2_RELEASE_CHANNELS", "1,2"},
      {"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
     everyChannel,
     everyChannelFolder,
     profile,
     plan(devFolder),
     plan(machineFolder)},
    {"BrowserFolderArgument",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\FromVariable"}},
     {stableMachine},
     {"\\\\server\\share\\wv2", "D:\\FromVariable", machineFolder},
     {"\\\\server\\share\\wv2", "C:\\Profile"},
     plan("\\\\server\\share\\wv2", RuntimeType::browserExecutableFolder)},
    {"BrowserFolderVariable",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\Fixed\\120"}},
     {stableMachine, policy(Root::localMachine, "BrowserExecutableFolder",
                            "Kolvera.exe", "D:\\FromPolicy")},
     {"D:\\Fixed\\120", "D:\\FromPolicy", machineFolder},
     profile,
     plan("D:\\Fixed\\120", RuntimeType::browserExecutableFolder),
     plan("D:\\FromPolicy", RuntimeType::browserExecutableFolder)},
    {"BrowserFolderRelativeToTheExecutable",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime\\..\\fixed"}},
     {},
     {"C:\\Apps\\Kolvera\\fixed"},
     profile,
     plan("C:\\Apps\\Kolvera\\fixed", RuntimeType::browserExecutableFolder),
     notInstalled},
    // The loader continues the executable's folder even with a path from
    // the drive's root.
    {"BrowserFolderFromTheRootContinuesTheExecutablesFolder",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "\\fixed"}},
     {},
     {"C:\\fixed", "C:\\Apps\\Kolvera\\fixed"},
     profile,
     plan("C:\\Apps\\Kolvera\\fixed", RuntimeType::browserExecutableFolder),
     notInstalled},
    {"BrowserFolderDriveRelativeIsRefused",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:fixed"}},
     {stableMachine},
     {"C:\\fixed", "C:\\Apps\\Kolvera\\fixed", machineFolder},
     profile,
     {false, "WebView2 Runtime folder is drive-relative: C:fixed",
      RuntimeType::installed, std::nullopt,
      RuntimeFailure::Kind::folderWithoutRuntime},
     plan(machineFolder)},
    {"BrowserFolderPolicyMachineBeforeUser",
     {},
     {policy(Root::currentUser32, "BrowserExecutableFolder", "kolvera.EXE",
             "D:\\User"),
      policy(Root::localMachine, "BrowserExecutableFolder", "*",
             "D:\\Machine")},
     {"D:\\User", "D:\\Machine"},
     profile,
     plan("D:\\Machine", RuntimeType::browserExecutableFolder)},
    // The hole an elevated process must not have: a folder any standard
    // user can name for it.
    {"BrowserFolderPolicyPerUser",
     {},
     {stableMachine,
      policy(Root::currentUser32, "BrowserExecutableFolder", "*", "D:\\User")},
     {"D:\\User", machineFolder},
     profile,
     plan("D:\\User", RuntimeType::browserExecutableFolder),
     plan(machineFolder)},
    {"BrowserFolderPolicyByFileNameBeforeAllApps",
     {},
     {policy(Root::localMachine, "BrowserExecutableFolder", "*", "D:\\All"),
      policy(Root::localMachine, "BrowserExecutableFolder", "Kolvera.exe",
             "D:\\Ours"),
      policy(Root::localMachine, "BrowserExecutableFolder", "Other.exe",
             "D:\\Theirs")},
     {"D:\\All", "D:\\Ours", "D:\\Theirs"},
     profile,
     plan("D:\\Ours", RuntimeType::browserExecutableFolder)},
    {"BrowserFolderWithoutLibraryHasNoFallBack",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "D:\\Empty\\"}},
     {stableMachine},
     {machineFolder},
     profile,
     folderWithoutRuntime("D:\\Empty"),
     plan(machineFolder)},
    {"EdgeBrowserFolderIsHandedOver",
     {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91"}},
     {},
     {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91"},
     profile,
     plan("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\"
          "120.0.2210.91",
          RuntimeType::browserExecutableFolder),
     notInstalled},
    {"UserDataFolderVariable",
     {{"WEBVIEW2_USER_DATA_FOLDER", "relative-data"}},
     {stableMachine, policy(Root::localMachine, "UserDataFolder", "Kolvera.exe",
                            "D:\\Policy")},
     {machineFolder},
     profile,
     plan(machineFolder, RuntimeType::installed, "relative-data"),
     plan(machineFolder, RuntimeType::installed, "D:\\Policy")},
    {"UserDataFolderPolicyByFileName",
     {},
     {stableMachine, policy(Root::currentUser32, "UserDataFolder",
                            "Kolvera.exe", "D:\\Policy")},
     {machineFolder},
     profile,
     plan(machineFolder, RuntimeType::installed, "D:\\Policy"),
     plan(machineFolder)},
    {"UserDataFolderPolicyForAllAppsIgnored",
     {},
     {stableMachine,
      policy(Root::localMachine, "UserDataFolder", "*", "D:\\All")},
     {machineFolder},
     profile,
     plan(machineFolder)},
    {"UserDataFolderArgumentUnchanged",
     {},
     {stableMachine},
     {machineFolder},
     {std::nullopt, "Kolvera.exe"},
     plan(machineFolder, RuntimeType::installed, "Kolvera.exe")},
    {"NullUserDataFolderStaysNull",
     {},
     {stableMachine},
     {machineFolder},
     {},
     plan(machineFolder, RuntimeType::installed, std::nullopt)},
};

// Needs no state of its own; a test builds its FakeMachine afresh from the parameter, so logs do
// not carry over between rows.
class RuntimeDiscoveryTest : public testing::TestWithParam<Case> {};

// Returns void because ASSERT_NE needs that. A failed assertion leaves only this function, so the
// calling test still runs its remaining checks.
void expectOutcome(const RuntimeDiscovery& result, const Expected& want) {
  if (want.found) {
    const auto* got = std::get_if<RuntimePlan>(&result);
    // The streamed text is evaluated only when the assertion fails, that is when the result is not
    // a plan; it then shows the reason of the failure found instead.
    ASSERT_NE(got, nullptr) << std::get<RuntimeFailure>(result).reason;
    EXPECT_EQ(got->clientLibraryPath, want.libraryOrReason);
    EXPECT_EQ(got->runtimeType, want.type);
    // Compares optionals, so no folder at all and an empty folder name are different outcomes.
    EXPECT_EQ(got->userDataFolder, want.userDataFolder);
  } else {
    const auto* got = std::get_if<RuntimeFailure>(&result);
    ASSERT_NE(got, nullptr) << std::get<RuntimePlan>(result).clientLibraryPath;
    EXPECT_EQ(got->reason, want.libraryOrReason);
    EXPECT_EQ(got->kind, want.kind);
  }
}

TEST_P(RuntimeDiscoveryTest, FollowsTheLoaderRules) {
  const Case& c = GetParam();
  FakeMachine machine(c);
  // The environment is a temporary that lasts until the call returns, while the machine it points
  // into lives to the end of the test.
  expectOutcome(discoverRuntime(machine.environment(false), c.request),
                c.expected);
}

TEST_P(RuntimeDiscoveryTest, ElevatedIgnoresWhatAStandardUserCanWrite) {
  const Case& c = GetParam();
  FakeMachine machine(c);
  // Falls back to the limited outcome when the row has no separate one. PerUserOnly has none, so a
  // per-user install still counts for an elevated process; it is the per-user policies that must
  // not.
  expectOutcome(discoverRuntime(machine.environment(true), c.request),
                c.elevated.value_or(c.expected));
  // Checks the reads and not just the result, since a policy that was read and then dropped would
  // leave the outcome unchanged. Only the policy key is forbidden; reads of the updater's keys
  // under HKCU are expected.
  for (const auto& read : machine.reads_) {
    EXPECT_EQ(read.find("HKCU\\" + policies), std::string::npos) << read;
  }
  EXPECT_EQ(machine.variableReads_, 0);
}

// The last argument names each instance after its row, giving for example
// Environments/RuntimeDiscoveryTest.FollowsTheLoaderRules/PerMachine. The list is read during
// static initialization, so cases must be defined above this point.
INSTANTIATE_TEST_SUITE_P(Environments, RuntimeDiscoveryTest,
                         testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

TEST(RuntimeDiscovery, ReadsOnlyEBWebViewChannelByChannelMachineThenUser) {
  // Nothing is installed, so no hit ends the search early and the log covers the channels to the
  // last one.
  Case c{"", {}, {}, {}, profile, {}};
  FakeMachine machine(c);
  ASSERT_TRUE(std::holds_alternative<RuntimeFailure>(
      discoverRuntime(machine.environment(false), c.request)));
  std::vector<std::string> updaterReads;
  for (const auto& read : machine.reads_) {
    // Drops the policy lookups, which share the log; their key has Edge but not EdgeUpdate in its
    // path.
    if (read.find("EdgeUpdate") != std::string::npos) {
      updaterReads.push_back(read);
    }
  }
  std::vector<std::string> want;
  // Five channels with two roots each make ten reads. Comparing whole vectors fixes order and
  // number, so a repeated read or a second value read from an updater key fails as well.
  for (const char* guid :
       {stableGuid, betaGuid, devGuid, canaryGuid, internalGuid}) {
    want.push_back("HKLM\\" + clientState + guid + "\\EBWebView");
    want.push_back("HKCU\\" + clientState + guid + "\\EBWebView");
  }
  EXPECT_EQ(updaterReads, want);
}

TEST(RuntimeDiscovery, SkippedFolderIsNeverProbed) {
  // The first folder has a valid version name but lies below the minimum. Its library is missing
  // too, so the result would be the same if it were probed; only the log can show the difference.
  Case c{"",
         {},
         {installed(Root::localMachine32, stableGuid, "C:\\wv\\1.0.0.0"),
          stableUser},
         {userFolder},
         profile,
         {}};
  FakeMachine machine(c);
  discoverRuntime(machine.environment(false), c.request);
  // Exactly one probe, for the folder that is taken.
  EXPECT_EQ(machine.probes_, std::vector<std::string>{userFolder + library});
}

TEST(RuntimeDiscovery, MissingCallbacksMeanNothingInstalled) {
  // A default environment has no callbacks set. The search must cope with that and treat each
  // lookup as finding nothing, ending in an ordinary failure.
  RuntimeDiscovery result = discoverRuntime(RuntimeEnvironment{}, profile);
  const auto* failure = std::get_if<RuntimeFailure>(&result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, RuntimeFailure::Kind::notInstalled);
}

// NTFS names may hold unpaired surrogates; the search must hand over the
// very folder it was given, never one where U+FFFD stands instead.
TEST(RuntimeDiscovery, NamesWithUnpairedSurrogatesComeOutExact) {
  // Encodes UTF-16 units as WTF-8, the form the search works with. Unlike UTF-8 it has an encoding
  // for a lone surrogate: the unit D800 becomes the bytes ED A0 80 and can be turned back without
  // loss.
  const auto name = [](std::u16string_view units) {
    return wtf8FromUtf16(units);
  };
  const std::u16string exeFolder = u"C:\\Apps\\K\xD800";
  const std::u16string appData = u"C:\\Users\\\xDC01nn\\AppData";
  const std::u16string lib = u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  const std::string profileFolder =
      defaultUserDataFolder(name(exeFolder + u"\\Kolvera.exe"), name(appData));
  // The surrogate in the program's folder must not show up here, as only the file name is joined
  // to the data folder. The rows below pass this folder in their requests, hence the assertion
  // before they run.
  ASSERT_EQ(utf16FromWtf8(profileFolder), appData + u"\\Kolvera.exe");

  struct SurrogateCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<RegistryEntry> registry;
    // The expected paths are kept in UTF-16 and the results converted back, so the comparison is
    // made unit by unit.
    std::u16string runtimeFolder;
    std::u16string userDataFolder;
  };
  // One row for each way a path gets in: an updater record, the policies, and a variable joined to
  // the program's folder. The last one has a high and a low surrogate in one path, but with \\rt
  // between them, so they must not be merged into a pair.
  const SurrogateCase table[] = {
      {"VersionFolderFromTheRegistry",
       {},
       {installed(Root::localMachine32, stableGuid,
                  name(u"E:\\\xDBFFwv\\120.0.2210.91"))},
       u"E:\\\xDBFFwv\\120.0.2210.91",
       appData + u"\\Kolvera.exe"},
      {"BrowserFolderPolicyAndUserDataPolicy",
       {},
       {policy(Root::localMachine, "BrowserExecutableFolder", "*",
               name(u"D:\\\xDFFF")),
        policy(Root::localMachine, "UserDataFolder", "Kolvera.exe",
               name(u"D:\\data\xD83D"))},
       u"D:\\\xDFFF",
       u"D:\\data\xD83D"},
      {"BrowserFolderBesideTheExecutable",
       {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", name(u"rt\xDC00")}},
       {},
       exeFolder + u"\\rt\xDC00",
       appData + u"\\Kolvera.exe"},
  };
  for (const auto& c : table) {
    // Request and expected outcome stay empty, since this test passes its own request and compares
    // the paths itself.
    Case machineCase{c.name, c.env, c.registry, {name(c.runtimeFolder)},
                     {},     {}};
    FakeMachine machine(machineCase);
    RuntimeEnvironment environment = machine.environment(false);
    // Only the folder is replaced. The file name stays Kolvera.exe, so the policy entered under
    // that name still applies.
    environment.exeFolder = name(exeFolder);
    const RuntimeDiscovery result = discoverRuntime(
        environment, RuntimeRequest{std::nullopt, profileFolder});
    const auto* got = std::get_if<RuntimePlan>(&result);
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(utf16FromWtf8(got->clientLibraryPath), c.runtimeFolder + lib)
        << c.name;
    // Checked before the value is dereferenced below; a failure here ends the test at this row.
    ASSERT_TRUE(got->userDataFolder.has_value()) << c.name;
    EXPECT_EQ(utf16FromWtf8(*got->userDataFolder), c.userDataFolder) << c.name;
  }
}

// The box of a profile that cannot be written names the folder the runtime
// was given: the same the start hands over, and the setting that chose it.
TEST(ProfileFolderInEffect, TheFolderTheStartHandsOverAndItsSetting) {
  const std::string ownFolder = "C:\\Users\\ann\\AppData\\Roaming\\Kolvera.exe";
  const std::string variable = "WEBVIEW2_USER_DATA_FOLDER";
  // The expected name of a policy setting: root, key and policy, then the app's value name in
  // parentheses.
  const std::string machinePolicy =
      "HKLM\\" + policies + "UserDataFolder (Kolvera.exe)";
  const std::string userPolicy =
      "HKCU\\" + policies + "UserDataFolder (Kolvera.exe)";
  // The outcome when nothing overrides: the program's own folder, no setting to name, and the flag
  // true since the path is complete.
  const ProfileFolderInEffect own{ownFolder, "", true};
  struct ProfileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<RegistryEntry> registry;
    // Both outcomes are spelled out in each row; unlike in Case there is no fallback from elevated
    // to limited.
    ProfileFolderInEffect limited;
    ProfileFolderInEffect elevated;
  };
  // The flag is false where the path depends on a base: "data\\profile" needs a folder and
  // "\\data" a drive, so both come back as written. The share path "\\\\srv\\share\\p" is complete
  // and counts as known.
  const ProfileCase table[] = {
      {"NoOverride", {}, {}, own, own},
      {"VariableBeforeEveryPolicy",
       {{variable, "D:\\Data"}},
       {policy(Root::localMachine, "UserDataFolder", "Kolvera.exe",
               "E:\\Machine")},
       {"D:\\Data", variable, true},
       {"E:\\Machine", machinePolicy, true}},
      {"RelativeVariableCannotBeKnown",
       {{variable, "data\\profile"}},
       {},
       {"data\\profile", variable, false},
       own},
      {"RootRelativeCannotBeKnownEither",
       {{variable, "\\data"}},
       {},
       {"\\data", variable, false},
       own},
      {"EmptyVariableIsNotSet", {{variable, ""}}, {}, own, own},
      {"UserPolicyIgnoredElevated",
       {},
       {policy(Root::currentUser32, "UserDataFolder", "Kolvera.exe",
               "\\\\srv\\share\\p")},
       {"\\\\srv\\share\\p", userPolicy, true},
       own},
      {"MachinePolicyBeforeUserPolicy",
       {},
       {policy(Root::currentUser32, "UserDataFolder", "Kolvera.exe",
               "F:\\User"),
        policy(Root::localMachine, "UserDataFolder", "Kolvera.exe",
               "E:\\Machine")},
       {"E:\\Machine", machinePolicy, true},
       {"E:\\Machine", machinePolicy, true}},
      {"PolicyForAllAppsDoesNotCount",
       {},
       {policy(Root::localMachine, "UserDataFolder", "*", "E:\\All")},
       own,
       own},
  };
  for (const ProfileCase& c : table) {
    Case machineCase{c.name, c.env, c.registry, {machineFolder}, {}, {}};
    // Without an install and its library discoverRuntime would fail, and there would be no plan
    // whose folder could be compared.
    machineCase.registry.push_back(stableMachine);
    FakeMachine machine(machineCase);
    for (const bool elevated : {false, true}) {
      const RuntimeEnvironment environment = machine.environment(elevated);
      const ProfileFolderInEffect got =
          profileFolderInEffect(environment, ownFolder);
      EXPECT_EQ(got, elevated ? c.elevated : c.limited)
          << c.name << (elevated ? " elevated" : "") << ": " << got.folder
          << " / " << got.overriddenBy;
      // Starts with the same environment and folder, so the folder reported and the folder handed
      // over cannot drift apart: a change to the precedence of variable and policies in one
      // function alone fails here.
      const RuntimeDiscovery started =
          discoverRuntime(environment, RuntimeRequest{std::nullopt, ownFolder});
      // Hides the helper function plan for the rest of the loop body.
      const auto* plan = std::get_if<RuntimePlan>(&started);
      ASSERT_NE(plan, nullptr) << c.name;
      EXPECT_EQ(plan->userDataFolder, got.folder) << c.name;
    }
  }
}

TEST(RuntimeVersionFolder, StartableFromVersion86_0_616_0) {
  const std::pair<const char*, bool> table[] = {
      {"C:\\wv\\86.0.616.0", true},
      {"C:\\wv\\100.0.1185.29", true},
      {"C:\\wv\\999.0.0.0", true},
      {"C:\\wv\\120.0.2210", true},
      {"C:\\wv\\120.0.2210.91.1", true},
      {"C:\\wv\\86.0.616.00", true},
      {"C:\\wv\\086.0.616.0", true},
      {"C:\\wv\\86.1", true},
      {"C:\\wv\\99999999999999999999.0.0.0", true},
      {"120.0.2210.91", true},
      {"C:/wv/120.0.2210.91", true},
      {"C:\\wv\\86.0.615.9", false},
      {"C:\\wv\\86.0.616", true},
      {"C:\\wv\\86", false},
      {"C:\\wv\\1.0.0.0", false},
      {"C:\\wv\\0.0.0.0", false},
      {"C:\\wv\\current", false},
      {"", false},
      {"C:\\wv\\120.0.2210.91\\", false},
      {"C:\\wv\\120..2210.91", false},
      {"C:\\wv\\120.0.2210.", false},
      {"C:\\wv\\ 120.0.2210.91", false},
      {"C:\\wv\\120.0.2210.91a", false},
      {"C:\\wv\\-120.0.2210.91", false},
  };
  for (const auto& [folder, startable] : table) {
    EXPECT_EQ(isStartableRuntimeFolder(folder), startable) << folder;
  }
}

}  // namespace
}  // namespace kolvera
