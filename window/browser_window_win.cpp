// Windows only.
#include "window/browser_window_win.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "core/boundary.h"
#include "core/window_placement.h"
#include "win/wide_text.h"
#include "win/window_frame_win.h"

namespace kolvera {
namespace {

constexpr wchar_t windowClassName[] = L"webview";

// Lets the window procedure find the object of its window. Entries are never
// removed: the objects live until the process ends.
std::shared_mutex windowsLock;
std::unordered_map<HWND, BrowserWindow*>& windows() {
  static auto* table = new std::unordered_map<HWND, BrowserWindow*>();
  return *table;
}

BrowserWindow* findWindow(HWND handle) {
  std::shared_lock lock(windowsLock);
  const auto found = windows().find(handle);
  return found == windows().end() ? nullptr : found->second;
}

// The plain, ANSI-named export is the one the loop uses for dialog-style
// keyboard handling; it is looked up once, by name.
using IsDialogMessageFn = BOOL(WINAPI*)(HWND, MSG*);
IsDialogMessageFn isDialogMessage() {
  static const IsDialogMessageFn function = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC found =
        user32 ? GetProcAddress(user32, "IsDialogMessage") : nullptr;
    return reinterpret_cast<IsDialogMessageFn>(reinterpret_cast<void*>(found));
  }();
  return function;
}

}  // namespace

LRESULT CALLBACK browserWindowProc(HWND handle, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
  // Messages sent while CreateWindowExW runs arrive before the association.
  BrowserWindow* window = findWindow(handle);
  if (!window) return DefWindowProcW(handle, message, wParam, lParam);
  // The system's dispatch frames are no place for a C++ exception: it stops
  // here, and the message gets the default answer.
  bool handled = false;
  const LRESULT result = callAtBoundary("Window procedure", LRESULT{0}, [&] {
    const LRESULT answer = window->handleMessage(message, wParam, lParam);
    handled = true;
    return answer;
  });
  return handled ? result : DefWindowProcW(handle, message, wParam, lParam);
}

BrowserWindow::BrowserWindow(const BrowserWindowOptions& options)
    : uiThreadId_(GetCurrentThreadId()),
      host_(options.userDataFolder, options.debugMode),
      focusOnActivate_(options.focusOnActivate),
      tasks_([this] {
        // A wake-up lost to a modal loop leaves its task queued for the
        // next one.
        PostThreadMessageW(uiThreadId_, WM_APP, 0, 0);
      }) {
  host_.setPageMessageHandler([this](const char16_t* text) {
    handlePageMessage(*this, text, pageMessageText_);
  });
  host_.setDocumentScript(std::string(pageBridgeScript));
  // Every task of this window is work for the view of its moment (in this
  // program only the bridge posts, and it posts replies to the page).
  host_.setViewDroppedHandler([this] { tasks_.discardQueued(); });
}

LRESULT BrowserWindow::handleMessage(UINT message, WPARAM wParam,
                                     LPARAM lParam) {
  switch (message) {
    case WM_MOVE:
    case WM_MOVING:
      host_.notifyMoved();
      return 0;
    case WM_SIZE:
      host_.resizeToClient();
      return 0;
    case WM_ACTIVATE:
      // No default handling: it would put the keyboard focus on this window
      // rather than into the view.
      if (LOWORD(wParam) != WA_INACTIVE && focusOnActivate_) host_.focusView();
      return 0;
    case WM_CLOSE:
      host_.windowClosing();
      DestroyWindow(handle_);
      return 0;
    case WM_DESTROY:
      host_.windowClosing();
      PostQuitMessage(0);
      return 0;
    case WM_GETMINMAXINFO:
      return 0;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMRESUMEAUTOMATIC) host_.systemResumed();
      return TRUE;
    case WM_NCLBUTTONDOWN:
      SetFocus(handle_);
      break;
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

BrowserWindow* createBrowserWindow(const BrowserWindowOptions& options) {
  // Never deleted: the association table keeps the window object, and with
  // it the host and the WebView2 objects, until the process ends.
  auto* window = new BrowserWindow(options);

  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);
  auto icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(options.iconResourceId), IMAGE_ICON,
                 0, 0, LR_DEFAULTSIZE | LR_SHARED));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = browserWindowProc;
  windowClass.hInstance = module;
  windowClass.hIcon = icon;
  windowClass.hIconSm = icon;
  windowClass.lpszClassName = windowClassName;
  RegisterClassExW(&windowClass);

  const WindowPlacement placement =
      placeWindow(options.width, options.height, options.centerOnScreen,
                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  const std::wstring title = toWide(options.title).value_or(L"");
  const HWND handle = CreateWindowExW(
      0, windowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
      placement.defaultPosition ? CW_USEDEFAULT : placement.x,
      placement.defaultPosition ? CW_USEDEFAULT : placement.y, placement.width,
      placement.height, nullptr, nullptr, module, nullptr);
  // Without a window the control cannot be created and nothing could end
  // the wait for it: report the failure at once.
  if (!handle) return nullptr;

  window->handle_ = handle;
  {
    std::unique_lock lock(windowsLock);
    windows()[handle] = window;
  }

  // Showing activates the window, which already asks the host for focus;
  // the host keeps that request until the view exists.
  ShowWindow(handle, SW_SHOW);
  UpdateWindow(handle);
  SetFocus(handle);

  // Ready means fitted to the client area and configured as well.
  if (!window->host_.embed(handle)) return nullptr;
  return window;
}

void BrowserWindow::setClientSize(int width, int height) {
  const LONG_PTR style = GetWindowLongPtrW(handle_, GWL_STYLE);
  SetWindowLongPtrW(handle_, GWL_STYLE, style | WS_THICKFRAME | WS_MAXIMIZEBOX);
  const WindowSize outer = outerSizeForClient(
      width, height, windowFrame(handle_, WS_OVERLAPPEDWINDOW));
  SetWindowPos(handle_, nullptr, 0, 0, outer.width, outer.height,
               SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  host_.resizeToClient();
}

void BrowserWindow::navigate(std::string_view url) { host_.navigate(url); }

void BrowserWindow::evalScript(std::string_view script) {
  host_.evalScript(script);
}

void BrowserWindow::runUiLoop() {
  const IsDialogMessageFn dialogMessage = isDialogMessage();
  MSG message{};
  for (;;) {
    GetMessageW(&message, nullptr, 0, 0);
    if (message.message == WM_APP) {
      tasks_.runQueuedTasks();
    } else if (message.message == WM_QUIT) {
      return;
    }
    const HWND root = GetAncestor(message.hwnd, GA_ROOT);
    if (dialogMessage && dialogMessage(root, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void BrowserWindow::requestClose() { PostMessageW(handle_, WM_CLOSE, 0, 0); }

void BrowserWindow::postTask(std::function<void()> task) {
  tasks_.postTask(std::move(task));
}

}  // namespace kolvera
