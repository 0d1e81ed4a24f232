#pragma once
// Move-only owner of a C handle with a free function (gchar*, GError*, GUri*, archive*, FILE*).
#include <cstddef>
#include <utility>

namespace corvane {

template <class T, auto Free> class unique_handle {
public:
  unique_handle() noexcept = default;
  explicit unique_handle(T* p) noexcept : p_(p) {}
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  unique_handle(unique_handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  unique_handle& operator=(unique_handle&& o) noexcept {
    if (this != &o)
      reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~unique_handle() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* release() noexcept { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) noexcept {
    if (T* old = std::exchange(p_, p))
      Free(old);
  }
  // For C out-parameters (`GError** error`): frees what is held, then hands out the slot.
  T** out() noexcept {
    reset();
    return &p_;
  }

private:
  T* p_ = nullptr;
};

} // namespace corvane
