/*
 * Checks, word for word, the Russian texts for a start-up that fails for good and for a browser
 * that keeps stopping. fatalKindOf sorts an error code into a kind; fatalFailureText then builds a
 * heading, the kind's sentence, the code and, if there is a log, its path. The expected sentences
 * are written out here, so a change of wording has to be made in both places.
 */
#include "recovery/failure_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/log_line.h"
#include "core/settings.h"

namespace kolvera {
namespace {

TEST(FailureMessage, EachCodeGetsItsKindsSentence) {
  struct Case {
    std::uint32_t code;
    FatalKind kind;
    std::string sentence;
  };
  // The Cyrillic letters show that a path outside ASCII reaches the text unchanged.
  const std::string folder = "C:\\Users\\Анна\\AppData\\Roaming\\Kolvera.exe";
  const std::string rights =
      "Не удаётся записать в папку профиля; проверьте права на неё и её "
      "путь: " +
      folder;
  // Four of the codes below share this sentence, so only the code line tells their boxes apart.
  const std::string runtime =
      "Не удалось запустить Microsoft Edge WebView2 Runtime; запустите "
      "Kolvera снова.";
  const Case cases[] = {
      {0x80070005, FatalKind::profileNotWritable, rights},
      {0x8000FFFF, FatalKind::profileNotWritable, rights},
      {0x80070050, FatalKind::profileNotWritable, rights},
      {0x80070003, FatalKind::profileNotWritable, rights},
      {0x8007007B, FatalKind::profileNotWritable, rights},
      {0x80070070, FatalKind::diskFull,
       "Диск заполнен; освободите место и запустите Kolvera снова."},
      {0x8007139F, FatalKind::profileInUse,
       "Профиль Kolvera занят другой программой с другими настройками; "
       "закройте её и запустите Kolvera снова."},
      {0x800704EC, FatalKind::blockedByPolicy,
       "Политика администратора запрещает компонент браузера Microsoft Edge "
       "WebView2; обратитесь к администратору."},
      {0x8007064E, FatalKind::runtimeFailed, runtime},
      {0x80080005, FatalKind::runtimeFailed, runtime},
      {0x80004003, FatalKind::runtimeFailed, runtime},
      {0x8badf00d, FatalKind::runtimeFailed, runtime},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatalKindOf(c.code), c.kind) << std::hex << c.code;
    // With no log path the text ends at the code, without an empty line in the log's place.
    EXPECT_EQ(fatalFailureText(fatalKindOf(c.code), c.code, {folder, "", true},
                               std::nullopt),
              "Не удалось запустить Kolvera.\n" + c.sentence +
                  "\nКод ошибки: " + hresultHex(c.code))
        << std::hex << c.code;
  }
}

TEST(FailureMessage, TheProfileBoxNamesTheFolderTheRuntimeUses) {
  struct Case {
    // Holds the folder, the setting that chose it and whether its path is absolute; false in the
    // last field brings in the words for a relative path.
    ProfileFolderInEffect folder;
    std::string sentence;
  };
  const std::string variable = "WEBVIEW2_USER_DATA_FOLDER";
  // The setting's name goes into the sentence exactly as given, with the value name in parentheses
  // as part of it.
  const std::string policy =
      "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\UserDataFolder "
      "(Kolvera.exe)";
  const Case cases[] = {
      {{"D:\\Profiles\\anna", variable, true},
       "Не удаётся записать в папку профиля, заданную в "
       "WEBVIEW2_USER_DATA_FOLDER; проверьте права на неё и её путь: "
       "D:\\Profiles\\anna"},
      {{"\\\\srv\\p", policy, true},
       "Не удаётся записать в папку профиля, заданную в " + policy +
           "; проверьте права на неё и её путь: \\\\srv\\p"},
      // A relative path: where the runtime puts it cannot be known, so the
      // setting and its value are named.
      {{"profiles\\anna", variable, false},
       "Не удаётся записать в папку профиля, заданную в "
       "WEBVIEW2_USER_DATA_FOLDER относительным путём; проверьте права на "
       "неё и её путь: profiles\\anna"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatalFailureText(FatalKind::profileNotWritable, 0x80070005,
                               c.folder, std::nullopt),
              "Не удалось запустить Kolvera.\n" + c.sentence +
                  "\nКод ошибки: 80070005")
        << c.folder.folder;
  }
}

TEST(FailureMessage, TheLogFileIsNamedWhenOneIsWritten) {
  // The code is padded to eight lower-case hex digits, so 0xabcd is shown as 0000abcd, and the
  // log's path follows it as the last line.
  EXPECT_EQ(fatalFailureText(FatalKind::runtimeFailed, 0x0000abcd,
                             {"p", "", true}, "C:\\L\\Kolvera.log"),
            "Не удалось запустить Kolvera.\n"
            "Не удалось запустить Microsoft Edge WebView2 Runtime; запустите "
            "Kolvera снова.\n"
            "Код ошибки: 0000abcd\n"
            "Журнал: C:\\L\\Kolvera.log");
}

TEST(FailureMessage, BrowserKeepsStoppingGivesTheRuntimeLink) {
  // The link is spelled out and not taken from runtimeDownloadUrl, so a new link in this box fails
  // the test until it is changed here too.
  const std::string text =
      "Компонент браузера Microsoft Edge WebView2 постоянно "
      "останавливается.\n"
      "Запустите Kolvera снова, а если это повторится, переустановите "
      "Microsoft Edge WebView2 Runtime:\n"
      "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
  EXPECT_EQ(browserKeepsStoppingText(std::nullopt), text);
  // The log line goes after the link, so the link ends the text only when there is no log.
  EXPECT_EQ(browserKeepsStoppingText("D:\\x.log"),
            text + "\nЖурнал: D:\\x.log");
  // The link is the start-up box's.
  EXPECT_TRUE(startupErrorText.ends_with(runtimeDownloadUrl));
}

}  // namespace
}  // namespace kolvera
