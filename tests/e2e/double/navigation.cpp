#include "tests/e2e/double/navigation.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/e2e/double/browser.h"
#include "tests/e2e/double/record.h"
#include "tests/e2e/double/scenario.h"
#include "tests/e2e/double/window.h"

namespace webview2_double {
namespace {

// Which of the scripted results the next navigation gets.
size_t nextResult = 0;

std::string timeField() { return "\"t\":" + std::to_string(GetTickCount64()); }

void raiseCompleted(View* view, UINT64 id, bool isSuccess, INT32 status) {
  if (view->closed) return;
  ICoreWebView2NavigationCompletedEventHandler* handler =
      view->navigationCompletedHandler.get();
  record.write("navigation_completed",
               "\"id\":" + std::to_string(id) +
                   ",\"isSuccess\":" + jsonBool(isSuccess) +
                   ",\"status\":" + std::to_string(status) +
                   ",\"handler\":" + pointerJson(handler) + "," + timeField());
  if (handler == nullptr) return;
  auto* args = new NavigationCompletedArgs(id, isSuccess, status);
  handler->Invoke(view, args);
  args->Release();
}

void raiseStarting(View* view, UINT64 id, const std::wstring& uri,
                   bool byPage) {
  if (view->closed) return;
  ICoreWebView2NavigationStartingEventHandler* handler =
      view->navigationStartingHandler.get();
  record.write("navigation_starting",
               "\"id\":" + std::to_string(id) + ",\"uri\":" + jsonText(uri) +
                   ",\"byPage\":" + jsonBool(byPage) +
                   ",\"handler\":" + pointerJson(handler) + "," + timeField());
  if (handler == nullptr) return;
  auto* args = new NavigationStartingArgs(id, uri, byPage);
  handler->Invoke(view, args);
  args->Release();
}

}  // namespace

NavigationStartingArgs::NavigationStartingArgs(UINT64 navigationId,
                                               std::wstring address,
                                               bool byUser)
    : ComObject("navigation_starting_args"),
      id(navigationId),
      uri(std::move(address)),
      userInitiated(byUser) {}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* value) {
  note("get_Uri");
  if (value == nullptr) return E_POINTER;
  *value = taskMemCopy(uri);
  return S_OK;
}

HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
  note("get_IsUserInitiated");
  if (value == nullptr) return E_POINTER;
  *value = userInitiated;
  return S_OK;
}

HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) {
  note("get_IsRedirected");
  if (value == nullptr) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT NavigationStartingArgs::get_Cancel(BOOL* value) {
  note("get_Cancel");
  if (value == nullptr) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT NavigationStartingArgs::put_Cancel(BOOL value) {
  note("put_Cancel", "\"value\":" + std::to_string(value));
  return S_OK;
}

HRESULT NavigationStartingArgs::get_NavigationId(UINT64* value) {
  note("get_NavigationId");
  if (value == nullptr) return E_POINTER;
  *value = id;
  return S_OK;
}

NavigationCompletedArgs::NavigationCompletedArgs(UINT64 navigationId,
                                                 bool success, INT32 error)
    : ComObject("navigation_completed_args"),
      id(navigationId),
      isSuccess(success),
      status(error) {}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* value) {
  note("get_IsSuccess");
  if (value == nullptr) return E_POINTER;
  *value = isSuccess;
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_WebErrorStatus(
    COREWEBVIEW2_WEB_ERROR_STATUS* value) {
  note("get_WebErrorStatus");
  if (value == nullptr) return E_POINTER;
  *value = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status);
  return S_OK;
}

HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* value) {
  note("get_NavigationId");
  if (value == nullptr) return E_POINTER;
  *value = id;
  return S_OK;
}

void beginNavigation(View* view, const std::wstring& uri, bool byPage) {
  const std::vector<std::string>& results = scenario.navigationResults;
  std::string result = "ok";
  if (!results.empty()) {
    result = results[std::min(nextResult, results.size() - 1)];
    ++nextResult;
  }
  const UINT64 id = view->nextNavigationId++;
  const UINT64 replaced = view->pendingNavigation;
  view->pendingNavigation = id;
  // The runtime raises both events later, from its own message turns.
  deliverLater(0, [view, id, uri, byPage, replaced] {
    raiseStarting(view, id, uri, byPage);
    if (replaced != 0) raiseCompleted(view, replaced, false, 9);
  });
  if (result == "hang") return;
  deliverLater(scenario.navigationDelayMs, [view, id, result] {
    // Replaced meanwhile: its abort has been reported.
    if (view->pendingNavigation != id) return;
    view->pendingNavigation = 0;
    if (result == "ok") {
      raiseCompleted(view, id, true, 0);
      return;
    }
    if (result == "http") {
      raiseCompleted(view, id, false, 0);
      return;
    }
    const INT32 status = std::atoi(result.c_str());
    raiseCompleted(view, id, false, status);
    if (result.find(",ok") != std::string::npos) {
      deliverLater(1000, [view, id] { raiseCompleted(view, id, true, 0); });
    }
  });
}

}  // namespace webview2_double
