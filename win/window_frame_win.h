// Windows only. The frame of a window at the DPI of the monitor it is on.
#pragma once

#include <windows.h>

#include "core/window_placement.h"

namespace kolvera {

// The per-DPI functions of user32. Windows 10 1607 brought them, so they are
// looked up at run time rather than imported.
struct DpiFunctions {
  BOOL(WINAPI* adjustWindowRectExForDpi)
  (RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
};

// The system's, looked up once; null members where the system lacks them.
inline const DpiFunctions& systemDpiFunctions() {
  static const DpiFunctions functions = [] {
    DpiFunctions found;
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
      found.adjustWindowRectExForDpi =
          reinterpret_cast<decltype(found.adjustWindowRectExForDpi)>(
              reinterpret_cast<void*>(
                  GetProcAddress(user32, "AdjustWindowRectExForDpi")));
      found.getDpiForWindow = reinterpret_cast<decltype(found.getDpiForWindow)>(
          reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    }
    return found;
  }();
  return functions;
}

// The frame of `window` with `style` (no menu, no extended style) at the
// window's own DPI. AdjustWindowRect knows only the system DPI, which a
// monitor with another scale does not have; it is the answer only where the
// per-DPI functions are missing or the window's DPI is unknown.
inline FrameInsets windowFrame(
    HWND window, DWORD style,
    const DpiFunctions& functions = systemDpiFunctions()) {
  RECT frame{0, 0, 0, 0};
  const UINT dpi =
      functions.getDpiForWindow ? functions.getDpiForWindow(window) : 0;
  if (!functions.adjustWindowRectExForDpi || dpi == 0 ||
      !functions.adjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi)) {
    frame = RECT{0, 0, 0, 0};
    AdjustWindowRect(&frame, style, FALSE);
  }
  return {-frame.left, -frame.top, frame.right, frame.bottom};
}

}  // namespace kolvera
