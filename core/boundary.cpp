#include "core/boundary.h"

#include <exception>
#include <string>

#include "core/log_line.h"

namespace kolvera {

void logEscapedException(std::string_view boundary) noexcept {
  try {
    std::string what = "unknown exception";
    try {
      throw;
    } catch (const std::exception& exception) {
      what = exception.what();
    } catch (...) {
    }
    logLine(std::string(boundary) + " failed with exception: " + what);
  } catch (...) {
  }
}

}  // namespace kolvera
