// Finds the message box captioned "Kolvera" of another process, prints what
// it shows as one JSON line on standard output, waits for a line on standard
// input (time for a screenshot), then presses its OK button.
//
// Usage: message_box_reader [timeout-ms]
// Exit status: 0 when a box was read and dismissed, 2 when none appeared.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../json_text_win.h"

namespace {

using e2e::jsonText;

struct IconSearch {
  HWND icon = nullptr;
};

BOOL CALLBACK findIconControl(HWND child, LPARAM param) {
  wchar_t name[32] = {};
  GetClassNameW(child, name, 32);
  LONG style = GetWindowLongW(child, GWL_STYLE);
  if (lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    reinterpret_cast<IconSearch*>(param)->icon = child;
    return FALSE;
  }
  return TRUE;
}

// The icon control's pixels compared with a system icon drawn here on the
// same background: another process's icon handle cannot be read, but its
// picture on the screen can.
double iconDifference(HWND control, LPCWSTR systemIcon) {
  RECT area;
  GetClientRect(control, &area);
  int w = area.right, h = area.bottom;
  if (w <= 0 || h <= 0) return 1.0;
  // Read from the screen: another process's window surface is not readable
  // through its own device context under every window system.
  POINT origin{0, 0};
  ClientToScreen(control, &origin);
  HDC screen = GetDC(nullptr);
  HDC shown = CreateCompatibleDC(screen);
  HBITMAP shownBitmap = CreateCompatibleBitmap(screen, w, h);
  SelectObject(shown, shownBitmap);
  BitBlt(shown, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
  COLORREF background = GetPixel(shown, 0, 0);
  HDC drawn = CreateCompatibleDC(screen);
  HBITMAP drawnBitmap = CreateCompatibleBitmap(screen, w, h);
  SelectObject(drawn, drawnBitmap);
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(drawn, &area, brush);
  DeleteObject(brush);
  DrawIconEx(drawn, 0, 0, LoadIconW(nullptr, systemIcon), 0, 0, 0, nullptr,
             DI_NORMAL | DI_DEFAULTSIZE);
  // Mean colour distance: tolerant of edge blending, yet the system icons
  // differ in colour (red cross, yellow triangle, blue signs) by far more.
  double distance = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      COLORREF a = GetPixel(shown, x, y), b = GetPixel(drawn, x, y);
      distance += std::abs(GetRValue(a) - GetRValue(b)) +
                  std::abs(GetGValue(a) - GetGValue(b)) +
                  std::abs(GetBValue(a) - GetBValue(b));
    }
  }
  DeleteDC(drawn);
  DeleteObject(drawnBitmap);
  DeleteDC(shown);
  DeleteObject(shownBitmap);
  ReleaseDC(nullptr, screen);
  return distance / (3.0 * 255.0 * w * h);
}

}  // namespace

int main(int argc, char** argv) {
  DWORD timeout = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  HWND box = nullptr;
  for (DWORD waited = 0; waited < timeout && box == nullptr; waited += 50) {
    box = FindWindowW(L"#32770", L"Kolvera");
    if (box == nullptr) Sleep(50);
  }
  if (box == nullptr) {
    std::printf("{\"found\":false}\n");
    return 2;
  }
  // Let it finish painting before its pixels are compared.
  Sleep(300);
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  wchar_t caption[256] = {};
  GetWindowTextW(box, caption, 256);
  IconSearch search;
  EnumChildWindows(box, findIconControl, reinterpret_cast<LPARAM>(&search));
  std::string icon = "null";
  if (search.icon) {
    const struct {
      const char* name;
      LPCWSTR id;
    } icons[] = {{"error", IDI_ERROR},
                 {"warning", IDI_WARNING},
                 {"information", IDI_INFORMATION},
                 {"question", IDI_QUESTION}};
    const char* best = nullptr;
    double bestDifference = 2.0;
    for (const auto& candidate : icons) {
      double d = iconDifference(search.icon, candidate.id);
      if (d < bestDifference) {
        bestDifference = d;
        best = candidate.name;
      }
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "{\"closest\":\"%s\",\"difference\":%.4f}",
                  best, bestDifference);
    icon = buf;
  }
  HWND okButton = GetDlgItem(box, IDOK);
  std::printf(
      "{\"found\":true,\"caption\":%s,\"text\":%s,\"icon\":%s,\"owner\":%s,"
      "\"ok\":%s}\n",
      jsonText(caption).c_str(), jsonText(text).c_str(), icon.c_str(),
      GetWindow(box, GW_OWNER) ? "true" : "false", okButton ? "true" : "false");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    // No one to wait for: dismiss at once.
  }
  if (okButton) {
    SendMessageW(okButton, BM_CLICK, 0, 0);
  } else {
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  return 0;
}
