/*
 * Shows an error box through a MessageBoxW found at run time, and returns without showing anything
 * when the library or the function cannot be had.
 */
#include "win/message_box_win.h"

#include <windows.h>

#include <optional>
#include <string>

#include "win/owned.h"
#include "win/wide_text.h"

namespace kolvera {

void msgBox(std::string_view text, std::string_view caption) {
  // Looked up in the system folder only, never next to the executable.
  const ModuleHandle user32(
      LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!user32) return;
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  const auto messageBox = reinterpret_cast<MessageBoxFn>(
      reinterpret_cast<void*>(GetProcAddress(user32.get(), "MessageBoxW")));
  if (!messageBox) return;
  const std::optional<std::wstring> wideText = toWide(text);
  const std::optional<std::wstring> wideCaption = toWide(caption);
  // A text that holds U+0000 does not convert and goes in as null; for a null caption Windows
  // shows its default title, "Error".
  messageBox(nullptr, wideText ? wideText->c_str() : nullptr,
             wideCaption ? wideCaption->c_str() : nullptr, MB_ICONERROR);
}

}  // namespace kolvera
