// The built-in settings of Kolvera. The program reads no command line and no
// configuration file: everything is here.
#pragma once

#include <string_view>

namespace kolvera {

inline constexpr std::string_view productName = "Kolvera";

// The hosted web application.
inline constexpr std::string_view appUrl = "https://app.kolvera.com";

inline constexpr unsigned clientWidth = 1100;
inline constexpr unsigned clientHeight = 760;

// Where the WebView2 Runtime is downloaded from.
inline constexpr std::string_view runtimeDownloadUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// Shown when the browser control cannot be started, above all when the
// WebView2 Runtime is missing.
inline constexpr std::string_view startupErrorText =
    "Не удалось запустить Kolvera.\n"
    "Установите Microsoft Edge WebView2 Runtime:\n"
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

}  // namespace kolvera
