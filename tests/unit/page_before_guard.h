// Test support: memory that ends where a page that cannot be read begins, so
// that a read past its end faults.
#pragma once

#include <span>

namespace kolvera {

class PageBeforeGuard {
 public:
  // One page, readable and writable, followed by a page without access.
  // bytes() is empty when the system refused either.
  PageBeforeGuard();
  ~PageBeforeGuard();
  PageBeforeGuard(const PageBeforeGuard&) = delete;
  PageBeforeGuard& operator=(const PageBeforeGuard&) = delete;

  std::span<char> bytes() const { return bytes_; }

 private:
  std::span<char> bytes_;
};

}  // namespace kolvera
