#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "tests/unit/page_before_guard.h"

namespace kolvera {

PageBeforeGuard::PageBeforeGuard(std::size_t minimumBytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = (minimumBytes + page - 1) / page * page;
  void* pages = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  auto* first = static_cast<char*>(pages);
  if (mprotect(first + size, page, PROT_NONE) != 0) {
    munmap(pages, size + page);
    return;
  }
  bytes_ = std::span<char>(first, size);
}

PageBeforeGuard::~PageBeforeGuard() {
  if (!bytes_.empty()) {
    munmap(bytes_.data(),
           bytes_.size() + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  }
}

}  // namespace kolvera
