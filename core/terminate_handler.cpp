#include "core/terminate_handler.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/boundary.h"
#include "core/log_line.h"

namespace kolvera {
namespace {

std::atomic<TerminateFinisher> finisher{nullptr};

}  // namespace

void setTerminateFinisher(TerminateFinisher finish) noexcept {
  finisher = finish;
}

void endOnTerminate() noexcept {
  try {
    if (std::current_exception()) {
      logLine("Ending on an uncaught exception: " + handledExceptionText());
    } else {
      logLine("Ending on std::terminate without an exception");
    }
  } catch (...) {
    // Without memory even for the line, the end is all that is left.
  }
  if (const TerminateFinisher finish = finisher) finish(terminateExitStatus);
  std::_Exit(terminateExitStatus);
}

void installTerminateHandler() { std::set_terminate(&endOnTerminate); }

}  // namespace kolvera

#if defined(_WIN32) && defined(__GLIBCXX__)
// libstdc++'s default terminate handler, replaced in the statically linked
// program: ours is installed at start anyway, and the library's, which
// prints to a standard error nobody sees, would otherwise bring its
// demangler into the executable (about 45 KB). Until installTerminateHandler
// has run, this one does the same.
namespace __gnu_cxx {
void __verbose_terminate_handler() { kolvera::endOnTerminate(); }
}  // namespace __gnu_cxx
#endif
