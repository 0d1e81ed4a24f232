#pragma once
// A value that can only be reached through its lock, so no code forgets to take it.
#include <mutex>
#include <utility>

namespace corvane {

template <class T> class Mutex {
public:
  class Guard {
  public:
    explicit Guard(Mutex& m) : lock_(m.m_), value_(&m.value_) {}
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

  private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(*this); }
  // Copies the value under the lock and releases it before the caller acts on the copy.
  T snapshot() {
    std::lock_guard<std::mutex> g(m_);
    return value_;
  }

private:
  std::mutex m_;
  T value_{};
};

} // namespace corvane
