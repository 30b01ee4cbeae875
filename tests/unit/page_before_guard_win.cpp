#include <windows.h>

#include <cstddef>

#include "tests/unit/page_before_guard.h"

namespace kolvera {

PageBeforeGuard::PageBeforeGuard(std::size_t minimumBytes) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  const std::size_t size = (minimumBytes + page - 1) / page * page;
  auto* first = static_cast<char*>(VirtualAlloc(
      nullptr, size + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (first == nullptr) return;
  DWORD old = 0;
  if (!VirtualProtect(first + size, page, PAGE_NOACCESS, &old)) {
    VirtualFree(first, 0, MEM_RELEASE);
    return;
  }
  bytes_ = std::span<char>(first, size);
}

PageBeforeGuard::~PageBeforeGuard() {
  if (!bytes_.empty()) VirtualFree(bytes_.data(), 0, MEM_RELEASE);
}

}  // namespace kolvera
