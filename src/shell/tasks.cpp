/*
 * Runs queued closures on detached threads started on demand, and resumes coroutine tasks through
 * them. submit wakes or starts a thread, and loop takes jobs in order. One mutex per pool guards
 * its queue and thread counts.
 */
#include "shell/tasks.hpp"

#include <algorithm>

namespace corvane::shell {

ThreadPool::ThreadPool(unsigned max_threads, std::chrono::seconds idle)
    : max_threads_(max_threads), idle_(idle) {}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> lock(m_);
  stopping_ = true;
  jobs_.clear();
  cv_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard<std::mutex> g(m_);
  if (stopping_)
    return;
  jobs_.push_back(std::move(job));
  // A notified thread still counts as idle until it retakes the lock, hence the comparison with
  // the queue length: with one idle thread, a second quick submit finds 1 < 2 and starts another.
  if (idle_threads_ >= jobs_.size() || (max_threads_ > 0 && threads_ >= max_threads_)) {
    cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { loop(); }).detach();
}

void ThreadPool::loop() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    ++idle_threads_;
    bool woke = true;
    if (idle_.count() == 0) {
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    } else {
      woke = cv_.wait_for(lock, idle_, [this] { return stopping_ || !jobs_.empty(); });
    }
    --idle_threads_;
    if (stopping_ || !woke) {
      --threads_;
      // Notified under the lock, so the destructor cannot finish and destroy ended_ during the
      // call.
      ended_.notify_all();
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

TaskRuntime::TaskRuntime() = default;
TaskRuntime::~TaskRuntime() {
  blocking_.reset();
  workers_.reset();
}

ThreadPool& TaskRuntime::workers() {
  std::call_once(workers_once_, [this] {
    // Each thread holds its stack and, once it allocates, an arena of its own; the program's few
    // tasks mostly wait on blocking work, so workers start only as tasks need them.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    // An unknown core count is reported as 0 and gives 2 workers; 16 gives 8.
    workers_ = std::make_unique<ThreadPool>(n, std::chrono::seconds(0));
  });
  return *workers_;
}

ThreadPool& TaskRuntime::blocking() {
  std::call_once(blocking_once_,
                 [this] { blocking_ = std::make_unique<ThreadPool>(0, std::chrono::seconds(10)); });
  return *blocking_;
}

void TaskRuntime::spawn(Task task) {
  // Emptied so that ~Task leaves the frame alone; the coroutine frees it on finishing.
  auto h = std::exchange(task.h_, {});
  workers().submit([h] { h.resume(); });
}

} // namespace corvane::shell
