#pragma once
// The task runtime: detached coroutine tasks on a bounded pool of worker threads, and a separate
// pool of blocking-work threads for sleeps, network transfers and other waits, so a task that
// waits for hours does not hold a worker.
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::shell {

class TaskRuntime;
template <class F> class BlockingJob;

// A detached task: created suspended, started by TaskRuntime::spawn, destroys itself when done.
class Task {
public:
  struct promise_type {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_)
      h_.destroy();
  }

private:
  explicit Task(std::coroutine_handle<promise_type> h) noexcept : h_(h) {}
  std::coroutine_handle<promise_type> h_;
  friend class TaskRuntime;
};

class ThreadPool {
public:
  // Threads start as work comes and finds none of them idle, up to `max_threads` (0: no limit),
  // and leave again after `idle` without work (0: they stay for the life of the pool).
  ThreadPool(unsigned max_threads, std::chrono::seconds idle);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void submit(std::function<void()> job);

private:
  void loop();
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  unsigned idle_threads_ = 0;
  unsigned threads_ = 0;
  bool stopping_ = false;
  unsigned max_threads_;
  std::chrono::seconds idle_;
};

// The application's runtime lives as long as the process. A runtime that is destroyed waits for
// the work its threads are doing and drops tasks that have not started.
class TaskRuntime {
public:
  TaskRuntime();
  ~TaskRuntime();

  // Starts a task on a worker thread; nobody waits for it.
  void spawn(Task task);
  // Runs a plain closure that may block (network, files) on a blocking-work thread.
  void spawn_blocking(std::function<void()> job) { blocking().submit(std::move(job)); }

  // Blocking work for a task: `auto job = runtime.blocking(f); T v = co_await job;` runs f on a
  // blocking-work thread and resumes the task on a worker with f's result (see BlockingJob).
  template <class F> BlockingJob<F> blocking(F f) { return BlockingJob<F>(*this, std::move(f)); }

  // `co_await runtime.sleep(s)`: a blocking sleep of whole seconds on a blocking-work thread.
  class Sleep {
  public:
    Sleep(TaskRuntime& rt, std::chrono::seconds s) noexcept : rt_(&rt), s_(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      rt_->blocking().submit([rt = rt_, s = s_, h] {
        std::this_thread::sleep_for(s);
        rt->resume(h);
      });
    }
    void await_resume() const noexcept {}

  private:
    TaskRuntime* rt_;
    std::chrono::seconds s_;
  };
  Sleep sleep(std::chrono::seconds s) noexcept { return Sleep(*this, s); }

  // Resumes a suspended task on a worker thread.
  void resume(std::coroutine_handle<> h) {
    workers().submit([h] { h.resume(); });
  }

  ThreadPool& workers();
  ThreadPool& blocking();

private:
  std::once_flag workers_once_, blocking_once_;
  // Declared so that blocking work, which resumes tasks on the workers, ends first.
  std::unique_ptr<ThreadPool> workers_, blocking_;
};

// One piece of blocking work awaited by a task. It owns its callable and the result, and it
// can only be awaited as a named object: GCC 12 destroys a lambda temporary inside a co_await
// expression twice (GCC bug 101367), which drops a captured handle's reference count.
template <class F> class BlockingJob {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;

public:
  BlockingJob(TaskRuntime& rt, F fn) : rt_(&rt), fn_(std::move(fn)) {}
  // The work refers to the job while it runs, so the job stays where it was made.
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;

  class Awaiter {
  public:
    explicit Awaiter(BlockingJob& job) noexcept : job_(&job) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { job_->start(h); }
    R await_resume() { return job_->take(); }

  private:
    BlockingJob* job_;
  };
  Awaiter operator co_await() & noexcept { return Awaiter(*this); }
  // `co_await runtime.blocking([...] {...})` is the pattern that the compiler gets wrong.
  void operator co_await() && = delete;

private:
  void start(std::coroutine_handle<> h);
  R take() {
    if constexpr (!std::is_void_v<R>)
      return std::move(*result_);
  }

  TaskRuntime* rt_;
  F fn_;
  std::optional<Slot> result_;
};

template <class F> void BlockingJob<F>::start(std::coroutine_handle<> h) {
  rt_->blocking().submit([this, h] {
    if constexpr (std::is_void_v<R>) {
      fn_();
      result_.emplace(true);
    } else {
      result_.emplace(fn_());
    }
    rt_->resume(h);
  });
}

// A one-shot hand-over of a value to one waiting task. When the sender is dropped without
// sending, the waiter receives nothing ("channel closed").
template <class T> class Oneshot {
  struct State {
    std::mutex m;
    std::optional<T> value;
    bool closed = false;
    std::coroutine_handle<> waiter;
    TaskRuntime* rt = nullptr;
  };

public:
  class Sender {
  public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    ~Sender() { finish(std::nullopt); }
    void send(T value) { finish(std::move(value)); }

  private:
    void finish(std::optional<T> v) {
      if (!s_)
        return;
      std::coroutine_handle<> h;
      TaskRuntime* rt;
      {
        std::lock_guard<std::mutex> g(s_->m);
        if (s_->closed)
          return;
        s_->closed = true;
        s_->value = std::move(v);
        h = std::exchange(s_->waiter, {});
        rt = s_->rt;
      }
      s_.reset();
      if (h)
        rt->resume(h);
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->closed)
        return false;
      s_->waiter = h;
      return true;
    }
    std::optional<T> await_resume() {
      std::lock_guard<std::mutex> g(s_->m);
      return std::move(s_->value);
    }

  private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(TaskRuntime& rt) {
    auto s = std::make_shared<State>();
    s->rt = &rt;
    return {Sender(s), Receiver(s)};
  }
};

} // namespace corvane::shell
