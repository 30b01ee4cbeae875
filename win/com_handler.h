// Windows only. COM handler objects for completion and event handler
// interfaces (WebView2's among them), each forwarding its Invoke to a C++
// callable. The runtime calls Invoke from its own frames: an exception from the
// callable stops there, with one log line, and the runtime gets E_FAIL.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

#include "core/boundary.h"
#include "win/interface_id.h"
#include "win/owned.h"

namespace kolvera {

template <typename Interface, typename Fn,
          typename Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, typename Fn, typename... Args>
class ComHandler<Interface, Fn,
                 HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)>
    final : public Interface {
 public:
  explicit ComHandler(Fn fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, interfaceId<Interface>)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    return callAtBoundary("WebView2 handler", HRESULT{E_FAIL},
                          [&] { return fn_(args...); });
  }

 private:
  ~ComHandler() = default;

  Fn fn_;
  std::atomic<ULONG> references_{1};
};

// A handler object implementing `Interface` whose Invoke calls `fn` with the
// same arguments and returns its result. The caller holds the one reference.
template <typename Interface, typename Fn>
ComRef<Interface> makeHandler(Fn fn) {
  return ComRef<Interface>(new ComHandler<Interface, Fn>(std::move(fn)));
}

}  // namespace kolvera
