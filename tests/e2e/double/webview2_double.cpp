// A stand-in for the WebView2 loader and runtime, used only by the
// end-to-end tests. It implements the environment, controller, view,
// settings and event-argument objects with their full vtables, writes every
// call the program makes (with its arguments and a snapshot of the window)
// to a record file, and follows a scenario file: which step fails and how,
// and what the "page" and the "user" do once the view exists.
//
// Everything the real runtime delivers asynchronously is delivered from the
// program's own message loop through thread timers, so the program's pumps
// are exercised as they are with the runtime.
//
// Environment:
//   KOLVERA_TEST_SCENARIO  scenario file (missing: a normal start, no actions)
//   KOLVERA_TEST_RECORD    record file, JSON lines, written line by line
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/json_text_win.h"
#include "webview/webview2_abi_win.h"

namespace {

HINSTANCE dllInstance = nullptr;

// ---------------------------------------------------------------------------
// JSON text of the record.

using e2e::jsonText;

std::string jsonText(const std::wstring& text) {
  return jsonText(text.data(), text.size());
}

std::string jsonText(const char* text) {
  std::wstring wide;
  for (const char* p = text; *p; ++p) wide += static_cast<wchar_t>(*p);
  return jsonText(wide);
}

std::string hex32(HRESULT value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx",
                static_cast<unsigned long>(static_cast<ULONG>(value)));
  return std::string("\"") + buf + "\"";
}

std::string jsonRect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string pointerJson(const void* p) { return p ? "true" : "false"; }

std::wstring environmentVariable(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  if (n == 0 || n >= 4096) return L"";
  return std::wstring(buffer, n);
}

// ---------------------------------------------------------------------------
// Record file.

class Record {
 public:
  void open() {
    std::wstring path = environmentVariable(L"KOLVERA_TEST_RECORD");
    if (path.empty()) return;
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  // One JSON object per line; `fields` is the object's body without braces.
  void write(const std::string& event, const std::string& fields) {
    std::string line = "{\"n\":" + std::to_string(++count_) +
                       ",\"ev\":" + jsonText(event.c_str());
    if (!fields.empty()) line += "," + fields;
    line += "}\n";
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // Unbuffered: the test reads the file while the program still runs.
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  int count_ = 0;
};

Record record;

// ---------------------------------------------------------------------------
// Scenario.

struct Action {
  std::string name;
  std::vector<std::string> args;
};

struct Scenario {
  // One result per call of the environment entry, in call order; the last
  // one stands for every later call.
  std::vector<HRESULT> entryResults{S_OK};
  std::vector<HRESULT> environmentResults{S_OK};
  bool environmentNull = false;
  HRESULT controllerCallResult = S_OK;
  HRESULT controllerResult = S_OK;
  bool controllerNull = false;
  bool controllerNever = false;
  HRESULT settingsResult = S_OK;
  HRESULT contextMenusResult = S_OK;
  HRESULT devToolsResult = S_OK;
  // "navigate": actions start after the first Navigate; "controller": after
  // CreateCoreWebView2Controller was called (for a start that never ends).
  std::string actionsAfter = "navigate";
  UINT delayMs = 40;
  std::vector<Action> actions;
};

Scenario scenario;

HRESULT parseHresult(const std::string& text) {
  return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 16));
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Line-based: "key value..." per line, '#' starts a comment line. Setting
// keys may appear anywhere; every other line is an action, run in order.
void loadScenario() {
  std::wstring path = environmentVariable(L"KOLVERA_TEST_SCENARIO");
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    record.write("scenario_error", "\"reason\":\"cannot open\"");
    return;
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  CloseHandle(file);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = splitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    const std::string& key = words[0];
    std::string value = words.size() > 1 ? words[1] : "";
    if (key == "entry_result" || key == "environment_result") {
      std::vector<HRESULT>& results = key == "entry_result"
                                          ? scenario.entryResults
                                          : scenario.environmentResults;
      results.clear();
      for (size_t i = 1; i < words.size(); ++i) {
        results.push_back(parseHresult(words[i]));
      }
      if (results.empty()) results.push_back(S_OK);
    } else if (key == "environment_null") {
      scenario.environmentNull = true;
    } else if (key == "controller_call_result") {
      scenario.controllerCallResult = parseHresult(value);
    } else if (key == "controller_result") {
      scenario.controllerResult = parseHresult(value);
    } else if (key == "controller_null") {
      scenario.controllerNull = true;
    } else if (key == "controller_never") {
      scenario.controllerNever = true;
    } else if (key == "settings_result") {
      scenario.settingsResult = parseHresult(value);
    } else if (key == "context_menus_result") {
      scenario.contextMenusResult = parseHresult(value);
    } else if (key == "dev_tools_result") {
      scenario.devToolsResult = parseHresult(value);
    } else if (key == "actions_after") {
      scenario.actionsAfter = value;
    } else if (key == "delay") {
      scenario.delayMs =
          static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      scenario.actions.push_back(Action{
          key, std::vector<std::string>(words.begin() + 1, words.end())});
    }
  }
}

// ---------------------------------------------------------------------------
// Work run later from the program's message loop.

std::map<UINT_PTR, std::function<void()>> timers;

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = timers.find(id);
  if (it == timers.end()) return;
  std::function<void()> work = std::move(it->second);
  timers.erase(it);
  work();
}

// A thread timer: its WM_TIMER reaches whichever GetMessage loop runs on this
// thread, and DispatchMessage calls onTimer.
void later(UINT delayMs, std::function<void()> work) {
  UINT_PTR id = SetTimer(nullptr, 0, delayMs, onTimer);
  if (id == 0) {
    record.write("error", "\"reason\":\"SetTimer failed\"");
    return;
  }
  timers[id] = std::move(work);
}

// ---------------------------------------------------------------------------
// The window the view lives in, and the view's own child window.

HWND parentWindow = nullptr;
HWND viewWindow = nullptr;
HWND otherWindow = nullptr;

BOOL CALLBACK findThreadWindow(HWND window, LPARAM found) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (wcscmp(name, L"webview") == 0) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

HWND windowUnderTest() {
  if (parentWindow) return parentWindow;
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findThreadWindow,
                    reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string focusName(HWND window) {
  HWND focus = GetFocus();
  if (focus == nullptr) return "\"none\"";
  if (viewWindow && focus == viewWindow) return "\"view\"";
  if (focus == window) return "\"window\"";
  return "\"other\"";
}

// Which icon the window's class carries: the executable's icon group 1 as a
// shared default-size load gives it, none, or something else. Only this
// process can read a class icon, which is why the double looks.
std::string classIconName(HWND window, int which) {
  const LONG_PTR icon = GetClassLongPtrW(window, which);
  if (icon == 0) return "\"none\"";
  const HANDLE own = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
  return reinterpret_cast<HANDLE>(icon) == own ? "\"exe\"" : "\"other\"";
}

// The state of the program's window at this moment.
std::string snapshot() {
  HWND window = windowUnderTest();
  if (window == nullptr) return "\"s\":null";
  wchar_t caption[256] = {};
  GetWindowTextW(window, caption, 256);
  wchar_t className[256] = {};
  GetClassNameW(window, className, 256);
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::string s =
      "\"s\":{\"caption\":" + jsonText(caption) +
      ",\"class\":" + jsonText(className) + ",\"window\":" + jsonRect(outer) +
      ",\"client\":" + jsonRect(client) + ",\"style\":" +
      std::to_string(
          static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE))) +
      ",\"focus\":" + focusName(window) +
      ",\"active\":" + jsonBool(GetActiveWindow() == window) +
      ",\"iconic\":" + jsonBool(IsIconic(window)) +
      ",\"zoomed\":" + jsonBool(IsZoomed(window)) +
      ",\"visible\":" + jsonBool(IsWindowVisible(window)) +
      ",\"classIcon\":" + classIconName(window, GCLP_HICON) +
      ",\"classIconSmall\":" + classIconName(window, GCLP_HICONSM);
  if (viewWindow) {
    RECT view{};
    GetWindowRect(viewWindow, &view);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&view), 2);
    s += ",\"view\":" + jsonRect(view);
  }
  return s + "}";
}

void recordCall(const char* object, const char* method,
                const std::string& args = "", const std::string& extra = "") {
  std::string fields =
      "\"obj\":" + jsonText(object) + ",\"m\":" + jsonText(method);
  if (!args.empty()) fields += ",\"a\":{" + args + "}";
  if (!extra.empty()) fields += "," + extra;
  fields += "," + snapshot();
  record.write("call", fields);
}

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      // A solid colour and a one-pixel frame of another, so a screenshot
      // shows exactly where the view's edges are.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      HBRUSH fill = CreateSolidBrush(RGB(0x20, 0xb0, 0x90));
      HBRUSH frame = CreateSolidBrush(RGB(0xff, 0x00, 0x60));
      FillRect(dc, &area, fill);
      FrameRect(dc, &area, frame);
      DeleteObject(fill);
      DeleteObject(frame);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

LRESULT CALLBACK otherProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

void registerClasses() {
  WNDCLASSEXW view{};
  view.cbSize = sizeof view;
  view.lpfnWndProc = viewProc;
  view.hInstance = dllInstance;
  view.lpszClassName = L"WebView2TestDoubleView";
  RegisterClassExW(&view);
  WNDCLASSEXW other{};
  other.cbSize = sizeof other;
  other.lpfnWndProc = otherProc;
  other.hInstance = dllInstance;
  other.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  other.lpszClassName = L"WebView2TestDoubleOther";
  RegisterClassExW(&other);
}

// ---------------------------------------------------------------------------
// COM objects.

std::vector<std::pair<const char*, const LONG*>> liveObjects;

template <typename I>
class ComObject : public I {
 public:
  explicit ComObject(const char* name) : name_(name) {
    liveObjects.emplace_back(name_, &count_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, kolvera::interfaceId<IUnknown>) ||
        IsEqualIID(id, kolvera::interfaceId<I>)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  // The object stays in memory at zero, so a use after the last release shows
  // in the record instead of crashing the program under test.
  ULONG STDMETHODCALLTYPE Release() override {
    if (count_ == 0) {
      record.write("error", "\"reason\":\"Release below zero\",\"obj\":" +
                                jsonText(name_));
      return 0;
    }
    return --count_;
  }
  LONG count() const { return count_; }

 protected:
  HRESULT notImplemented(const char* method) {
    recordCall(name_, method, "", "\"notimpl\":true");
    return E_NOTIMPL;
  }
  const char* name_;
  LONG count_ = 1;
};

// Holds one reference to a handler the program handed over.
template <typename I>
class Held {
 public:
  Held() = default;
  explicit Held(I* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Held(const Held& other) : Held(other.p_) {}
  Held& operator=(const Held& other) {
    if (other.p_) other.p_->AddRef();
    if (p_) p_->Release();
    p_ = other.p_;
    return *this;
  }
  ~Held() {
    if (p_) p_->Release();
  }
  I* get() const { return p_; }

 private:
  I* p_ = nullptr;
};

LPWSTR taskMemCopy(const std::wstring& text) {
  auto* copy =
      static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

// The objects, with every slot of their interfaces. Slots the program is not
// expected to call answer E_NOTIMPL and are recorded, so a stray call shows.
class Environment final : public ComObject<ICoreWebView2Environment> {
 public:
  Environment();
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
      override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                            ICoreWebView2WebResourceResponse**) override {
    return notImplemented("CreateWebResourceResponse");
  }
  HRESULT STDMETHODCALLTYPE
  get_BrowserVersionString(LPWSTR* versionInfo) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*,
      EventRegistrationToken*) override {
    return notImplemented("add_NewBrowserVersionAvailable");
  }
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return notImplemented("remove_NewBrowserVersionAvailable");
  }
};

class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  Controller();
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override {
    return notImplemented("get_ZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override {
    return notImplemented("put_ZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE
  add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                        EventRegistrationToken*) override {
    return notImplemented("add_ZoomFactorChanged");
  }
  HRESULT STDMETHODCALLTYPE
  remove_ZoomFactorChanged(EventRegistrationToken) override {
    return notImplemented("remove_ZoomFactorChanged");
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override {
    return notImplemented("SetBoundsAndZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE
  MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE
  add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                         EventRegistrationToken*) override {
    return notImplemented("add_MoveFocusRequested");
  }
  HRESULT STDMETHODCALLTYPE
  remove_MoveFocusRequested(EventRegistrationToken) override {
    return notImplemented("remove_MoveFocusRequested");
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override {
    return notImplemented("add_GotFocus");
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override {
    return notImplemented("remove_GotFocus");
  }
  HRESULT STDMETHODCALLTYPE
  add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                EventRegistrationToken*) override {
    return notImplemented("add_LostFocus");
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
    return notImplemented("remove_LostFocus");
  }
  HRESULT STDMETHODCALLTYPE
  add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                            EventRegistrationToken*) override {
    return notImplemented("add_AcceleratorKeyPressed");
  }
  HRESULT STDMETHODCALLTYPE
  remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return notImplemented("remove_AcceleratorKeyPressed");
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE
  get_CoreWebView2(ICoreWebView2** coreWebView2) override;
  RECT bounds{};
  BOOL visible = TRUE;
};

class View final : public ComObject<ICoreWebView2> {
 public:
  View();
  HRESULT STDMETHODCALLTYPE
  get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
    return notImplemented("NavigateToString");
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                         EventRegistrationToken*) override {
    return notImplemented("add_NavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE
  remove_NavigationStarting(EventRegistrationToken) override {
    return notImplemented("remove_NavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                     EventRegistrationToken*) override {
    return notImplemented("add_ContentLoading");
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContentLoading(EventRegistrationToken) override {
    return notImplemented("remove_ContentLoading");
  }
  HRESULT STDMETHODCALLTYPE
  add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                    EventRegistrationToken*) override {
    return notImplemented("add_SourceChanged");
  }
  HRESULT STDMETHODCALLTYPE
  remove_SourceChanged(EventRegistrationToken) override {
    return notImplemented("remove_SourceChanged");
  }
  HRESULT STDMETHODCALLTYPE
  add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                     EventRegistrationToken*) override {
    return notImplemented("add_HistoryChanged");
  }
  HRESULT STDMETHODCALLTYPE
  remove_HistoryChanged(EventRegistrationToken) override {
    return notImplemented("remove_HistoryChanged");
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                          EventRegistrationToken*) override {
    return notImplemented("add_NavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE
  remove_NavigationCompleted(EventRegistrationToken) override {
    return notImplemented("remove_NavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                              EventRegistrationToken*) override {
    return notImplemented("add_FrameNavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken) override {
    return notImplemented("remove_FrameNavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                               EventRegistrationToken*) override {
    return notImplemented("add_FrameNavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return notImplemented("remove_FrameNavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE
  add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                          EventRegistrationToken*) override {
    return notImplemented("add_ScriptDialogOpening");
  }
  HRESULT STDMETHODCALLTYPE
  remove_ScriptDialogOpening(EventRegistrationToken) override {
    return notImplemented("remove_ScriptDialogOpening");
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_PermissionRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                    EventRegistrationToken*) override {
    return notImplemented("add_ProcessFailed");
  }
  HRESULT STDMETHODCALLTYPE
  remove_ProcessFailed(EventRegistrationToken) override {
    return notImplemented("remove_ProcessFailed");
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
      override;
  HRESULT STDMETHODCALLTYPE
  RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return notImplemented("RemoveScriptToExecuteOnDocumentCreated");
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR javaScript,
                ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                 ICoreWebView2CapturePreviewCompletedHandler*) override {
    return notImplemented("CapturePreview");
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    return notImplemented("Reload");
  }
  HRESULT STDMETHODCALLTYPE
  PostWebMessageAsJson(LPCWSTR webMessageAsJson) override;
  HRESULT STDMETHODCALLTYPE
  PostWebMessageAsString(LPCWSTR webMessageAsString) override;
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return notImplemented("CallDevToolsProtocolMethod");
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override {
    return notImplemented("get_BrowserProcessId");
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override {
    return notImplemented("get_CanGoBack");
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override {
    return notImplemented("get_CanGoForward");
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    return notImplemented("GoBack");
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    return notImplemented("GoForward");
  }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return notImplemented("GetDevToolsProtocolEventReceiver");
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return notImplemented("Stop"); }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                         EventRegistrationToken*) override {
    return notImplemented("add_NewWindowRequested");
  }
  HRESULT STDMETHODCALLTYPE
  remove_NewWindowRequested(EventRegistrationToken) override {
    return notImplemented("remove_NewWindowRequested");
  }
  HRESULT STDMETHODCALLTYPE
  add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                           EventRegistrationToken*) override {
    return notImplemented("add_DocumentTitleChanged");
  }
  HRESULT STDMETHODCALLTYPE
  remove_DocumentTitleChanged(EventRegistrationToken) override {
    return notImplemented("remove_DocumentTitleChanged");
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override {
    return notImplemented("get_DocumentTitle");
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    return notImplemented("AddHostObjectToScript");
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
    return notImplemented("RemoveHostObjectFromScript");
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    return notImplemented("OpenDevToolsWindow");
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
      EventRegistrationToken*) override {
    return notImplemented("add_ContainsFullScreenElementChanged");
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return notImplemented("remove_ContainsFullScreenElementChanged");
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override {
    return notImplemented("get_ContainsFullScreenElement");
  }
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                           EventRegistrationToken*) override {
    return notImplemented("add_WebResourceRequested");
  }
  HRESULT STDMETHODCALLTYPE
  remove_WebResourceRequested(EventRegistrationToken) override {
    return notImplemented("remove_WebResourceRequested");
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return notImplemented("AddWebResourceRequestedFilter");
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return notImplemented("RemoveWebResourceRequestedFilter");
  }
  HRESULT STDMETHODCALLTYPE
  add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                           EventRegistrationToken*) override {
    return notImplemented("add_WindowCloseRequested");
  }
  HRESULT STDMETHODCALLTYPE
  remove_WindowCloseRequested(EventRegistrationToken) override {
    return notImplemented("remove_WindowCloseRequested");
  }
  Held<ICoreWebView2WebMessageReceivedEventHandler> webMessageHandler;
  Held<ICoreWebView2PermissionRequestedEventHandler> permissionHandler;
  std::wstring source;
  bool navigated = false;
};

class Settings final : public ComObject<ICoreWebView2Settings> {
 public:
  Settings();
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) override;
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) override;
  HRESULT STDMETHODCALLTYPE
  get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) override;
  HRESULT STDMETHODCALLTYPE
  put_IsWebMessageEnabled(BOOL isWebMessageEnabled) override;
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(
      BOOL* areDefaultScriptDialogsEnabled) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(
      BOOL areDefaultScriptDialogsEnabled) override;
  HRESULT STDMETHODCALLTYPE
  get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) override;
  HRESULT STDMETHODCALLTYPE
  put_IsStatusBarEnabled(BOOL isStatusBarEnabled) override;
  HRESULT STDMETHODCALLTYPE
  get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) override;
  HRESULT STDMETHODCALLTYPE
  put_AreDevToolsEnabled(BOOL areDevToolsEnabled) override;
  HRESULT STDMETHODCALLTYPE
  get_AreDefaultContextMenusEnabled(BOOL* enabled) override;
  HRESULT STDMETHODCALLTYPE
  put_AreDefaultContextMenusEnabled(BOOL enabled) override;
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) override;
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override;
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) override;
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override;
  HRESULT STDMETHODCALLTYPE
  get_IsBuiltInErrorPageEnabled(BOOL* enabled) override;
  HRESULT STDMETHODCALLTYPE
  put_IsBuiltInErrorPageEnabled(BOOL enabled) override;
  std::map<std::string, BOOL> values;
};

class WebMessageArgs final
    : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;
  WebMessageArgs(std::wstring text, bool isString);
  std::wstring text;
  bool isString = true;
};

class PermissionArgs final
    : public ComObject<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE
  get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* permissionKind) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) override;
  HRESULT STDMETHODCALLTYPE
  get_State(COREWEBVIEW2_PERMISSION_STATE* state) override;
  HRESULT STDMETHODCALLTYPE
  put_State(COREWEBVIEW2_PERMISSION_STATE state) override;
  HRESULT STDMETHODCALLTYPE
  GetDeferral(ICoreWebView2Deferral** deferral) override;
  PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri);
  COREWEBVIEW2_PERMISSION_KIND kind;
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// ---------------------------------------------------------------------------
// The objects the double hands out. One of each lives for the whole process.

Environment* environment = nullptr;
Controller* controller = nullptr;
View* view = nullptr;
Settings* settings = nullptr;

void startActions();

Environment::Environment() : ComObject("environment") {}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  parentWindow = parent;
  recordCall("environment", "CreateCoreWebView2Controller",
             "\"parentIsWindowUnderTest\":" +
                 jsonBool(parent != nullptr && IsWindow(parent)) +
                 ",\"handler\":" + pointerJson(handler));
  if (scenario.actionsAfter == "controller") startActions();
  if (FAILED(scenario.controllerCallResult)) {
    return scenario.controllerCallResult;
  }
  if (handler == nullptr) return E_POINTER;
  Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
  if (scenario.controllerNever) {
    // Kept so that the program's handler outlives the wait, as with a
    // runtime that hangs.
    static Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>
        never;
    never = held;
    record.write("controller_never", "");
    return S_OK;
  }
  later(scenario.delayMs, [held, parent] {
    HRESULT result = scenario.controllerResult;
    ICoreWebView2Controller* created = nullptr;
    if (SUCCEEDED(result) && !scenario.controllerNull) {
      viewWindow = CreateWindowExW(0, L"WebView2TestDoubleView", L"",
                                   WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                   nullptr, dllInstance, nullptr);
      created = controller;
    }
    record.write("invoke", "\"handler\":\"controller_completed\",\"result\":" +
                               hex32(result) +
                               ",\"controller\":" + pointerJson(created));
    HRESULT returned = held.get()->Invoke(result, created);
    record.write("invoke_returned",
                 "\"handler\":\"controller_completed\",\"returned\":" +
                     hex32(returned) + "," + snapshot());
  });
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  recordCall("environment", "get_BrowserVersionString");
  if (version == nullptr) return E_POINTER;
  *version = taskMemCopy(L"0.0.0.0-test");
  return S_OK;
}

Controller::Controller() : ComObject("controller") {}

HRESULT Controller::get_IsVisible(BOOL* value) {
  recordCall("controller", "get_IsVisible");
  if (value == nullptr) return E_POINTER;
  *value = visible;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL value) {
  recordCall("controller", "put_IsVisible",
             "\"value\":" + std::to_string(value));
  visible = value;
  if (viewWindow) ShowWindow(viewWindow, value ? SW_SHOWNA : SW_HIDE);
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* value) {
  recordCall("controller", "get_Bounds");
  if (value == nullptr) return E_POINTER;
  *value = bounds;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT value) {
  recordCall("controller", "put_Bounds", "\"bounds\":" + jsonRect(value));
  bounds = value;
  if (viewWindow) {
    SetWindowPos(viewWindow, nullptr, value.left, value.top,
                 value.right - value.left, value.bottom - value.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(viewWindow, nullptr, TRUE);
  }
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  HWND window = windowUnderTest();
  std::string before = focusName(window);
  if (viewWindow) SetFocus(viewWindow);
  recordCall("controller", "MoveFocus",
             "\"reason\":" + std::to_string(static_cast<int>(reason)),
             "\"focusBefore\":" + before);
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* value) {
  recordCall("controller", "get_ParentWindow");
  if (value == nullptr) return E_POINTER;
  *value = parentWindow;
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND value) {
  recordCall("controller", "put_ParentWindow");
  parentWindow = value;
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  recordCall("controller", "NotifyParentWindowPositionChanged");
  return S_OK;
}

HRESULT Controller::Close() {
  recordCall("controller", "Close");
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** value) {
  recordCall("controller", "get_CoreWebView2");
  if (value == nullptr) return E_POINTER;
  view->AddRef();
  *value = view;
  return S_OK;
}

View::View() : ComObject("view") {}

HRESULT View::get_Settings(ICoreWebView2Settings** value) {
  recordCall("view", "get_Settings");
  if (value == nullptr) return E_POINTER;
  if (FAILED(scenario.settingsResult)) {
    *value = nullptr;
    return scenario.settingsResult;
  }
  settings->AddRef();
  *value = settings;
  return S_OK;
}

HRESULT View::get_Source(LPWSTR* value) {
  recordCall("view", "get_Source");
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(source);
  return S_OK;
}

HRESULT View::Navigate(LPCWSTR uri) {
  recordCall("view", "Navigate", "\"uri\":" + jsonText(uri));
  if (uri) source = uri;
  if (!navigated) {
    navigated = true;
    if (scenario.actionsAfter == "navigate") startActions();
  }
  return S_OK;
}

HRESULT View::add_WebMessageReceived(
    ICoreWebView2WebMessageReceivedEventHandler* handler,
    EventRegistrationToken* token) {
  recordCall("view", "add_WebMessageReceived",
             "\"handler\":" + pointerJson(handler) +
                 ",\"token\":" + pointerJson(token));
  if (handler == nullptr || token == nullptr) return E_POINTER;
  webMessageHandler = Held(handler);
  token->value = 1;
  return S_OK;
}

HRESULT View::remove_WebMessageReceived(EventRegistrationToken token) {
  recordCall("view", "remove_WebMessageReceived",
             "\"token\":" + std::to_string(token.value));
  webMessageHandler = {};
  return S_OK;
}

HRESULT View::add_PermissionRequested(
    ICoreWebView2PermissionRequestedEventHandler* handler,
    EventRegistrationToken* token) {
  recordCall("view", "add_PermissionRequested",
             "\"handler\":" + pointerJson(handler) +
                 ",\"token\":" + pointerJson(token));
  if (handler == nullptr || token == nullptr) return E_POINTER;
  permissionHandler = Held(handler);
  token->value = 2;
  return S_OK;
}

HRESULT View::remove_PermissionRequested(EventRegistrationToken token) {
  recordCall("view", "remove_PermissionRequested",
             "\"token\":" + std::to_string(token.value));
  permissionHandler = {};
  return S_OK;
}

HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script,
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  recordCall("view", "AddScriptToExecuteOnDocumentCreated",
             "\"script\":" + jsonText(script) +
                 ",\"handler\":" + pointerJson(handler));
  if (handler) {
    Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(
        handler);
    later(0, [held] { held.get()->Invoke(S_OK, L"1"); });
  }
  return S_OK;
}

HRESULT View::ExecuteScript(
    LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  recordCall("view", "ExecuteScript",
             "\"script\":" + jsonText(script) +
                 ",\"handler\":" + pointerJson(handler));
  if (handler) {
    Held<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
    later(0, [held] { held.get()->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT View::PostWebMessageAsJson(LPCWSTR json) {
  recordCall("view", "PostWebMessageAsJson", "\"json\":" + jsonText(json));
  return S_OK;
}

HRESULT View::PostWebMessageAsString(LPCWSTR text) {
  recordCall("view", "PostWebMessageAsString", "\"text\":" + jsonText(text));
  return S_OK;
}

Settings::Settings() : ComObject("settings") {}

// Every setting is a boolean that starts TRUE, as the runtime's do; a put can
// be made to fail by the scenario.
#define KOLVERA_DOUBLE_SETTING(Name, failure)         \
  HRESULT Settings::get_##Name(BOOL* value) {         \
    recordCall("settings", "get_" #Name);             \
    if (value == nullptr) return E_POINTER;           \
    auto it = values.find(#Name);                     \
    *value = it == values.end() ? TRUE : it->second;  \
    return S_OK;                                      \
  }                                                   \
  HRESULT Settings::put_##Name(BOOL value) {          \
    recordCall("settings", "put_" #Name,              \
               "\"value\":" + std::to_string(value)); \
    if (FAILED(failure)) return failure;              \
    values[#Name] = value;                            \
    return S_OK;                                      \
  }

KOLVERA_DOUBLE_SETTING(IsScriptEnabled, S_OK)
KOLVERA_DOUBLE_SETTING(IsWebMessageEnabled, S_OK)
KOLVERA_DOUBLE_SETTING(AreDefaultScriptDialogsEnabled, S_OK)
KOLVERA_DOUBLE_SETTING(IsStatusBarEnabled, S_OK)
KOLVERA_DOUBLE_SETTING(AreDevToolsEnabled, scenario.devToolsResult)
KOLVERA_DOUBLE_SETTING(AreDefaultContextMenusEnabled,
                       scenario.contextMenusResult)
KOLVERA_DOUBLE_SETTING(AreHostObjectsAllowed, S_OK)
KOLVERA_DOUBLE_SETTING(IsZoomControlEnabled, S_OK)
KOLVERA_DOUBLE_SETTING(IsBuiltInErrorPageEnabled, S_OK)

#undef KOLVERA_DOUBLE_SETTING

WebMessageArgs::WebMessageArgs(std::wstring message, bool messageIsString)
    : ComObject("web_message_args"),
      text(std::move(message)),
      isString(messageIsString) {}

HRESULT WebMessageArgs::get_Source(LPWSTR* value) {
  recordCall("web_message_args", "get_Source");
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(view->source);
  return S_OK;
}

HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* value) {
  recordCall("web_message_args", "get_WebMessageAsJson");
  if (value == nullptr) return E_POINTER;
  if (!isString) {
    *value = taskMemCopy(L"{}");
    return S_OK;
  }
  std::wstring json = L"\"";
  for (wchar_t unit : text) {
    if (unit == L'"' || unit == L'\\') json += L'\\';
    json += unit;
  }
  *value = taskMemCopy(json + L"\"");
  return S_OK;
}

HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  if (!isString) {
    // What the runtime does for a message that is not a string.
    *value = nullptr;
    recordCall("web_message_args", "TryGetWebMessageAsString", "",
               "\"returned\":" + hex32(E_INVALIDARG));
    return E_INVALIDARG;
  }
  *value = taskMemCopy(text);
  recordCall("web_message_args", "TryGetWebMessageAsString", "",
             "\"returned\":" + hex32(S_OK) + ",\"text\":" + jsonText(text));
  return S_OK;
}

PermissionArgs::PermissionArgs(COREWEBVIEW2_PERMISSION_KIND requestKind,
                               std::wstring requestUri)
    : ComObject("permission_args"),
      kind(requestKind),
      uri(std::move(requestUri)) {}

HRESULT PermissionArgs::get_Uri(LPWSTR* value) {
  recordCall("permission_args", "get_Uri");
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(uri);
  return S_OK;
}

HRESULT PermissionArgs::get_PermissionKind(
    COREWEBVIEW2_PERMISSION_KIND* value) {
  recordCall("permission_args", "get_PermissionKind");
  if (value == nullptr) return E_POINTER;
  *value = kind;
  return S_OK;
}

HRESULT PermissionArgs::get_IsUserInitiated(BOOL* value) {
  recordCall("permission_args", "get_IsUserInitiated");
  if (value == nullptr) return E_POINTER;
  *value = TRUE;
  return S_OK;
}

HRESULT PermissionArgs::get_State(COREWEBVIEW2_PERMISSION_STATE* value) {
  recordCall("permission_args", "get_State");
  if (value == nullptr) return E_POINTER;
  *value = state;
  return S_OK;
}

HRESULT PermissionArgs::put_State(COREWEBVIEW2_PERMISSION_STATE value) {
  recordCall("permission_args", "put_State",
             "\"state\":" + std::to_string(static_cast<int>(value)));
  state = value;
  return S_OK;
}

HRESULT PermissionArgs::GetDeferral(ICoreWebView2Deferral** value) {
  if (value) *value = nullptr;
  return notImplemented("GetDeferral");
}

// ---------------------------------------------------------------------------
// Scenario actions: the page and the user, once the view exists.

// A message token: "-" is the empty string, "!" a message that is not a
// string, anything else the message's UTF-16 code units as groups of four
// hexadecimal digits.
bool parseMessage(const std::string& token, std::wstring& text,
                  bool& isString) {
  text.clear();
  isString = true;
  if (token == "-") return true;
  if (token == "!") {
    isString = false;
    return true;
  }
  if (token.size() % 4 != 0) return false;
  for (size_t i = 0; i < token.size(); i += 4) {
    text += static_cast<wchar_t>(
        std::strtoul(token.substr(i, 4).c_str(), nullptr, 16));
  }
  return true;
}

void deliverMessages(const std::vector<std::string>& tokens) {
  // All in one callback, as when the page posts several messages at once.
  for (const std::string& token : tokens) {
    std::wstring text;
    bool isString = true;
    if (!parseMessage(token, text, isString)) {
      record.write("scenario_error", "\"reason\":\"bad message\",\"token\":" +
                                         jsonText(token.c_str()));
      continue;
    }
    ICoreWebView2WebMessageReceivedEventHandler* handler =
        view->webMessageHandler.get();
    if (handler == nullptr) {
      record.write("error", "\"reason\":\"no web message handler\"");
      return;
    }
    auto* args = new WebMessageArgs(text, isString);
    record.write("deliver",
                 "\"kind\":\"web_message\",\"isString\":" + jsonBool(isString) +
                     ",\"text\":" + jsonText(text));
    HRESULT returned = handler->Invoke(view, args);
    record.write("delivered",
                 "\"kind\":\"web_message\",\"returned\":" + hex32(returned) +
                     ",\"argsRefs\":" + std::to_string(args->count() - 1));
    args->Release();
  }
}

void requestPermission(const std::vector<std::string>& words) {
  ICoreWebView2PermissionRequestedEventHandler* handler =
      view->permissionHandler.get();
  if (handler == nullptr || words.size() < 2) {
    record.write("error", "\"reason\":\"cannot request permission\"");
    return;
  }
  std::wstring uri;
  for (char c : words[1]) uri += static_cast<wchar_t>(c);
  auto kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(
      std::strtol(words[0].c_str(), nullptr, 10));
  auto* args = new PermissionArgs(kind, uri);
  record.write("deliver", "\"kind\":\"permission\",\"permission\":" +
                              std::to_string(static_cast<int>(kind)) +
                              ",\"uri\":" + jsonText(uri));
  HRESULT returned = handler->Invoke(view, args);
  record.write(
      "delivered",
      "\"kind\":\"permission\",\"returned\":" + hex32(returned) +
          ",\"state\":" + std::to_string(static_cast<int>(args->state)));
  args->Release();
}

void deactivate() {
  // Minimizing does not deactivate a window under every window system, so
  // another top-level window of this process takes the activation.
  if (otherWindow == nullptr) {
    otherWindow =
        CreateWindowExW(0, L"WebView2TestDoubleOther", L"Other",
                        WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 240, 120,
                        nullptr, nullptr, dllInstance, nullptr);
  }
  SetForegroundWindow(otherWindow);
  SetActiveWindow(otherWindow);
}

size_t nextAction = 0;
bool actionsStarted = false;

void runNextAction();

void runAction(const Action& action) {
  HWND window = windowUnderTest();
  const std::vector<std::string>& a = action.args;
  UINT delay = scenario.delayMs;
  if (action.name == "message") {
    deliverMessages(a);
  } else if (action.name == "permission") {
    requestPermission(a);
  } else if (action.name == "resize" && a.size() == 2) {
    SetWindowPos(window, nullptr, 0, 0, std::atoi(a[0].c_str()),
                 std::atoi(a[1].c_str()),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (action.name == "move" && a.size() == 2) {
    SetWindowPos(window, nullptr, std::atoi(a[0].c_str()),
                 std::atoi(a[1].c_str()), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (action.name == "minimize") {
    ShowWindow(window, SW_MINIMIZE);
  } else if (action.name == "maximize") {
    ShowWindow(window, SW_MAXIMIZE);
  } else if (action.name == "restore") {
    ShowWindow(window, SW_RESTORE);
  } else if (action.name == "activate") {
    SetForegroundWindow(window);
    SetActiveWindow(window);
  } else if (action.name == "deactivate") {
    deactivate();
  } else if (action.name == "close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (action.name == "wait" && a.size() == 1) {
    delay = static_cast<UINT>(std::strtoul(a[0].c_str(), nullptr, 10));
  } else if (action.name == "await" && a.size() == 1) {
    // Holds the following actions until the test has created the file
    // (after a screenshot, say); gives up after about ten seconds.
    std::wstring path(a[0].begin(), a[0].end());
    static int polls = 0;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ++polls < 200) {
      --nextAction;
      later(50, runNextAction);
      return;
    }
    polls = 0;
  } else if (action.name == "mark") {
    // Only recorded: the test waits for it to do something from outside.
  } else {
    record.write("scenario_error", "\"reason\":\"unknown action\",\"action\":" +
                                       jsonText(action.name.c_str()));
  }
  std::string args;
  for (const std::string& word : a) {
    if (!args.empty()) args += ",";
    args += jsonText(word.c_str());
  }
  record.write("action", "\"name\":" + jsonText(action.name.c_str()) +
                             ",\"args\":[" + args + "]," + snapshot());
  later(delay, runNextAction);
}

void runNextAction() {
  if (nextAction >= scenario.actions.size()) {
    record.write("actions_done", "");
    return;
  }
  const Action& action = scenario.actions[nextAction++];
  runAction(action);
}

void startActions() {
  if (actionsStarted) return;
  actionsStarted = true;
  later(scenario.delayMs, runNextAction);
}

// ---------------------------------------------------------------------------
// The entry points.

// How many times the entry was called in this process. Kept in the
// process's environment block, which outlives this library when a loader
// unloads it between two attempts.
constexpr wchar_t entryCallsVariable[] = L"KOLVERA_TEST_DOUBLE_ENTRY_CALLS";

size_t countEntryCall() {
  const size_t calls =
      std::wcstoul(environmentVariable(entryCallsVariable).c_str(), nullptr,
                   10) +
      1;
  SetEnvironmentVariableW(entryCallsVariable, std::to_wstring(calls).c_str());
  return calls;
}

HRESULT resultFor(const std::vector<HRESULT>& results, size_t call) {
  return results[std::min(call, results.size()) - 1];
}

// The loader's reference count of this library, as Wine's loader keeps it in
// the module's entry of the process's module list (LoadCount, right after
// Flags). Checked against one reference taken and given back, so a count
// that cannot be read shows as null rather than as a wrong number.
std::string moduleReferences() {
  using FindEntryFn = LONG(WINAPI*)(void*, void**);
  const auto findEntry =
      reinterpret_cast<FindEntryFn>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"ntdll.dll"), "LdrFindEntryForAddress")));
  void* entry = nullptr;
  if (!findEntry || findEntry(dllInstance, &entry) != 0 || !entry) {
    return "null";
  }
  constexpr size_t loadCountOffset = 3 * 16 + 3 * 8 + 2 * 16 + 4;
  const auto* count = reinterpret_cast<const SHORT*>(
      static_cast<const char*>(entry) + loadCountOffset);
  const SHORT before = *count;
  HMODULE extra = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&moduleReferences), &extra);
  const SHORT during = *count;
  if (extra) FreeLibrary(extra);
  if (!extra || during != before + 1 || *count != before) return "null";
  return std::to_string(before);
}

std::string pointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "\"0x%llx\"",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(p)));
  return text;
}

// While its objects live the library keeps itself loaded, as the runtime's
// does, so a loader may let go of it after the hand-over.
void keepLoaded() {
  static bool kept = false;
  if (kept) return;
  HMODULE self = nullptr;
  kept = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&keepLoaded), &self);
}

HRESULT createEnvironment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const size_t call = countEntryCall();
  const HRESULT entryResult = resultFor(scenario.entryResults, call);
  if (entryResult != S_OK) return entryResult;
  if (handler == nullptr) return E_POINTER;
  keepLoaded();
  Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(
      handler);
  later(scenario.delayMs, [held, call] {
    HRESULT result = resultFor(scenario.environmentResults, call);
    ICoreWebView2Environment* created =
        SUCCEEDED(result) && !scenario.environmentNull ? environment : nullptr;
    record.write("invoke", "\"handler\":\"environment_completed\",\"result\":" +
                               hex32(result) +
                               ",\"environment\":" + pointerJson(created) +
                               ",\"pointer\":" + pointerText(created) +
                               ",\"refs\":" + moduleReferences());
    HRESULT returned = held.get()->Invoke(result, created);
    record.write("invoke_returned",
                 "\"handler\":\"environment_completed\",\"returned\":" +
                     hex32(returned));
  });
  return S_OK;
}

void start() {
  record.open();
  loadScenario();
  registerClasses();
  environment = new Environment();
  controller = new Controller();
  view = new View();
  settings = new Settings();
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(dllInstance, path, MAX_PATH);
  record.write("loaded", "\"path\":" + jsonText(std::wstring(path)));
}

// `dynamic`: unloaded by FreeLibrary rather than at the end of the process.
void finish(bool dynamic) {
  if (dynamic) {
    // A later load registers the classes again, with its own procedures.
    UnregisterClassW(L"WebView2TestDoubleView", dllInstance);
    UnregisterClassW(L"WebView2TestDoubleOther", dllInstance);
  }
  std::string refs;
  for (const auto& [name, count] : liveObjects) {
    if (!refs.empty()) refs += ",";
    refs += jsonText(name) + ":" + std::to_string(*count);
  }
  record.write("unloaded",
               "\"refs\":{" + refs + "},\"dynamic\":" + jsonBool(dynamic));
  record.close();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(
        PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
        ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  recordCall(
      "loader", "CreateCoreWebView2EnvironmentWithOptions",
      "\"browserExecutableFolder\":" + jsonText(browserExecutableFolder) +
          ",\"userDataFolder\":" + jsonText(userDataFolder) + ",\"options\":" +
          pointerJson(options) + ",\"handler\":" + pointerJson(handler));
  HRESULT result = createEnvironment(handler);
  record.write("returned",
               "\"m\":\"CreateCoreWebView2EnvironmentWithOptions\","
               "\"result\":" +
                   hex32(result));
  return result;
}

// The runtime client library's entry, for the program's own start of an
// installed runtime.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL flag, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // A caller may set only the low byte (a C++ bool): the rest is noise.
  recordCall("runtime", "CreateWebViewEnvironmentWithOptionsInternal",
             "\"flag\":" + std::to_string(flag & 0xff) +
                 ",\"runtimeType\":" + std::to_string(runtimeType) +
                 ",\"userDataFolder\":" + jsonText(userDataFolder) +
                 ",\"options\":" + pointerJson(options) +
                 ",\"handler\":" + pointerJson(handler));
  HRESULT result = createEnvironment(handler);
  record.write("returned",
               "\"m\":\"CreateWebViewEnvironmentWithOptionsInternal\","
               "\"result\":" +
                   hex32(result));
  return result;
}

#ifdef KOLVERA_DOUBLE_UNLOADABLE
// Exported as the runtime's client library exports it: a loader that sees it
// may free the library after the hand-over. Recorded if it is ever called.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  recordCall("runtime", "DllCanUnloadNow");
  return S_FALSE;
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    dllInstance = instance;
    DisableThreadLibraryCalls(instance);
    start();
  } else if (reason == DLL_PROCESS_DETACH) {
    finish(reserved == nullptr);
  }
  return TRUE;
}
