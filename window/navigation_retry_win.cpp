// Windows only.
#include "window/navigation_retry_win.h"

#include <netlistmgr.h>
#include <ocidl.h>

#include <chrono>
#include <string>
#include <utility>

#include "core/log_line.h"
#include "core/settings.h"
#include "win/com_handler.h"

namespace kolvera {
namespace {

// INetworkListManagerEvents under the name ComHandler forwards to: the
// system calls ConnectivityChanged, which passes the call on to Invoke.
struct ConnectivityEvents : INetworkListManagerEvents {
  virtual HRESULT STDMETHODCALLTYPE Invoke(NLM_CONNECTIVITY connectivity) = 0;
  HRESULT STDMETHODCALLTYPE
  ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    return Invoke(connectivity);
  }
};

}  // namespace

template <>
inline constexpr IID interfaceId<ConnectivityEvents> = {
    0xdcb00001,
    0x570f,
    0x4a9b,
    {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};

NavigationRetry::NavigationRetry(std::function<void(std::string_view)> load)
    : load_(std::move(load)),
      policy_(appUrl, tickNow),
      timer_("Navigation retry timer",
             [this] { carryOut(policy_.timerDue()); }) {}

void NavigationRetry::setWindow(HWND window) { window_ = window; }

void NavigationRetry::started(std::uint64_t id, std::string_view uri) {
  carryOut(policy_.started(id, uri));
}

void NavigationRetry::completed(std::uint64_t id, bool isSuccess,
                                std::int32_t status) {
  carryOut(policy_.completed(id, isSuccess, status));
}

void NavigationRetry::connectivityReturned() {
  carryOut(policy_.connectivityReturned());
}

void NavigationRetry::viewDropped() { carryOut(policy_.viewDropped()); }

void NavigationRetry::carryOut(const RetryAction& action) {
  if (!action.logLine.empty()) logLine(action.logLine);
  switch (action.step) {
    case RetryAction::nothing:
      break;
    case RetryAction::schedule:
      // Starting it again replaces the running one. Without a timer the
      // attempt waits for a resume or the network's return instead.
      (void)timer_.start(window_, action.delay);
      break;
    case RetryAction::navigate:
      timer_.stop();
      load_(action.uri);
      break;
    case RetryAction::cancel:
      timer_.stop();
      break;
  }
  // A pending attempt, or a load that failed on its certificate, waits for
  // the network's return among other signals.
  if (policy_.awaitsSignal()) listenForConnectivity();
}

void NavigationRetry::listenForConnectivity() {
  if (listenTried_) return;
  listenTried_ = true;
  ComRef<INetworkListManager> manager;
  HRESULT result = CoCreateInstance(__uuidof(NetworkListManager), nullptr,
                                    CLSCTX_ALL, __uuidof(INetworkListManager),
                                    reinterpret_cast<void**>(manager.put()));
  ComRef<IConnectionPointContainer> container;
  if (SUCCEEDED(result)) {
    result = manager->QueryInterface(__uuidof(IConnectionPointContainer),
                                     reinterpret_cast<void**>(container.put()));
  }
  ComRef<IConnectionPoint> point;
  if (SUCCEEDED(result)) {
    result = container->FindConnectionPoint(interfaceId<ConnectivityEvents>,
                                            point.put());
  }
  if (SUCCEEDED(result)) {
    // The subscription holds the handler; `this` outlives it (never
    // destroyed).
    const ComRef<ConnectivityEvents> events =
        makeHandler<ConnectivityEvents>([this](NLM_CONNECTIVITY connectivity) {
          constexpr int internet =
              NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET;
          if (connectivity & internet) connectivityReturned();
          return S_OK;
        });
    DWORD cookie = 0;
    result = point->Advise(events.get(), &cookie);
  }
  if (FAILED(result)) {
    logLine("Network connectivity events not available (" +
            hresultHex(static_cast<std::uint32_t>(result)) +
            "); trying again on the schedule alone");
    return;
  }
  connectivityEvents_ = std::move(point);
}

}  // namespace kolvera
