#include "recovery/failure_message.h"

#include "core/log_line.h"
#include "core/settings.h"

namespace kolvera {
namespace {

std::string logFileLine(std::optional<std::string_view> logFile) {
  if (!logFile) return "";
  return "\nЖурнал: " + std::string(*logFile);
}

}  // namespace

FatalKind fatalKindOf(std::uint32_t code) {
  switch (code) {
    case 0x80070005:  // E_ACCESSDENIED: the folder cannot be created
    case 0x8000FFFF:  // E_UNEXPECTED: the runtime has no rights on it
    case 0x80070050:  // ERROR_FILE_EXISTS: a file has the folder's name
    case 0x80070003:  // ERROR_PATH_NOT_FOUND: a folder on its path is not
                      // there
    case 0x8007007B:  // ERROR_INVALID_NAME: no folder can have its name
      return FatalKind::profileNotWritable;
    case 0x80070070:  // ERROR_DISK_FULL
      return FatalKind::diskFull;
    case 0x8007139F:  // ERROR_INVALID_STATE
      return FatalKind::profileInUse;
    case 0x800704EC:  // ERROR_ACCESS_DISABLED_BY_POLICY
      return FatalKind::blockedByPolicy;
    default:
      return FatalKind::runtimeFailed;
  }
}

std::string fatalFailureText(FatalKind kind, std::uint32_t code,
                             const ProfileFolderInEffect& profileFolder,
                             std::optional<std::string_view> logFile) {
  std::string text = "Не удалось запустить Kolvera.\n";
  switch (kind) {
    case FatalKind::profileNotWritable:
      text += "Не удаётся записать в папку профиля";
      // The runtime takes the folder a setting names instead of the
      // program's own: the box must send the user to that one.
      if (!profileFolder.overriddenBy.empty()) {
        text += ", заданную в " + profileFolder.overriddenBy;
        if (!profileFolder.known) text += " относительным путём";
      }
      text += "; проверьте права на неё и её путь: " + profileFolder.folder;
      break;
    case FatalKind::diskFull:
      text += "Диск заполнен; освободите место и запустите Kolvera снова.";
      break;
    case FatalKind::profileInUse:
      text +=
          "Профиль Kolvera занят другой программой с другими "
          "настройками; закройте её и запустите Kolvera снова.";
      break;
    case FatalKind::blockedByPolicy:
      text +=
          "Политика администратора запрещает компонент браузера "
          "Microsoft Edge WebView2; обратитесь к администратору.";
      break;
    case FatalKind::runtimeFailed:
      text +=
          "Не удалось запустить Microsoft Edge WebView2 Runtime; "
          "запустите Kolvera снова.";
      break;
  }
  text += "\nКод ошибки: " + hresultHex(code);
  return text + logFileLine(logFile);
}

std::string browserKeepsStoppingText(std::optional<std::string_view> logFile) {
  std::string text =
      "Компонент браузера Microsoft Edge WebView2 постоянно "
      "останавливается.\n"
      "Запустите Kolvera снова, а если это повторится, переустановите "
      "Microsoft Edge WebView2 Runtime:\n";
  text += runtimeDownloadUrl;
  return text + logFileLine(logFile);
}

}  // namespace kolvera
