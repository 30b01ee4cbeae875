#include "tests/e2e/double/objects.h"

#include <algorithm>
#include <cstring>

#include "tests/e2e/double/browser.h"
#include "tests/e2e/double/navigation.h"
#include "tests/e2e/double/scenario.h"

namespace webview2_double {

std::vector<std::pair<const char*, const LONG*>> liveObjects;

LPWSTR taskMemCopy(const std::wstring& text) {
  auto* copy =
      static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

// ---------------------------------------------------------------------------
// The objects the double hands out. One of each lives for the whole process.

Environment* environment = nullptr;
Controller* controller = nullptr;
View* view = nullptr;
Settings* settings = nullptr;

Environment::Environment() : ComObject(objectName("environment")) {
  heldByProgram();
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  parentWindow = parent;
  if (note("CreateCoreWebView2Controller",
           "\"parentIsWindowUnderTest\":" +
               jsonBool(parent != nullptr && IsWindow(parent)) +
               ",\"handler\":" + pointerJson(handler)))
    return objectClosed;
  if (scenario.actionsAfter == "controller") startActions();
  if (FAILED(scenario.controllerCallResult)) {
    return scenario.controllerCallResult;
  }
  if (handler == nullptr) return E_POINTER;
  static size_t calls = 0;
  const size_t call = ++calls;
  const HRESULT result = resultFor(scenario.controllerResults, call);
  const auto creation =
      watchCreation(parent, [handler = Held(handler), parent](HRESULT result) {
        ICoreWebView2Controller* created = nullptr;
        if (SUCCEEDED(result) && !scenario.controllerNull) {
          // The runtime makes a controller and view for every call; the
          // double keeps one per browser, so one the program closed is
          // replaced.
          if (controller->closed) {
            controller = new Controller();
            view = new View();
            controller->itsView = view;
          }
          viewWindow = CreateWindowExW(0, L"WebView2TestDoubleView", L"",
                                       WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                       parent, nullptr, dllInstance, nullptr);
          created = controller;
        }
        record.write(
            "invoke",
            "\"handler\":\"controller_completed\",\"result\":" + hex32(result) +
                ",\"controller\":" + pointerJson(created));
        HRESULT returned = handler.get()->Invoke(result, created);
        record.write("invoke_returned",
                     "\"handler\":\"controller_completed\",\"returned\":" +
                         hex32(returned) + "," + snapshot());
      });
  if (timingMode() == Timing::Mode::never &&
      call >= scenario.timing.neverFrom) {
    // The program's handler is held until the parent goes, as with a
    // runtime that hangs.
    record.write("controller_never", "");
    return S_OK;
  }
  complete([creation, result] { finishCreation(creation, result); });
  return S_OK;
}

HRESULT Environment::QueryInterface(REFIID id, void** out) {
  if (out != nullptr &&
      IsEqualIID(id, kolvera::interfaceId<ICoreWebView2Environment>)) {
    *out = static_cast<ICoreWebView2Environment*>(this);
    AddRef();
    return S_OK;
  }
  if (!scenario.environment5 &&
      IsEqualIID(id, kolvera::interfaceId<ICoreWebView2Environment5>)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return ComObject::QueryInterface(id, out);
}

HRESULT Environment::add_BrowserProcessExited(
    ICoreWebView2BrowserProcessExitedEventHandler* handler,
    EventRegistrationToken* token) {
  if (note("add_BrowserProcessExited", "\"handler\":" + pointerJson(handler))) {
    return objectClosed;
  }
  if (handler == nullptr || token == nullptr) return E_POINTER;
  exitHandler = Held(handler);
  token->value = 5;
  return S_OK;
}

HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
  note("remove_BrowserProcessExited",
       "\"token\":" + std::to_string(token.value));
  exitHandler = {};
  return S_OK;
}

HRESULT Environment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
    EventRegistrationToken* token) {
  if (note("add_NewBrowserVersionAvailable",
           "\"handler\":" + pointerJson(handler))) {
    return objectClosed;
  }
  if (handler == nullptr || token == nullptr) return E_POINTER;
  versionHandler = Held(handler);
  token->value = 6;
  return S_OK;
}

HRESULT Environment::remove_NewBrowserVersionAvailable(
    EventRegistrationToken token) {
  note("remove_NewBrowserVersionAvailable",
       "\"token\":" + std::to_string(token.value));
  versionHandler = {};
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  if (note("get_BrowserVersionString")) return objectClosed;
  if (version == nullptr) return E_POINTER;
  *version = taskMemCopy(L"0.0.0.0-test");
  return S_OK;
}

Controller::Controller() : ComObject(objectName("controller")) {
  heldByProgram();
}

HRESULT Controller::get_IsVisible(BOOL* value) {
  if (note("get_IsVisible")) return objectClosed;
  if (value == nullptr) return E_POINTER;
  *value = visible;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL value) {
  if (note("put_IsVisible", "\"value\":" + std::to_string(value)))
    return objectClosed;
  visible = value;
  if (viewWindow) ShowWindow(viewWindow, value ? SW_SHOWNA : SW_HIDE);
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* value) {
  if (note("get_Bounds")) return objectClosed;
  if (value == nullptr) return E_POINTER;
  *value = bounds;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT value) {
  if (note("put_Bounds", "\"bounds\":" + jsonRect(value))) return objectClosed;
  bounds = value;
  if (viewWindow) {
    SetWindowPos(viewWindow, nullptr, value.left, value.top,
                 value.right - value.left, value.bottom - value.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(viewWindow, nullptr, TRUE);
  }
  // A runtime may report a failure from within any call.
  static bool exitedInside = false;
  if (!scenario.exitInsideBounds.empty() && !exitedInside) {
    exitedInside = true;
    browserExit(scenario.exitInsideBounds, scenario.delayMs);
  }
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  HWND window = windowUnderTest();
  std::string before = focusName(window);
  if (viewWindow) SetFocus(viewWindow);
  if (note("MoveFocus",
           "\"reason\":" + std::to_string(static_cast<int>(reason)),
           "\"focusBefore\":" + before))
    return objectClosed;
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* value) {
  if (note("get_ParentWindow")) return objectClosed;
  if (value == nullptr) return E_POINTER;
  *value = parentWindow;
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND value) {
  if (note("put_ParentWindow")) return objectClosed;
  parentWindow = value;
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (note("NotifyParentWindowPositionChanged")) return objectClosed;
  return S_OK;
}

HRESULT Controller::Close() {
  note("Close");
  if (!closed) {
    // What the runtime does on Close: the view goes with its window and
    // handlers.
    closed = true;
    itsView->closed = true;
    itsView->webMessageHandler = {};
    itsView->permissionHandler = {};
    itsView->processFailedHandler = {};
    if (viewWindow) DestroyWindow(viewWindow);
    viewWindow = nullptr;
  }
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** value) {
  if (note("get_CoreWebView2")) return objectClosed;
  if (value == nullptr) return E_POINTER;
  static size_t calls = 0;
  const HRESULT result = resultFor(scenario.viewResults, ++calls);
  if (FAILED(result)) {
    *value = nullptr;
    return result;
  }
  itsView->AddRef();
  *value = itsView;
  return S_OK;
}

View::View() : ComObject(objectName("view")) { heldByProgram(); }

HRESULT View::get_Settings(ICoreWebView2Settings** value) {
  if (note("get_Settings")) return objectClosed;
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
  if (note("get_Source")) return objectClosed;
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(source);
  return S_OK;
}

HRESULT View::Navigate(LPCWSTR uri) {
  if (note("Navigate", "\"uri\":" + jsonText(uri),
           "\"t\":" + std::to_string(GetTickCount64())))
    return objectClosed;
  if (uri) source = uri;
  ++navigations;
  beginNavigation(this, source, false);
  if (!scenario.browserDiesAfterNavigate.empty()) {
    View* self = this;
    later(scenario.delayMs, [self] {
      if (self == view) {
        browserExit(scenario.browserDiesAfterNavigate, scenario.delayMs);
      }
    });
  }
  if (!navigated) {
    navigated = true;
    if (scenario.actionsAfter == "navigate") startActions();
  }
  return S_OK;
}

HRESULT View::add_WebMessageReceived(
    ICoreWebView2WebMessageReceivedEventHandler* handler,
    EventRegistrationToken* token) {
  if (note("add_WebMessageReceived", "\"handler\":" + pointerJson(handler) +
                                         ",\"token\":" + pointerJson(token)))
    return objectClosed;
  if (handler == nullptr || token == nullptr) return E_POINTER;
  webMessageHandler = Held(handler);
  token->value = 1;
  return S_OK;
}

HRESULT View::remove_WebMessageReceived(EventRegistrationToken token) {
  note("remove_WebMessageReceived", "\"token\":" + std::to_string(token.value));
  webMessageHandler = {};
  return S_OK;
}

HRESULT View::add_PermissionRequested(
    ICoreWebView2PermissionRequestedEventHandler* handler,
    EventRegistrationToken* token) {
  if (note("add_PermissionRequested", "\"handler\":" + pointerJson(handler) +
                                          ",\"token\":" + pointerJson(token)))
    return objectClosed;
  if (handler == nullptr || token == nullptr) return E_POINTER;
  permissionHandler = Held(handler);
  token->value = 2;
  return S_OK;
}

HRESULT View::remove_PermissionRequested(EventRegistrationToken token) {
  note("remove_PermissionRequested",
       "\"token\":" + std::to_string(token.value));
  permissionHandler = {};
  return S_OK;
}

HRESULT View::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                EventRegistrationToken* token) {
  if (note("add_ProcessFailed", "\"handler\":" + pointerJson(handler))) {
    return objectClosed;
  }
  if (handler == nullptr || token == nullptr) return E_POINTER;
  processFailedHandler = Held(handler);
  token->value = 3;
  return S_OK;
}

HRESULT View::remove_ProcessFailed(EventRegistrationToken token) {
  note("remove_ProcessFailed", "\"token\":" + std::to_string(token.value));
  processFailedHandler = {};
  return S_OK;
}

HRESULT View::add_NavigationStarting(
    ICoreWebView2NavigationStartingEventHandler* handler,
    EventRegistrationToken* token) {
  if (note("add_NavigationStarting", "\"handler\":" + pointerJson(handler))) {
    return objectClosed;
  }
  if (handler == nullptr || token == nullptr) return E_POINTER;
  navigationStartingHandler = Held(handler);
  token->value = 4;
  return S_OK;
}

HRESULT View::remove_NavigationStarting(EventRegistrationToken token) {
  note("remove_NavigationStarting", "\"token\":" + std::to_string(token.value));
  navigationStartingHandler = {};
  return S_OK;
}

HRESULT View::add_NavigationCompleted(
    ICoreWebView2NavigationCompletedEventHandler* handler,
    EventRegistrationToken* token) {
  if (note("add_NavigationCompleted", "\"handler\":" + pointerJson(handler))) {
    return objectClosed;
  }
  if (handler == nullptr || token == nullptr) return E_POINTER;
  navigationCompletedHandler = Held(handler);
  token->value = 5;
  return S_OK;
}

HRESULT View::remove_NavigationCompleted(EventRegistrationToken token) {
  note("remove_NavigationCompleted",
       "\"token\":" + std::to_string(token.value));
  navigationCompletedHandler = {};
  return S_OK;
}

HRESULT View::Reload() {
  if (note("Reload")) return objectClosed;
  return S_OK;
}

HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script,
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (note("AddScriptToExecuteOnDocumentCreated",
           "\"script\":" + jsonText(script) +
               ",\"handler\":" + pointerJson(handler)))
    return objectClosed;
  if (handler) {
    Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(
        handler);
    later(0, [held] { held.get()->Invoke(S_OK, L"1"); });
  }
  return S_OK;
}

HRESULT View::ExecuteScript(
    LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (note("ExecuteScript", "\"script\":" + jsonText(script) +
                                ",\"handler\":" + pointerJson(handler)))
    return objectClosed;
  if (handler) {
    Held<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
    later(0, [held] { held.get()->Invoke(S_OK, L"null"); });
  }
  return S_OK;
}

HRESULT View::PostWebMessageAsJson(LPCWSTR json) {
  if (note("PostWebMessageAsJson", "\"json\":" + jsonText(json)))
    return objectClosed;
  return S_OK;
}

HRESULT View::PostWebMessageAsString(LPCWSTR text) {
  if (note("PostWebMessageAsString", "\"text\":" + jsonText(text)))
    return objectClosed;
  return S_OK;
}

Settings::Settings() : ComObject(objectName("settings")) { heldByProgram(); }

// Every setting is a boolean that starts TRUE, as the runtime's do; a put can
// be made to fail by the scenario.
#define KOLVERA_DOUBLE_SETTING(Name, failure)                     \
  HRESULT Settings::get_##Name(BOOL* value) {                     \
    if (note("get_" #Name)) return objectClosed;                  \
    if (value == nullptr) return E_POINTER;                       \
    auto it = values.find(#Name);                                 \
    *value = it == values.end() ? TRUE : it->second;              \
    return S_OK;                                                  \
  }                                                               \
  HRESULT Settings::put_##Name(BOOL value) {                      \
    if (note("put_" #Name, "\"value\":" + std::to_string(value))) \
      return objectClosed;                                        \
    if (FAILED(failure)) return failure;                          \
    values[#Name] = value;                                        \
    return S_OK;                                                  \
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
  note("get_Source");
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(view->source);
  return S_OK;
}

HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* value) {
  note("get_WebMessageAsJson");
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
    note("TryGetWebMessageAsString", "", "\"returned\":" + hex32(E_INVALIDARG));
    return E_INVALIDARG;
  }
  *value = taskMemCopy(text);
  note("TryGetWebMessageAsString", "",
       "\"returned\":" + hex32(S_OK) + ",\"text\":" + jsonText(text));
  return S_OK;
}

PermissionArgs::PermissionArgs(COREWEBVIEW2_PERMISSION_KIND requestKind,
                               std::wstring requestUri)
    : ComObject("permission_args"),
      kind(requestKind),
      uri(std::move(requestUri)) {}

HRESULT PermissionArgs::get_Uri(LPWSTR* value) {
  note("get_Uri");
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(uri);
  return S_OK;
}

HRESULT PermissionArgs::get_PermissionKind(
    COREWEBVIEW2_PERMISSION_KIND* value) {
  note("get_PermissionKind");
  if (value == nullptr) return E_POINTER;
  *value = kind;
  return S_OK;
}

HRESULT PermissionArgs::get_IsUserInitiated(BOOL* value) {
  note("get_IsUserInitiated");
  if (value == nullptr) return E_POINTER;
  *value = TRUE;
  return S_OK;
}

HRESULT PermissionArgs::get_State(COREWEBVIEW2_PERMISSION_STATE* value) {
  note("get_State");
  if (value == nullptr) return E_POINTER;
  *value = state;
  return S_OK;
}

HRESULT PermissionArgs::put_State(COREWEBVIEW2_PERMISSION_STATE value) {
  note("put_State", "\"state\":" + std::to_string(static_cast<int>(value)));
  state = value;
  return S_OK;
}

HRESULT PermissionArgs::GetDeferral(ICoreWebView2Deferral** value) {
  if (value) *value = nullptr;
  return notImplemented("GetDeferral");
}

}  // namespace webview2_double
