// Our own declarations of the WebView2 binary interface: the interfaces this
// program calls or implements, each with every vtable slot in the platform's
// order, their interface ids and the enumerations they use.
//
// The layout rules that keep these compatible with the runtime:
// - every interface derives from IUnknown alone, or, for a numbered
//   successor (ICoreWebView2Environment5), from its predecessor alone, so
//   there is one vtable; its methods are pure virtual in exactly the slot
//   order, so the compiler lays the vtable out slot by slot;
// - no virtual destructor (it would add vtable entries) and no overloads (the
//   order of overloads in a vtable is compiler-defined);
// - RECT and EventRegistrationToken are passed by value where the platform
//   does, and enumerations are 32-bit.
#ifndef KOLVERA_RUNTIME_WEBVIEW2_ABI_WIN_H_
#define KOLVERA_RUNTIME_WEBVIEW2_ABI_WIN_H_

#include <windows.h>
// windows.h leaves these out under WIN32_LEAN_AND_MEAN.
#include <oaidl.h>
#include <objbase.h>
#include <unknwn.h>

#ifdef _MSC_VER
#include <EventToken.h>
#else
#include <eventtoken.h>
#endif

#include "win/interface_id.h"

// The fixed INT32 base gives the four bytes that the runtime writes through the pointer of
// get_PermissionKind. It also makes each 32-bit value a valid value of the type, so a kind such as
// 14, which has no name here, can be stored and compared without undefined behaviour. A switch
// over it needs a default branch.
enum COREWEBVIEW2_PERMISSION_KIND : INT32 {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
  COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS = 7,
  COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE = 8,
  COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY = 9,
  COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS = 10,
  COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES = 11,
  COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT = 12,
  COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE = 13,
};
// The runtime may report kinds newer than this list; treat unknown values as
// "other", never as an error.

enum COREWEBVIEW2_PERMISSION_STATE : INT32 {
  // DEFAULT is 0, so a zeroed variable reads as "no decision taken", neither allowed nor denied.
  // The same type goes out through get_State and back in through put_State.
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

// Handed by value to MoveFocus. NEXT and PREVIOUS tell the page from which side focus enters, as
// with Tab and Shift+Tab, and PROGRAMMATIC gives no direction.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : INT32 {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// Zero is a real kind here, and the gravest one: the browser process itself is gone. A zeroed
// variable after a failed get_ProcessFailedKind would therefore read as a browser exit, so look at
// the HRESULT before the value.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : INT32 {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};
// Newer runtimes may report kinds beyond this list.

enum COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND : INT32 {
  // Zero means a normal exit, so a variable left at zero by a failed getter looks like good news;
  // test the HRESULT first.
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL = 0,
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED = 1,
};

// Used only in slots this program never calls; their members are not needed.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : INT32 {};
// With a fixed base type even an empty enumeration is a complete four-byte type. It can thus stand
// as a by-value parameter in slots 57 and 58 and keep the argument sizes right without naming one
// value.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : INT32 {};

// Interfaces referenced only as parameter types; never called here.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// A declaration is enough for these: the methods below take only pointers to them, and a pointer
// has the same size whatever it points to. Calling a method on one would not compile until its
// full slot list is written out.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler;
struct ICoreWebView2Deferral;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
// Unlike its neighbours, this one is also defined in full further down and has its own interface
// id.
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2PointerInfo;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Interfaces this program calls or implements.
struct ICoreWebView2Environment;
// Declared ahead of the definitions because the interfaces name each other in a circle: an
// environment takes a controller handler, whose Invoke takes a controller, which in turn gives out
// an ICoreWebView2.
struct ICoreWebView2Controller;
struct ICoreWebView2;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2Environment5;
struct ICoreWebView2BrowserProcessExitedEventHandler;
struct ICoreWebView2BrowserProcessExitedEventArgs;

// {B96D755E-0319-4E92-A296-23436F46A1FC}, 8 slots.
struct ICoreWebView2Environment : IUnknown {
  // Slot numbers count from the three IUnknown methods, QueryInterface, AddRef and Release, in
  // slots 0 to 2. The first method of an interface is therefore slot 3, and "8 slots" means that
  // the last one is slot 7. With 8-byte pointers slot 3 lies at byte 24 of the vtable. The call
  // itself is asynchronous: the controller arrives through the handler's Invoke.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*
          handler) = 0;  // slot 3
  // A method nobody calls still has to hold its place. Without this line get_BrowserVersionString
  // would move from slot 5 to slot 4, and a call to it would run the wrong function with the wrong
  // arguments.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;  // slot 4
  // Strings given out through an LPWSTR* are allocated by the callee, and the caller frees them
  // with CoTaskMemFree. The same goes for the other string getters below.
  virtual HRESULT STDMETHODCALLTYPE
  get_BrowserVersionString(LPWSTR* versionInfo) = 0;  // slot 5
  // The pattern of every event below: add_ takes a handler and writes a token, and remove_ takes
  // that token back. The runtime keeps its own reference to the handler meanwhile, so a handler
  // that in turn holds the sender forms a cycle until it is removed.
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 6
  // The token is an 8-byte structure passed by value. In a 32-bit stdcall the callee pops the
  // arguments, so declaring a 4-byte pointer here instead would leave the stack out of step after
  // the call.
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(
      EventRegistrationToken token) = 0;  // slot 7
};

// {4D00C0D1-9434-4EB6-8078-8697A560334F}, 26 slots.
struct ICoreWebView2Controller : IUnknown {
  // BOOL is a 4-byte integer, not C++ bool. The callee writes all four bytes, so passing the
  // address of a one-byte bool through a cast would overwrite its three neighbours.
  virtual HRESULT STDMETHODCALLTYPE
  get_IsVisible(BOOL* isVisible) = 0;  // slot 3
  virtual HRESULT STDMETHODCALLTYPE
  put_IsVisible(BOOL isVisible) = 0;                               // slot 4
  // The rectangle is in the client coordinates of the parent window and holds edges, not a size:
  // left 10, top 0, right 810, bottom 600 is 800 wide and 600 high.
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;  // slot 5
  // RECT is 16 bytes. 32-bit code pushes it whole, while 64-bit code passes the address of a copy;
  // the compiler picks the right form only because the parameter is declared by value.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;   // slot 6
  // A factor, not a percentage: 1.0 is normal size and 1.5 is 150 percent.
  virtual HRESULT STDMETHODCALLTYPE
  get_ZoomFactor(double* zoomFactor) = 0;  // slot 7
  virtual HRESULT STDMETHODCALLTYPE
  put_ZoomFactor(double zoomFactor) = 0;  // slot 8
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(
      ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 9
  virtual HRESULT STDMETHODCALLTYPE
  remove_ZoomFactorChanged(EventRegistrationToken token) = 0;  // slot 10
  // Sets both values in one step. Calling put_Bounds and put_ZoomFactor one after the other could
  // lay the page out once with the new size and the old zoom.
  virtual HRESULT STDMETHODCALLTYPE
  SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;  // slot 11
  virtual HRESULT STDMETHODCALLTYPE
  MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // slot 12
  // Raised when tabbing inside the page runs past its last or first element, so that the host can
  // move focus on to its own controls. It is the counterpart of MoveFocus, which brings focus in.
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(
      ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 13
  virtual HRESULT STDMETHODCALLTYPE
  remove_MoveFocusRequested(EventRegistrationToken token) = 0;  // slot 14
  // Got and lost focus share one handler type, and Invoke is not told which event it serves. Use a
  // separate handler object for each, and give each token back to the remove_ method of its own
  // event.
  virtual HRESULT STDMETHODCALLTYPE
  add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
               EventRegistrationToken* token) = 0;  // slot 15
  virtual HRESULT STDMETHODCALLTYPE
  remove_GotFocus(EventRegistrationToken token) = 0;  // slot 16
  virtual HRESULT STDMETHODCALLTYPE
  add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                EventRegistrationToken* token) = 0;  // slot 17
  virtual HRESULT STDMETHODCALLTYPE
  remove_LostFocus(EventRegistrationToken token) = 0;  // slot 18
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 19
  virtual HRESULT STDMETHODCALLTYPE
  remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;  // slot 20
  virtual HRESULT STDMETHODCALLTYPE
  get_ParentWindow(HWND* parentWindow) = 0;  // slot 21
  // Moves the view to another parent window. The bounds are relative to the parent, so they may
  // need setting again afterwards.
  virtual HRESULT STDMETHODCALLTYPE
  put_ParentWindow(HWND parentWindow) = 0;  // slot 22
  // To be called when the top-level window moves. The bounds relative to the parent stay the same
  // then, so put_Bounds would not tell the runtime that the position on the screen has changed.
  virtual HRESULT STDMETHODCALLTYPE
  NotifyParentWindowPositionChanged() = 0;        // slot 23
  // Ends the view explicitly instead of waiting for the last reference to go. Calls on the
  // controller and on its ICoreWebView2 can fail from then on, and event handlers no longer run,
  // so do whatever still needs the view first.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;  // slot 24
  // The way from the controller to the page interface. As with COM out parameters in general, the
  // pointer comes with a reference that the caller has to release.
  virtual HRESULT STDMETHODCALLTYPE
  get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // slot 25
};

// {76ECEACB-0462-4D94-AC83-423A6793775E}, 61 slots.
struct ICoreWebView2 : IUnknown {
  // Gives out the live settings object of this view, not a snapshot. Changes to it generally take
  // effect with the next top-level navigation, so make them before calling Navigate.
  virtual HRESULT STDMETHODCALLTYPE
  get_Settings(ICoreWebView2Settings** settings) = 0;             // slot 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;  // slot 4
  // Success means only that the navigation was accepted. Whether the page loaded is told later,
  // through the NavigationCompleted event.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;    // slot 5
  virtual HRESULT STDMETHODCALLTYPE
  NavigateToString(LPCWSTR htmlContent) = 0;  // slot 6
  // Register before calling Navigate, or the first navigation can start unseen. This event comes
  // before the content loads; NavigationCompleted closes the sequence.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 7
  // A token has meaning only for the event that issued it. All remove_ methods take the same type,
  // so the compiler will not notice a token handed to the wrong one.
  virtual HRESULT STDMETHODCALLTYPE
  remove_NavigationStarting(EventRegistrationToken token) = 0;  // slot 8
  virtual HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                     EventRegistrationToken* token) = 0;  // slot 9
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContentLoading(EventRegistrationToken token) = 0;  // slot 10
  virtual HRESULT STDMETHODCALLTYPE
  add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                    EventRegistrationToken* token) = 0;  // slot 11
  virtual HRESULT STDMETHODCALLTYPE
  remove_SourceChanged(EventRegistrationToken token) = 0;  // slot 12
  virtual HRESULT STDMETHODCALLTYPE
  add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                     EventRegistrationToken* token) = 0;  // slot 13
  virtual HRESULT STDMETHODCALLTYPE
  remove_HistoryChanged(EventRegistrationToken token) = 0;  // slot 14
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 15
  virtual HRESULT STDMETHODCALLTYPE
  remove_NavigationCompleted(EventRegistrationToken token) = 0;  // slot 16
  // Has the same parameter types as add_NavigationStarting in slot 7. Swapping the two would
  // compile and would quietly report frame navigations as page navigations, so the slot order is
  // all that tells them apart.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 17
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // slot 18
  // Shares its handler type with add_NavigationCompleted in slot 15; the position in the vtable
  // alone makes this the event for frames.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 19
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;  // slot 20
  // This event is raised only while AreDefaultScriptDialogsEnabled is off in the settings;
  // otherwise the runtime shows its own dialogs.
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(
      ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 21
  virtual HRESULT STDMETHODCALLTYPE
  remove_ScriptDialogOpening(EventRegistrationToken token) = 0;  // slot 22
  // The handler gets the request as ICoreWebView2PermissionRequestedEventArgs and answers through
  // its put_State.
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 23
  virtual HRESULT STDMETHODCALLTYPE
  remove_PermissionRequested(EventRegistrationToken token) = 0;  // slot 24
  // Reports the end or hang of any of the runtime's processes, not only the one that shows the
  // page; the handler has to ask the arguments for the kind before deciding how to recover.
  virtual HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                    EventRegistrationToken* token) = 0;  // slot 25
  virtual HRESULT STDMETHODCALLTYPE
  remove_ProcessFailed(EventRegistrationToken token) = 0;  // slot 26
  // The script runs in documents created after the call has completed, not in the one already
  // shown, so navigate only after the handler has been called. The handler also receives the id
  // that removal needs.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*
          handler) = 0;  // slot 27
  // Takes the id that the completion handler of slot 27 received, not the script text. Code that
  // means to remove a script has to copy that id while Invoke runs.
  virtual HRESULT STDMETHODCALLTYPE
  RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;  // slot 28
  // The result reaches the handler as JSON text. The expression 1 + 2 gives 3, a string abc
  // arrives with its quotation marks, and a value that JSON cannot express arrives as null.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(
      LPCWSTR javaScript,
      ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // slot 29
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(
      COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,
      IStream* imageStream,
      ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;  // slot 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                 // slot 31
  // The text must be valid JSON, and the page receives the parsed value: {"a":1} arrives as an
  // object with a member a.
  virtual HRESULT STDMETHODCALLTYPE
  PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;  // slot 32
  // The page receives the text itself, unparsed: {"a":1} arrives as a string of seven characters.
  // The choice between slots 32 and 33 is thus part of the agreement with the page's script.
  virtual HRESULT STDMETHODCALLTYPE
  PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // slot 33
  // The other direction, from page to host. Register before navigating, since a script may post a
  // message as soon as it runs.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // slot 34
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebMessageReceived(EventRegistrationToken token) = 0;  // slot 35
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*
          handler) = 0;  // slot 36
  // Identifies the browser process behind this view. Keep it while the view is alive if it is to
  // be matched later with the id in the arguments of BrowserProcessExited.
  virtual HRESULT STDMETHODCALLTYPE
  get_BrowserProcessId(UINT32* value) = 0;  // slot 37
  virtual HRESULT STDMETHODCALLTYPE
  get_CanGoBack(BOOL* canGoBack) = 0;  // slot 38
  virtual HRESULT STDMETHODCALLTYPE
  get_CanGoForward(BOOL* canGoForward) = 0;           // slot 39
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;     // slot 40
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;  // slot 41
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName,
      ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;  // slot 42
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                    // slot 43
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 44
  virtual HRESULT STDMETHODCALLTYPE
  remove_NewWindowRequested(EventRegistrationToken token) = 0;  // slot 45
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 46
  virtual HRESULT STDMETHODCALLTYPE
  remove_DocumentTitleChanged(EventRegistrationToken token) = 0;  // slot 47
  virtual HRESULT STDMETHODCALLTYPE
  get_DocumentTitle(LPWSTR* title) = 0;  // slot 48
  // VARIANT is the automation type from oaidl.h, one reason for including that header by name. The
  // object is reachable from script only while AreHostObjectsAllowed is on.
  virtual HRESULT STDMETHODCALLTYPE
  AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;  // slot 49
  virtual HRESULT STDMETHODCALLTYPE
  RemoveHostObjectFromScript(LPCWSTR name) = 0;                // slot 50
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;  // slot 51
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 52
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(
      EventRegistrationToken token) = 0;  // slot 53
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(
      BOOL* containsFullScreenElement) = 0;  // slot 54
  // A handler alone hears nothing: requests are reported only when they match a filter added
  // through slot 57.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 55
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebResourceRequested(EventRegistrationToken token) = 0;  // slot 56
  // The const on these two parameters binds only an implementation's own copies. It is not part of
  // the function type and changes nothing in the call.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri,
      const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // slot 57
  // Undoes one earlier AddWebResourceRequestedFilter, so it needs the same uri and the same
  // context as that call.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri,
      const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // slot 58
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 59
  // The last slot: 3 from IUnknown and 58 of its own, numbered 3 to 60, make 61. A method added
  // below this one would read past the end of the table that an object with only this interface
  // provides.
  virtual HRESULT STDMETHODCALLTYPE
  remove_WindowCloseRequested(EventRegistrationToken token) = 0;  // slot 60
};

// {E562E4F0-D7FA-43AC-8D71-C05150499F00}, 21 slots.
struct ICoreWebView2Settings : IUnknown {
  // The nine settings follow one pattern: the getter in an odd slot, its setter in the next even
  // one. If a pair were swapped, the setter's plain value, 0 or 1, would be taken for an address
  // and written to.
  virtual HRESULT STDMETHODCALLTYPE
  get_IsScriptEnabled(BOOL* isScriptEnabled) = 0;  // slot 3
  virtual HRESULT STDMETHODCALLTYPE
  put_IsScriptEnabled(BOOL isScriptEnabled) = 0;  // slot 4
  // Governs web messages in both directions. With it off, the PostWebMessage methods fail and a
  // page's message raises no WebMessageReceived event.
  virtual HRESULT STDMETHODCALLTYPE
  get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) = 0;  // slot 5
  virtual HRESULT STDMETHODCALLTYPE
  put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;  // slot 6
  // With this off the runtime shows no alert, confirm or prompt box of its own and raises
  // ScriptDialogOpening instead.
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(
      BOOL* areDefaultScriptDialogsEnabled) = 0;  // slot 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(
      BOOL areDefaultScriptDialogsEnabled) = 0;  // slot 8
  virtual HRESULT STDMETHODCALLTYPE
  get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) = 0;  // slot 9
  virtual HRESULT STDMETHODCALLTYPE
  put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;  // slot 10
  virtual HRESULT STDMETHODCALLTYPE
  get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) = 0;  // slot 11
  virtual HRESULT STDMETHODCALLTYPE
  put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;  // slot 12
  virtual HRESULT STDMETHODCALLTYPE
  get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;  // slot 13
  virtual HRESULT STDMETHODCALLTYPE
  put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // slot 14
  // Decides whether page script can reach objects added through AddHostObjectToScript.
  virtual HRESULT STDMETHODCALLTYPE
  get_AreHostObjectsAllowed(BOOL* allowed) = 0;  // slot 15
  virtual HRESULT STDMETHODCALLTYPE
  put_AreHostObjectsAllowed(BOOL allowed) = 0;  // slot 16
  // Concerns zooming by the user, with the keyboard or the mouse wheel. The host can still set the
  // zoom through put_ZoomFactor when this is off.
  virtual HRESULT STDMETHODCALLTYPE
  get_IsZoomControlEnabled(BOOL* enabled) = 0;  // slot 17
  virtual HRESULT STDMETHODCALLTYPE
  put_IsZoomControlEnabled(BOOL enabled) = 0;  // slot 18
  virtual HRESULT STDMETHODCALLTYPE
  get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;  // slot 19
  virtual HRESULT STDMETHODCALLTYPE
  put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;  // slot 20
};

// {0F99A40C-E962-4207-9E92-E3D542EFF849}, 6 slots.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that sent the message, which need not be the one last passed to
  // Navigate. A handler that serves certain pages only should compare this before it acts on the
  // text.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;  // slot 3
  // Works for any message. A page that posts the string a gives three characters here, the letter
  // between quotation marks; one that posts an empty object gives {}.
  virtual HRESULT STDMETHODCALLTYPE
  get_WebMessageAsJson(LPWSTR* value) = 0;  // slot 4
  // Succeeds only when the page posted a string, and then gives it without quotation marks. For an
  // object or a number it returns a failure, which is an ordinary case to handle, not a broken
  // view.
  virtual HRESULT STDMETHODCALLTYPE
  TryGetWebMessageAsString(LPWSTR* value) = 0;  // slot 5
};

// {973AE2EF-FF18-4894-8FB2-3C758F046810}, 9 slots.
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // slot 3
  // Can give a number beyond the named kinds, so the caller has to keep a path for values it does
  // not know.
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(
      COREWEBVIEW2_PERMISSION_KIND* permissionKind) = 0;  // slot 4
  virtual HRESULT STDMETHODCALLTYPE
  get_IsUserInitiated(BOOL* isUserInitiated) = 0;  // slot 5
  virtual HRESULT STDMETHODCALLTYPE
  get_State(COREWEBVIEW2_PERMISSION_STATE* state) = 0;  // slot 6
  // The state has to be set before Invoke returns, or before the deferral is completed if one was
  // taken. If nothing is set, it stays DEFAULT and the runtime decides in its own way.
  virtual HRESULT STDMETHODCALLTYPE
  put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;  // slot 7
  // Lets the decision wait until after Invoke has returned. The deferral type is only declared in
  // this header, so a handler written against it can settle the matter only inside Invoke.
  virtual HRESULT STDMETHODCALLTYPE
  GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // slot 8
};

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}, 4 slots.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // On failure `result` is null, so look at errorCode first. The pointer is lent for the length of
  // the call: a handler that wants to keep the environment has to add its own reference.
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;  // slot 3
};

// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}, 4 slots.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Follows the same rules as the environment's handler. The controller in particular must be
  // kept, because the view closes when the last reference to it goes.
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;  // slot 3
};

// {57213F19-00E6-49FA-8E07-898EA01ECBD2}, 4 slots.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Event handlers, unlike completion handlers, get no error code and can be invoked many times.
  // Both pointers are lent for the call, so copy what is needed later.
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // slot 3
};

// {15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD}, 4 slots.
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2PermissionRequestedEventArgs* args) = 0;  // slot 3
};

// {49511172-CC67-4BCA-9923-137112F4C4CC}, 4 slots.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The text belongs to the runtime and is good only while Invoke runs: copy it, and do not free
  // it. Here the error code comes first, and the text counts only if it reports success.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           LPCWSTR result) = 0;  // slot 3
};

// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}, 4 slots.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler
    : IUnknown {
  // The same signature as the handler above, but another interface with another id, and `result`
  // is the id of the added script. An object made for the one must not be passed as the other,
  // since QueryInterface would refuse the id.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           LPCWSTR result) = 0;  // slot 3
};

// {2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}, 11 slots.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // The roles turn round for this interface when the host implements it: the runtime calls the
  // getters. A string given out here must come from CoTaskMemAlloc, because the runtime frees it
  // with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE
  get_AdditionalBrowserArguments(LPWSTR* value) = 0;  // slot 3
  virtual HRESULT STDMETHODCALLTYPE
  put_AdditionalBrowserArguments(LPCWSTR value) = 0;                  // slot 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;  // slot 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;  // slot 6
  virtual HRESULT STDMETHODCALLTYPE
  get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // slot 7
  virtual HRESULT STDMETHODCALLTYPE
  put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // slot 8
  // The implementation has to write a full 4-byte BOOL here, TRUE or FALSE, since the caller reads
  // all four bytes.
  virtual HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // slot 9
  virtual HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;  // slot 10
};

// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}, 4 slots.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender,
         ICoreWebView2ProcessFailedEventArgs* args) = 0;  // slot 3
};

// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}, 4 slots.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // The only method of its own, so the kind is all this interface tells; further details would
  // need a successor interface asked for by its id.
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) = 0;  // slot 3
};

// The steps from ICoreWebView2Environment to ICoreWebView2Environment5, each
// adding its slots after its base's. Only Environment5 is asked for (by its
// id), so the intermediate ones have no id here.
struct ICoreWebView2Environment2 : ICoreWebView2Environment {
  // Continues at slot 8, straight after the base's slot 7, because single inheritance appends new
  // virtual methods to the base's table. Inheriting from IUnknown instead would start again at
  // slot 3.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(
      LPCWSTR uri, LPCWSTR Method, IStream* postData, LPCWSTR Headers,
      ICoreWebView2WebResourceRequest** value) = 0;  // slot 8
};

// Serves as a step in the chain: it has to exist, with its two methods in slots 9 and 10, so that
// those of its successors land in slots 11 to 13.
struct ICoreWebView2Environment3 : ICoreWebView2Environment2 {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND ParentWindow,
      ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*
          handler) = 0;  // slot 9
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo** value) = 0;  // 10
};

struct ICoreWebView2Environment4 : ICoreWebView2Environment3 {
  // The automation provider comes as a plain IUnknown; the caller asks it for the interface it
  // needs and releases it.
  virtual HRESULT STDMETHODCALLTYPE
  GetAutomationProviderForWindow(HWND hwnd, IUnknown** value) = 0;  // slot 11
};

// {319E423D-E0D7-4B8D-9254-AE9475DE9B17}, 14 slots.
struct ICoreWebView2Environment5 : ICoreWebView2Environment4 {
  // An event of the environment, not of one view, so it can still arrive after the views are
  // closed. It tells that the browser process has ended and let go of its profile folder, which
  // makes it the moment to delete or move that folder.
  virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // slot 12
  virtual HRESULT STDMETHODCALLTYPE
  remove_BrowserProcessExited(EventRegistrationToken token) = 0;  // slot 13
};

// {FA504257-A216-4911-A860-FE8825712861}, 4 slots.
struct ICoreWebView2BrowserProcessExitedEventHandler : IUnknown {
  // The sender is passed as the base ICoreWebView2Environment, although the event was registered
  // through Environment5; to remove the handler from inside, ask the sender for the later
  // interface or keep the original pointer.
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2Environment* sender,
         ICoreWebView2BrowserProcessExitedEventArgs* args) = 0;  // slot 3
};

// {1F00663F-AF8C-4782-9CDD-DD01C52E34CB}, 5 slots.
struct ICoreWebView2BrowserProcessExitedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(
      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) = 0;  // slot 3
  // Compare this with the id read earlier from ICoreWebView2's slot 37, to tell whether the exit
  // belongs to the browser process that the caller was waiting for.
  virtual HRESULT STDMETHODCALLTYPE
  get_BrowserProcessId(UINT32* value) = 0;  // slot 4
};

// {F9A2976E-D34E-44FC-ADEE-81B6B57CA914}, 4 slots. The event carries no
// arguments object of its own: `args` is a plain IUnknown.
struct ICoreWebView2NewBrowserVersionAvailableEventHandler : IUnknown {
  // Tells only that a newer version is there. A running environment keeps the version it started
  // with, so the new one is used only after the old environment and its views have been released
  // and a new one is created.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender,
                                           IUnknown* args) = 0;  // slot 3
};

namespace kolvera {

// Ties an interface type to its id, so that code can ask for interfaceId of a type and never pair
// the wrong two by hand. The first three groups of the printed id are integers; the last two are
// single bytes in reading order, so A296-23436F46A1FC becomes 0xa2, 0x96, 0x23 and so on to 0xfc.
template <>
inline constexpr IID interfaceId<ICoreWebView2Environment> = {
    0xb96d755e,
    0x0319,
    0x4e92,
    {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// A wrong digit in any of these still compiles. It shows only at run time, when QueryInterface
// answers E_NOINTERFACE, so compare new entries with the id noted above the interface.
template <>
inline constexpr IID interfaceId<ICoreWebView2Controller> = {
    0x4d00c0d1,
    0x9434,
    0x4eb6,
    {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
template <>
inline constexpr IID interfaceId<ICoreWebView2> = {
    0x76eceacb,
    0x0462,
    0x4d94,
    {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
template <>
inline constexpr IID interfaceId<ICoreWebView2Settings> = {
    0xe562e4f0,
    0xd7fa,
    0x43ac,
    {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
template <>
inline constexpr IID interfaceId<ICoreWebView2WebMessageReceivedEventArgs> = {
    0x0f99a40c,
    0xe962,
    0x4207,
    {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
template <>
inline constexpr IID interfaceId<ICoreWebView2PermissionRequestedEventArgs> = {
    0x973ae2ef,
    0xff18,
    0x4894,
    {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
// For a handler the id works the other way round: the runtime may ask the host's object for it,
// and the object has to recognise it along with that of IUnknown.
template <>
inline constexpr IID
    interfaceId<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> = {
        0x4e8a3389,
        0xc9d8,
        0x4bd2,
        {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
template <>
inline constexpr IID
    interfaceId<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> = {
        0x6c4819f3,
        0xc9b7,
        0x4260,
        {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
template <>
inline constexpr IID interfaceId<ICoreWebView2WebMessageReceivedEventHandler> =
    {0x57213f19,
     0x00e6,
     0x49fa,
     {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
template <>
inline constexpr IID interfaceId<ICoreWebView2PermissionRequestedEventHandler> =
    {0x15e1c6a3,
     0xc72a,
     0x4df3,
     {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
template <>
inline constexpr IID interfaceId<ICoreWebView2ExecuteScriptCompletedHandler> = {
    0x49511172,
    0xcc67,
    0x4bca,
    {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
template <>
inline constexpr IID interfaceId<
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> = {
    0xb99369f3,
    0x9b11,
    0x47b5,
    {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
template <>
inline constexpr IID interfaceId<ICoreWebView2EnvironmentOptions> = {
    0x2fde08a8,
    0x1e9a,
    0x4766,
    {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
template <>
inline constexpr IID interfaceId<ICoreWebView2ProcessFailedEventHandler> = {
    0x79e0aea4,
    0x990b,
    0x42d9,
    {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
template <>
inline constexpr IID interfaceId<ICoreWebView2ProcessFailedEventArgs> = {
    0x8155a9a4,
    0x1474,
    0x4a86,
    {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
// Meant for a QueryInterface on an existing environment. An older runtime does not know this id
// and answers E_NOINTERFACE, so the caller needs a path without the BrowserProcessExited event.
template <>
inline constexpr IID interfaceId<ICoreWebView2Environment5> = {
    0x319e423d,
    0xe0d7,
    0x4b8d,
    {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};
template <>
inline constexpr IID
    interfaceId<ICoreWebView2BrowserProcessExitedEventHandler> = {
        0xfa504257,
        0xa216,
        0x4911,
        {0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61}};
template <>
inline constexpr IID interfaceId<ICoreWebView2BrowserProcessExitedEventArgs> = {
    0x1f00663f,
    0xaf8c,
    0x4782,
    {0x9c, 0xdd, 0xdd, 0x01, 0xc5, 0x2e, 0x34, 0xcb}};
template <>
inline constexpr IID
    interfaceId<ICoreWebView2NewBrowserVersionAvailableEventHandler> = {
        0xf9a2976e,
        0xd34e,
        0x44fc,
        {0xad, 0xee, 0x81, 0xb6, 0xb5, 0x7c, 0xa9, 0x14}};

// The loader's entry point, CreateCoreWebView2EnvironmentWithOptions.
using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
        environmentCreatedHandler);

namespace abi_checks {
// Compares field by field because the check below runs at compile time, and the platform's own
// GUID comparison goes through memcmp, which is not usable in a constant expression.
constexpr bool sameId(const IID& a, const IID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
    return false;
  }
  // Data4 is a plain array of eight bytes, and == on two arrays would compare their addresses,
  // hence the loop.
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
}  // namespace abi_checks

}  // namespace kolvera

// The runtime passes these by value and in 32-bit slots.
static_assert(sizeof(EventRegistrationToken) == 8 &&
              alignof(EventRegistrationToken) == 8);
// The wchar_t test guards the strings: every LPCWSTR here is UTF-16, and a build with a 4-byte
// wchar_t would hand over text that the runtime reads as one character followed by a NUL.
static_assert(sizeof(COREWEBVIEW2_PERMISSION_KIND) == 4 &&
              sizeof(COREWEBVIEW2_PERMISSION_STATE) == 4 &&
              sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON) == 4 &&
              sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4 &&
              sizeof(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND) == 4 &&
              sizeof(BOOL) == 4 && sizeof(wchar_t) == 2);
// A vtable pointer and nothing else: no data member or second base slipped in.
static_assert(sizeof(ICoreWebView2) == sizeof(void*) &&
              sizeof(ICoreWebView2Controller) == sizeof(void*) &&
              sizeof(ICoreWebView2Environment) == sizeof(void*) &&
              sizeof(ICoreWebView2Environment5) == sizeof(void*) &&
              sizeof(ICoreWebView2Settings) == sizeof(void*));
// Every id distinct: catches an id pasted onto the wrong interface.
static_assert([] {
  // Kept by hand: an interface that gets an id above has to be entered here too, or it is not
  // checked. IUnknown is in the list so that an interface that repeats the base's id is caught as
  // well.
  const IID ids[] = {
      kolvera::interfaceId<IUnknown>,
      kolvera::interfaceId<ICoreWebView2Environment>,
      kolvera::interfaceId<ICoreWebView2Controller>,
      kolvera::interfaceId<ICoreWebView2>,
      kolvera::interfaceId<ICoreWebView2Settings>,
      kolvera::interfaceId<ICoreWebView2WebMessageReceivedEventArgs>,
      kolvera::interfaceId<ICoreWebView2PermissionRequestedEventArgs>,
      kolvera::interfaceId<
          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>,
      kolvera::interfaceId<
          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>,
      kolvera::interfaceId<ICoreWebView2WebMessageReceivedEventHandler>,
      kolvera::interfaceId<ICoreWebView2PermissionRequestedEventHandler>,
      kolvera::interfaceId<ICoreWebView2ExecuteScriptCompletedHandler>,
      kolvera::interfaceId<
          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>,
      kolvera::interfaceId<ICoreWebView2EnvironmentOptions>,
      kolvera::interfaceId<ICoreWebView2ProcessFailedEventHandler>,
      kolvera::interfaceId<ICoreWebView2ProcessFailedEventArgs>,
      kolvera::interfaceId<ICoreWebView2Environment5>,
      kolvera::interfaceId<ICoreWebView2BrowserProcessExitedEventHandler>,
      kolvera::interfaceId<ICoreWebView2BrowserProcessExitedEventArgs>,
      kolvera::interfaceId<ICoreWebView2NewBrowserVersionAvailableEventHandler>,
  };
  for (const IID& a : ids) {
    // Each id is compared with the whole list, itself included, and every match adds 1. A distinct
    // id ends at exactly 1; one that occurs twice ends at 2 and fails the build. The 20 entries
    // make 400 comparisons, all done by the compiler.
    int same = 0;
    for (const IID& b : ids) same += kolvera::abi_checks::sameId(a, b);
    if (same != 1) return false;
  }
  return true;
}());

#endif  // KOLVERA_RUNTIME_WEBVIEW2_ABI_WIN_H_
