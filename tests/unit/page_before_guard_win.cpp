#include <windows.h>

#include <cstddef>

#include "tests/unit/page_before_guard.h"

namespace kolvera {

PageBeforeGuard::PageBeforeGuard() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t size = info.dwPageSize;
  auto* first = static_cast<char*>(VirtualAlloc(
      nullptr, 2 * size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (first == nullptr) return;
  DWORD old = 0;
  if (!VirtualProtect(first + size, size, PAGE_NOACCESS, &old)) {
    VirtualFree(first, 0, MEM_RELEASE);
    return;
  }
  bytes_ = std::span<char>(first, size);
}

PageBeforeGuard::~PageBeforeGuard() {
  if (!bytes_.empty()) VirtualFree(bytes_.data(), 0, MEM_RELEASE);
}

}  // namespace kolvera
