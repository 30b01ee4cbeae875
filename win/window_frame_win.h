// Windows only. The frame of a window at the DPI of the monitor it is on.
#pragma once

#include <windows.h>

#include "core/window_placement.h"

namespace kolvera {

// The user32 functions a window's frame is computed with. The per-DPI ones
// came with Windows 10 1607, so they are looked up at run time rather than
// imported; AdjustWindowRect, which knows only the system DPI, is there on
// every version. Tests put functions of their own here to see what the
// frame is asked for.
struct FrameFunctions {
  BOOL(WINAPI* adjustWindowRectExForDpi)
  (RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustWindowRect)(RECT*, DWORD, BOOL) = &AdjustWindowRect;
};

// The system's, looked up once; null per-DPI members where the system lacks
// them.
inline const FrameFunctions& systemFrameFunctions() {
  static const FrameFunctions functions = [] {
    FrameFunctions found;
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
// window's own DPI. The system-DPI frame is the answer only where the
// per-DPI functions are missing, the window's DPI is unknown or the per-DPI
// adjustment fails: a monitor with another scale than the system's has
// another frame.
inline FrameInsets windowFrame(
    HWND window, DWORD style,
    const FrameFunctions& functions = systemFrameFunctions()) {
  RECT frame{0, 0, 0, 0};
  const UINT dpi =
      functions.getDpiForWindow ? functions.getDpiForWindow(window) : 0;
  if (!functions.adjustWindowRectExForDpi || dpi == 0 ||
      !functions.adjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi)) {
    frame = RECT{0, 0, 0, 0};
    functions.adjustWindowRect(&frame, style, FALSE);
  }
  return {-frame.left, -frame.top, frame.right, frame.bottom};
}

}  // namespace kolvera
