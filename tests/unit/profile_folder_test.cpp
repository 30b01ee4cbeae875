/*
 * Checks three functions that work on Windows paths as text: one takes the last element, one
 * normalises separators and dot elements, and one builds a profile folder from a program path and
 * an application data folder. The folder rows combine the other two behaviours: the data folder
 * comes out normalised, and the last element of the program path is appended with its extension.
 */
#include "core/profile_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvera {
namespace {

TEST(LastPathElement, TakesTextAfterLastSeparator) {
  // Both slash directions separate, and mixing them is fine. Separators at the end are skipped
  // before the last element is taken, so a folder path gives the folder's name; a path of
  // separators alone gives an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\Program Files\Kolvera\Kolvera.exe)", "Kolvera.exe"},
      {"C:/Tools/kolvera-beta.EXE", "kolvera-beta.EXE"},
      {R"(C:\mixed/sep\Kolvera.exe)", "Kolvera.exe"},
      {R"(C:\Kolvera\)", "Kolvera"},
      {R"(C:\Kolvera\\//)", "Kolvera"},
      {R"(\\server\share\app.exe)", "app.exe"},
      {"Kolvera.exe", "Kolvera.exe"},
      {"", ""},
      {R"(\\\)", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(lastPathElement(path), expected) << path;
  }
}

TEST(CleanWindowsPath, NormalisesSeparatorsAndDots) {
  // A .. removes the element before it but cannot climb past a drive root or a network share. In a
  // relative path with nothing left to remove it is kept: in ..\a\..\..\b the first .. after a
  // cancels a, the next stays, giving ..\..\b. A relative path that cancels out entirely becomes a
  // single dot, while empty input stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\Users\Ann\AppData\Roaming)", R"(C:\Users\Ann\AppData\Roaming)"},
      {"C:/Users/Ann//AppData///Roaming/", R"(C:\Users\Ann\AppData\Roaming)"},
      {R"(C:\a\.\b\..\c\)", R"(C:\a\c)"},
      {R"(C:\a\b\..\..\..\..\c)", R"(C:\c)"},  // stops at the drive root
      {R"(C:\)", R"(C:\)"},
      {"C:/", R"(C:\)"},
      {R"(C:\..)", R"(C:\)"},
      {R"(c:\x\)", R"(c:\x)"},
      {R"(\\server\share\a\..\..\..\b)", R"(\\server\share\b)"},
      {"//server/share/", R"(\\server\share)"},
      {R"(\\server\\share\\x)", R"(\\server\share\x)"},
      {R"(\Users\..\..\x)", R"(\x)"},
      {R"(C:rel\..\x)", "C:x"},
      {R"(a\b\..\c)", R"(a\c)"},
      {R"(..\a\..\..\b)", R"(..\..\b)"},
      {R"(a\..)", "."},
      {".", "."},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(cleanWindowsPath(path), expected) << path;
  }
}

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
struct FolderCase {
  const char* name;
  const char* modulePath;
  const char* appData;
  const char* expected;
};

class DefaultUserDataFolderTest : public testing::TestWithParam<FolderCase> {};

// In the row dots_in_app_data the single dot is dropped and AppData is cancelled by the .. after
// it, leaving Roaming directly under the user's folder. With an empty data folder the result is
// the bare file name, with no separator in front.
TEST_P(DefaultUserDataFolderTest, JoinsAppDataAndExecutableName) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(defaultUserDataFolder(c.modulePath, c.appData), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultUserDataFolderTest,
    testing::Values(
        FolderCase{"plain", R"(C:\Program Files\Kolvera\Kolvera.exe)",
                   R"(C:\Users\Ann\AppData\Roaming)",
                   R"(C:\Users\Ann\AppData\Roaming\Kolvera.exe)"},
        // A renamed copy keeps a profile of its own beside the first one.
        FolderCase{"renamed_copy", R"(D:\Downloads\Kolvera (1).exe)",
                   R"(C:\Users\Ann\AppData\Roaming)",
                   R"(C:\Users\Ann\AppData\Roaming\Kolvera (1).exe)"},
        FolderCase{"trailing_separators", R"(C:\K\Kolvera.exe)",
                   R"(C:\Users\Ann\AppData\Roaming\\)",
                   R"(C:\Users\Ann\AppData\Roaming\Kolvera.exe)"},
        FolderCase{"forward_slashes", "C:/K/Kolvera.exe",
                   "C:/Users/Ann/AppData/Roaming",
                   R"(C:\Users\Ann\AppData\Roaming\Kolvera.exe)"},
        FolderCase{"dots_in_app_data", R"(C:\K\Kolvera.exe)",
                   R"(C:\Users\Ann\.\AppData\..\Roaming)",
                   R"(C:\Users\Ann\Roaming\Kolvera.exe)"},
        FolderCase{"dot_dot_above_root", R"(C:\K\Kolvera.exe)", R"(C:\..\..)",
                   R"(C:\Kolvera.exe)"},
        FolderCase{"drive_root", R"(C:\K\Kolvera.exe)", R"(C:\)",
                   R"(C:\Kolvera.exe)"},
        FolderCase{"unc", R"(\\fs\apps\Kolvera.exe)",
                   R"(\\fs\profiles\ann\..\..\..\bob\Roaming)",
                   R"(\\fs\profiles\bob\Roaming\Kolvera.exe)"},
        FolderCase{"empty_app_data_gives_bare_name",
                   R"(C:\Program Files\Kolvera\Kolvera.exe)", "",
                   "Kolvera.exe"},
        FolderCase{"relative_app_data", R"(C:\K\Kolvera.exe)", "profiles/",
                   R"(profiles\Kolvera.exe)"}),
    [](const testing::TestParamInfo<FolderCase>& info) {
      // Without this function GoogleTest would number the rows, and a failure would show an index
      // in the test name instead of the row's name.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kolvera
