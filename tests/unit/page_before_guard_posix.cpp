#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "tests/unit/page_before_guard.h"

namespace kolvera {

PageBeforeGuard::PageBeforeGuard() {
  const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  auto* first = static_cast<char*>(pages);
  if (mprotect(first + size, size, PROT_NONE) != 0) {
    munmap(pages, 2 * size);
    return;
  }
  bytes_ = std::span<char>(first, size);
}

PageBeforeGuard::~PageBeforeGuard() {
  if (!bytes_.empty()) munmap(bytes_.data(), 2 * bytes_.size());
}

}  // namespace kolvera
