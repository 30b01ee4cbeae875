// Windows only. COM handler objects for completion and event handler
// interfaces (WebView2's among them), each forwarding its Invoke to a C++
// callable. The runtime calls Invoke from its own frames: an exception from the
// callable stops there, with one log line, and the runtime gets E_FAIL.
#pragma once

#include <windows.h>

#include <atomic>
#include <new>
#include <string_view>
#include <utility>

#include "core/boundary.h"
#include "win/interface_id.h"
#include "win/owned.h"

namespace kolvera {

// What the one log line of an exception stopped in a handler names.
inline constexpr std::string_view handlerBoundary = "WebView2 handler";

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
    return callAtBoundary(handlerBoundary, HRESULT{E_FAIL},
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

// A completion handler (Invoke(HRESULT result, Object* object)) whose
// callable hears of its own failure: when `fn` throws, the exception gets
// its log line and `fn` is called once more with a failing result
// (E_OUTOFMEMORY for std::bad_alloc, E_FAIL for anything else) and no
// object, so that the failure ends the way a failed completion does rather
// than as an E_FAIL the runtime ignores while the caller waits for ever.
// Invoke then returns that result. Should that second call throw too, the
// failure has no way left to end: after its log line the process ends with
// status 1, as a fatal failure does.
template <typename Interface, typename Fn>
ComRef<Interface> makeCompletionHandler(Fn fn) {
  return makeHandler<Interface>(
      [fn = std::move(fn)](HRESULT result, auto* object) mutable -> HRESULT {
        HRESULT failure = E_FAIL;
        try {
          return fn(result, object);
        } catch (const std::bad_alloc&) {
          failure = E_OUTOFMEMORY;
          logEscapedException(handlerBoundary);
        } catch (...) {
          logEscapedException(handlerBoundary);
        }
        try {
          (void)fn(failure, static_cast<decltype(object)>(nullptr));
        } catch (...) {
          logEscapedException(handlerBoundary);
          ExitProcess(1);
        }
        return failure;
      });
}

}  // namespace kolvera
