/*
 * Maps a download buffer's pages on a helper thread, a bounded stretch ahead of the bytes reported
 * to advance, so the writer meets fewer page faults; stop must join it before the buffer is freed.
 */
#include "http/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

namespace corvane::http {

void Prefault::start(char* data, size_t size) {
  stop();
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(data);
  // Rounds inward to whole pages: with 4096-byte pages, base 4100 and size 10000 give 8192 to
  // 12288.
  const uintptr_t begin = (base + page - 1) & ~(page - 1);
  const uintptr_t end = (base + size) & ~(page - 1);
  if (end <= begin)
    return;
  {
    std::lock_guard lock(mutex_);
    done_ = false;
    received_ = 0;
  }
  next_notice_ = kStep;
  try {
    thread_ = std::thread([this, base, begin, end] { run(base, begin, end); });
  } catch (const std::exception&) {
    // Without the thread the pages are simply mapped as they are written.
  }
}

void Prefault::advance(size_t received) {
  if (!thread_.joinable() || received < next_notice_)
    return;
  next_notice_ = received + kStep;
  {
    std::lock_guard lock(mutex_);
    received_ = received;
  }
  wake_.notify_one();
}

void Prefault::stop() noexcept {
  {
    // Without the lock, the thread could miss the wake between its check and its sleep, and join
    // would hang.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void Prefault::run(uintptr_t base, uintptr_t begin, uintptr_t end) {
  for (uintptr_t at = begin; at < end; at += kStep) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return done_ || at < base + received_ + kAhead; });
      if (done_)
        return;
    }
    // Populating keeps the contents, so it may overlap the writer's appends.
    if (madvise(reinterpret_cast<void*>(at), std::min(kStep, end - at), MADV_POPULATE_WRITE) != 0)
      return;
  }
}

} // namespace corvane::http
