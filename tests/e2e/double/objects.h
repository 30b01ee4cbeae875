// The test double's COM objects: the environment, controller, view, settings
// and event arguments, with every slot of their interfaces.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/webview2_abi_win.h"
#include "tests/e2e/double/record.h"
#include "tests/e2e/double/window.h"

namespace webview2_double {

// ---------------------------------------------------------------------------
// COM objects.

// Every object with its reference count, for the record at the end.
extern std::vector<std::pair<const char*, const LONG*>> liveObjects;

// What calls on a closed object return.
constexpr HRESULT objectClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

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

  // Set when the object's browser process has exited: every later call is
  // recorded as reaching a closed object and fails, as the runtime's do.
  bool closed = false;

 protected:
  // Records a call of `method` on this object; true when the object is
  // closed and the call must fail with `objectClosed`.
  bool note(const char* method, const std::string& args = "",
            const std::string& extra = "") {
    std::string fields = extra;
    if (closed)
      fields += std::string(fields.empty() ? "" : ",") + "\"closed\":true";
    // The double's own reference is the last: the program let go of the
    // object before this call.
    if (heldByProgram_ && count_ <= 1) {
      fields += std::string(fields.empty() ? "" : ",") + "\"released\":true";
    }
    recordCall(name_, method, args, fields);
    return closed;
  }
  HRESULT notImplemented(const char* method) {
    note(method, "", "\"notimpl\":true");
    return E_NOTIMPL;
  }
  // For objects the program holds while it uses them (not event arguments).
  void heldByProgram() { heldByProgram_ = true; }
  const char* name_;
  LONG count_ = 1;
  bool heldByProgram_ = false;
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

// A copy the receiver frees with CoTaskMemFree.
LPWSTR taskMemCopy(const std::wstring& text);

// The objects, with every slot of their interfaces. Slots the program is not
// expected to call answer E_NOTIMPL and are recorded, so a stray call shows.
class View;

class Environment final : public ComObject<ICoreWebView2Environment5> {
 public:
  Environment();
  // Also answers for ICoreWebView2Environment, and for Environment5 only
  // when the scenario offers it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override;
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
      ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler,
      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;
  Held<ICoreWebView2NewBrowserVersionAvailableEventHandler> versionHandler;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                           ICoreWebView2WebResourceRequest**) override {
    return notImplemented("CreateWebResourceRequest");
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND,
      ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)
      override {
    return notImplemented("CreateCoreWebView2CompositionController");
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
    return notImplemented("CreateCoreWebView2PointerInfo");
  }
  HRESULT STDMETHODCALLTYPE
  GetAutomationProviderForWindow(HWND, IUnknown**) override {
    return notImplemented("GetAutomationProviderForWindow");
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* eventHandler,
      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_BrowserProcessExited(EventRegistrationToken token) override;
  Held<ICoreWebView2BrowserProcessExitedEventHandler> exitHandler;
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
  View* itsView = nullptr;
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
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_NavigationStarting(EventRegistrationToken token) override;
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
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_NavigationCompleted(EventRegistrationToken token) override;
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
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE
  remove_ProcessFailed(EventRegistrationToken token) override;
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
  HRESULT STDMETHODCALLTYPE Reload() override;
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
  Held<ICoreWebView2ProcessFailedEventHandler> processFailedHandler;
  Held<ICoreWebView2NavigationStartingEventHandler> navigationStartingHandler;
  Held<ICoreWebView2NavigationCompletedEventHandler> navigationCompletedHandler;
  // Navigation ids start at 1 in each browser process; 0 is none.
  UINT64 nextNavigationId = 1;
  UINT64 pendingNavigation = 0;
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

// The objects of the browser process of the moment. They stay in memory for
// the whole process, also once their browser has exited.
extern Environment* environment;
extern Controller* controller;
extern View* view;
extern Settings* settings;

}  // namespace webview2_double
