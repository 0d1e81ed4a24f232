#pragma once
// Maps the pages of a large reserved body on another thread while the transfer fills it, so the
// receiving thread does not stop at every new page. Prefaulting writes no data, so it may run
// beside the writes. It stays a bounded distance ahead of the bytes received: an announced
// length is only a claim, and a server that announces far more than it sends must not make
// the client commit that much memory.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace corvane::http {

class Prefault {
public:
  // Below this size the mapping cost is too small to be worth a thread.
  static constexpr uint64_t kMinimum = 16u << 20;

  Prefault() = default;
  Prefault(const Prefault&) = delete;
  Prefault& operator=(const Prefault&) = delete;
  ~Prefault() { stop(); }

  void start(char* data, size_t size);
  // Called by the receiving thread with the body size after each piece.
  void advance(size_t received);
  void stop() noexcept;

private:
  static constexpr uintptr_t kStep = 4u << 20;
  static constexpr uintptr_t kAhead = 64u << 20;

  void run(uintptr_t base, uintptr_t begin, uintptr_t end);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = true;
  size_t received_ = 0;
  size_t next_notice_ = 0; // touched by the receiving thread only
};

} // namespace corvane::http
