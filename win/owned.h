// Windows only. The one owned-pointer template for COM references, module
// handles and other pointer-shaped Windows resources.
#pragma once

#include <windows.h>
// windows.h leaves COM out under WIN32_LEAN_AND_MEAN.
#include <objbase.h>

#include <utility>

namespace kolvera {

// Owns one `T*` and gives it back through `Free` when it goes.
template <typename T, void (*Free)(T*)>
class Owned {
 public:
  Owned() = default;
  // Takes over `pointer` (which may be null) without adding a reference.
  explicit Owned(T* pointer) : pointer_(pointer) {}
  ~Owned() { reset(); }

  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For out-parameters: frees what is held and hands out the slot.
  T** put() {
    reset();
    return &pointer_;
  }

  // Lets go of the pointer without freeing it: for a resource that is to
  // live as long as the process.
  [[nodiscard]] T* release() { return std::exchange(pointer_, nullptr); }

  void reset(T* pointer = nullptr) {
    if (pointer_) Free(pointer_);
    pointer_ = pointer;
  }

 private:
  T* pointer_ = nullptr;
};

template <typename T>
void releaseComObject(T* object) {
  object->Release();
}

// A COM reference; put() fills it from functions that hand out a reference.
template <typename T>
using ComRef = Owned<T, &releaseComObject<T>>;

// Takes a new reference on an object someone else keeps (a callback's
// argument, for instance).
template <typename T>
ComRef<T> retain(T* object) {
  if (object) object->AddRef();
  return ComRef<T>(object);
}

inline void freeTaskMemory(wchar_t* text) { CoTaskMemFree(text); }

// A text that WebView2 hands out and the receiver must free.
using TaskMemText = Owned<wchar_t, &freeTaskMemory>;

inline void freeModule(HINSTANCE__* module) { FreeLibrary(module); }

using ModuleHandle = Owned<HINSTANCE__, &freeModule>;

inline void closeKernelHandle(void* handle) { CloseHandle(handle); }

// A kernel object handle (a token, a process) closed with CloseHandle.
using KernelHandle = Owned<void, &closeKernelHandle>;

}  // namespace kolvera
