/*
 * Runs coroutines on a real TaskRuntime and jobs on a real ThreadPool. A task suspends while
 * blocking work, a sleep or a Oneshot value is pending and is resumed with the result, which it
 * hands to the test through a promise. The tests wait on those futures with a limit, so a lost
 * resumption shows as a failed check. Tasks and jobs hold references to the test's locals, which
 * therefore have to stay alive until the work is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/tasks.hpp"

using namespace corvane::shell;
using namespace std::chrono_literals;

namespace {

Task blocking_then_resume(TaskRuntime& rt, std::promise<std::pair<int, std::thread::id>>& done) {
  // The job needs a name, because its co_await is not offered on a temporary.
  auto job = rt.blocking([] { return 41; });
  int v = co_await job;
  done.set_value({v + 1, std::this_thread::get_id()});
}

// A reference-counted handle, like the application handle that tasks capture.
struct Counted {
  // `live` counts the handles that hold a share: a copy adds one, and a destruction takes one
  // away.
  explicit Counted(std::atomic<int>& live) : live_(&live) { ++*live_; }
  Counted(const Counted& o) : live_(o.live_) {
    if (live_)
      ++*live_;
  }
  // A move hands the share over and leaves null behind, so the emptied source subtracts nothing
  // when destroyed.
  Counted(Counted&& o) noexcept : live_(std::exchange(o.live_, nullptr)) {}
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (live_)
      --*live_;
  }
  std::atomic<int>* live_;
};

// The shape of the update task: a captured handle in blocking work, a result that owns a copy,
// and sleeps, many times over in one task.
Task many_runs(TaskRuntime& rt, Counted handle, int runs, std::promise<int>& done) {
  int answered = 0;
  for (int i = 0; i < runs; ++i) {
    // The lambda keeps one copy of the handle and returns another, so each round creates and
    // destroys copies in the blocking work as well as in the task.
    auto run = rt.blocking([handle] { return handle; });
    Counted copy = co_await run;
    co_await rt.sleep(0s);
    answered += copy.live_ != nullptr;
  }
  done.set_value(answered);
}

// Calling the operator by name tests the value category: the job is an rvalue here and an lvalue
// in the next concept. An operator limited to lvalues meets only the second.
template <class Job>
concept AwaitableAsTemporary = requires(Job&& job) {
  std::move(job).operator co_await();
};
template <class Job>
concept AwaitableByName = requires(Job& job) {
  job.operator co_await();
};

// The receiver is taken by value, so it lives in the coroutine's frame for the whole wait and does
// not depend on the caller's variable.
Task wait_for(TaskRuntime& rt, Oneshot<int>::Receiver rx, std::promise<std::optional<int>>& done) {
  (void)rt;
  auto v = co_await rx;
  done.set_value(v);
}

} // namespace

TEST(TaskRuntime, BlockingWorkResumesTheTaskWithItsResult) {
  TaskRuntime rt;
  std::promise<std::pair<int, std::thread::id>> done;
  rt.spawn(blocking_then_resume(rt, done));
  // The task may already have answered; the promise keeps the value, so taking the future after
  // the spawn loses nothing.
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto [v, id] = f.get();
  EXPECT_EQ(v, 42);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(TaskRuntime, ManyLongWaitsDoNotStarveTheWorkers) {
  // More sleeping tasks than workers: a short task still runs at once.
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  TaskRuntime rt;
  for (int i = 0; i < 32; ++i) {
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame,
    // whereas captures would stay in the temporary lambda, which is gone after this statement
    // while the task still runs.
    rt.spawn([](TaskRuntime& rt, std::atomic<bool>& r, std::atomic<int>& n) -> Task {
      auto wait = rt.blocking([&r] {
        while (!r)
          std::this_thread::sleep_for(1ms);
      });
      co_await wait;
      ++n;
    }(rt, release, finished));
  }
  std::promise<std::pair<int, std::thread::id>> done;
  rt.spawn(blocking_then_resume(rt, done));
  auto f = done.get_future();
  // This is an EXPECT so that a failure still goes on to set `release`; returning here would leave
  // the 32 jobs looping.
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  release = true;
  while (finished < 32)
    std::this_thread::sleep_for(1ms);
}

TEST(TaskRuntime, BlockingWorkCopiesAndDestroysItsCapturesInPairs) {
  std::atomic<int> live{0};
  TaskRuntime rt;
  {
    std::promise<int> done;
    rt.spawn(many_runs(rt, Counted(live), 200, done));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(f.get(), 200);
  }
  // The task's frame is destroyed on the worker right after it answered.
  for (int i = 0; i < 1000 && live > 0; ++i)
    std::this_thread::sleep_for(5ms);
  // A leaked copy would leave the count above zero, and a capture destroyed twice would take it
  // below, which also ends the wait above.
  EXPECT_EQ(live.load(), 0);
  // Awaiting the job as a temporary, where the lambda would be destroyed twice, does not compile.
  auto job = rt.blocking([] {});
  static_assert(AwaitableByName<decltype(job)> && !AwaitableAsTemporary<decltype(job)>);
}

TEST(Oneshot, DeliversTheValueOrNothingWhenTheSenderIsDropped) {
  TaskRuntime rt;
  {
    auto [tx, rx] = Oneshot<int>::make(rt);
    std::promise<std::optional<int>> done;
    rt.spawn(wait_for(rt, std::move(rx), done));
    // The value comes from a thread outside the runtime. The join does not wait for the task,
    // which may not have reached its co_await yet, so a value sent early must be kept for it.
    std::thread([tx = std::move(tx)]() mutable { tx.send(7); }).join();
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), 7);
  }
  {
    auto [tx, rx] = Oneshot<int>::make(rt);
    std::promise<std::optional<int>> done;
    rt.spawn(wait_for(rt, std::move(rx), done));
    { auto dropped = std::move(tx); }
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    // The sender was moved into the inner block and destroyed there without sending. That has to
    // wake the receiver with nothing, or the task would wait forever.
    EXPECT_EQ(f.get(), std::nullopt);
  }
}

namespace {

// Linux lists one directory per thread there, and the iterator leaves out "." and "..", so the
// number of entries is the number of threads.
size_t threads_of_this_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

} // namespace

TEST(ThreadPool, StartsThreadsOnlyAsWorkComesAndNoMoreThanItsMaximum) {
  // The process may have other threads already, so the checks compare against this count and not
  // against fixed numbers.
  const size_t before = threads_of_this_process();
  ThreadPool pool(2, 0s);
  EXPECT_EQ(threads_of_this_process(), before);

  // Five jobs that all wait for the same release: two run at once, the rest queue behind them.
  std::atomic<bool> release{false};
  std::atomic<int> running{0}, most{0}, finished{0};
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] {
      int now = ++running;
      // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so the loop ends
      // once `now` is stored or a value at least as large is there: with `most` at 1, a job that
      // counted 2 stores it, and one that counted 1 leaves it.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
        ;
      while (!release)
        std::this_thread::sleep_for(1ms);
      --running;
      ++finished;
    });
  }
  for (int i = 0; i < 1000 && running < 2; ++i)
    std::this_thread::sleep_for(1ms);
  // Two jobs are running by now; the pause gives a wrongly started third thread time to show up in
  // the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(threads_of_this_process(), before + 2);
  release = true;
  for (int i = 0; i < 5000 && finished < 5; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished.load(), 5);
  // Covers the whole run, including the three queued jobs that start after the release: two did
  // overlap, and never more.
  EXPECT_EQ(most.load(), 2);
}
