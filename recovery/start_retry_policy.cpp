#include "recovery/start_retry_policy.h"

#include "core/log_line.h"

namespace kolvera {

bool isTransientStartFailure(StartStage stage, std::uint32_t code) {
  switch (code) {
    case 0x80080005:  // CO_E_SERVER_EXEC_FAILURE
    case 0x800705B4:  // ERROR_TIMEOUT
    case 0x80010108:  // RPC_E_DISCONNECTED
    case 0x80004005:  // E_FAIL
      return true;
    case 0x80070002:  // ERROR_FILE_NOT_FOUND: an update removed the version
                      // the environment was started with; a new environment
                      // finds the new one.
      return stage == StartStage::controller;
    default:
      return false;
  }
}

std::optional<std::chrono::milliseconds> StartRetryPolicy::decide(
    StartStage stage, std::uint32_t code) {
  using std::chrono::seconds;
  ++failures_;
  if (!isTransientStartFailure(stage, code) || failures_ >= attempts) {
    return std::nullopt;
  }
  return failures_ == 1 ? seconds(1) : seconds(3);
}

std::string startFailureLine(
    StartStage stage, std::uint32_t code,
    std::optional<std::chrono::milliseconds> retryAfter) {
  std::string line = stage == StartStage::environment
                         ? "Creating environment failed with "
                         : "Creating controller failed with ";
  line += hresultHex(code);
  if (retryAfter) {
    const auto wholeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(*retryAfter);
    line += "; trying again in " + std::to_string(wholeSeconds.count()) + " s";
  }
  return line;
}

}  // namespace kolvera
