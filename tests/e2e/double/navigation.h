// The test double's navigations: each one raises NavigationStarting with its
// id and address and then NavigationCompleted with the result the scenario
// scripts for it, as the runtime would.
#pragma once

#include <windows.h>

#include <string>

#include "tests/e2e/double/objects.h"

namespace webview2_double {

class NavigationStartingArgs final
    : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(UINT64 id, std::wstring uri, bool userInitiated);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return notImplemented("get_RequestHeaders");
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;
  UINT64 id;
  std::wstring uri;
  bool userInitiated;
};

class NavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, bool isSuccess, INT32 status);
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE
  get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;
  UINT64 id;
  bool isSuccess;
  INT32 status;
};

// A new top-level navigation of `view` to `uri`: from Navigate, or started
// by the page or the user (F5, a link) when `byPage`. A navigation still
// pending is replaced and reports an abort (status 9) after the new one's
// start. The result is the scenario's next one in "navigation_results":
//   ok       success;
//   N        failure with WebErrorStatus N;
//   http     the server answered with an error: failure, status 0;
//   N,ok     failure N, then about a second later success, same id;
//   hang     no result until another navigation replaces it.
// The last one stands for every later navigation; without any, "ok".
void beginNavigation(View* view, const std::wstring& uri, bool byPage);

}  // namespace webview2_double
