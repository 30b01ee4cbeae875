/*
 * Turns the exception being handled into text by rethrowing it, and logs that text under the
 * boundary's name, dropping whatever the logging itself throws.
 */
#include "core/boundary.h"

#include <exception>
#include <string>

#include "core/log_line.h"

namespace kolvera {

std::string handledExceptionText() {
  try {
    throw;
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

void logEscapedException(std::string_view boundary) noexcept {
  try {
    logLine(std::string(boundary) +
            " failed with exception: " + handledExceptionText());
  } catch (...) {
  }
}

}  // namespace kolvera
