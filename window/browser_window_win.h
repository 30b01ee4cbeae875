// Windows only. The one top-level window of the program, with the browser
// control in it, and the UI loop that drives both.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "page/page_bridge.h"
#include "window/ui_task_queue.h"
#include "window/webview_host_win.h"

namespace kolvera {

struct BrowserWindowOptions {
  bool debugMode = false;      // context menus and developer tools
  std::string userDataFolder;  // empty: the default profile folder
  bool focusOnActivate = true;
  std::string title;
  unsigned width = 0;   // outer size in pixels; 0 means 640
  unsigned height = 0;  // 0 means 480
  unsigned iconResourceId = 0;
  bool centerOnScreen = false;
};

class BrowserWindow final : public PageBridgeWindow {
 public:
  explicit BrowserWindow(const BrowserWindowOptions& options);

  // All operations but postTask belong to the UI thread.

  // Makes the client area `width` x `height`; the top-left corner stays.
  void setClientSize(int width, int height);
  void navigate(std::string_view url);
  void evalScript(std::string_view script) override;
  // Returns when the thread's quit message arrives, after the window is
  // destroyed.
  void runUiLoop();
  // Asks the window to close and returns at once; harmless once the window
  // is gone.
  void requestClose();
  // Any thread.
  void postTask(std::function<void()> task) override;

 private:
  friend BrowserWindow* createBrowserWindow(const BrowserWindowOptions&);
  friend LRESULT CALLBACK browserWindowProc(HWND, UINT, WPARAM, LPARAM);

  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;
  DWORD uiThreadId_ = 0;
  WebViewHost host_;
  bool focusOnActivate_ = false;
  UiTaskQueue tasks_;
  // UI thread only: the storage of the last page message's UTF-8 text, kept
  // for the next one. A member rather than a thread_local, whose every use
  // costs a call into the runtime where the compiler emulates thread-local
  // storage (MinGW).
  std::string pageMessageText_;
};

// Creates and shows the window and starts the browser control in it. Null
// when the control cannot be started; the window, if it was created, then
// stays on screen, empty and live. The window object is never destroyed: the
// caller gets a reference it may keep for the life of the process.
BrowserWindow* createBrowserWindow(const BrowserWindowOptions& options);

}  // namespace kolvera
