#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/tasks.hpp"

using namespace corvane::shell;
using namespace std::chrono_literals;

namespace {

Task blocking_then_resume(TaskRuntime& rt, std::promise<std::pair<int, std::thread::id>>& done) {
  int v = co_await rt.blocking([] { return 41; });
  done.set_value({v + 1, std::this_thread::get_id()});
}

Task wait_for(TaskRuntime& rt, Oneshot<int>::Receiver rx, std::promise<std::optional<int>>& done) {
  (void)rt;
  auto v = co_await rx;
  done.set_value(v);
}

}  // namespace

TEST(TaskRuntime, BlockingWorkResumesTheTaskWithItsResult) {
  TaskRuntime rt;
  std::promise<std::pair<int, std::thread::id>> done;
  rt.spawn(blocking_then_resume(rt, done));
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
    rt.spawn([](TaskRuntime& rt, std::atomic<bool>& r, std::atomic<int>& n) -> Task {
      co_await rt.blocking([&r] { while (!r) std::this_thread::sleep_for(1ms); });
      ++n;
    }(rt, release, finished));
  }
  std::promise<std::pair<int, std::thread::id>> done;
  rt.spawn(blocking_then_resume(rt, done));
  auto f = done.get_future();
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  release = true;
  while (finished < 32) std::this_thread::sleep_for(1ms);
}

TEST(Oneshot, DeliversTheValueOrNothingWhenTheSenderIsDropped) {
  TaskRuntime rt;
  {
    auto [tx, rx] = Oneshot<int>::make(rt);
    std::promise<std::optional<int>> done;
    rt.spawn(wait_for(rt, std::move(rx), done));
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
    EXPECT_EQ(f.get(), std::nullopt);
  }
}
