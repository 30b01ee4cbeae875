// Test support: memory that ends where a page that cannot be read begins, so
// that a read past its end faults.
#pragma once

#include <cstddef>
#include <span>

namespace kolvera {

class PageBeforeGuard {
 public:
  // Whole pages, readable and writable, holding at least `minimumBytes`
  // (one page by default), followed by a page without access. bytes() is
  // empty when the system refused either.
  explicit PageBeforeGuard(std::size_t minimumBytes = 1);
  ~PageBeforeGuard();
  PageBeforeGuard(const PageBeforeGuard&) = delete;
  PageBeforeGuard& operator=(const PageBeforeGuard&) = delete;

  std::span<char> bytes() const { return bytes_; }

 private:
  std::span<char> bytes_;
};

}  // namespace kolvera
