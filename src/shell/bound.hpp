#pragma once
// Handlers of the shell's signals and timers, bound to the application and to the label of the
// window they serve. A handler runs with both while the application lives and is skipped after;
// what it carries is freed with its connection (when the object it is connected to ends, or the
// handler is disconnected) or with its timer. The window itself is looked up by its label each
// time, since the person may have closed it.
//
// A handler is a callable taking the application and the label, then the signal's own
// arguments (instance first, without the trailing user data); one taking `App*` runs after the
// application's end too, with null:
//   bind_signal(app, view, "close", label, [](App& app, const std::string& label,
//                                             WebKitWebView*) { app.on_page_close(label); });
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace corvane::shell {

class App;
// The application as its handlers hold it (app.cpp).
std::weak_ptr<App> weak_app(App& app) noexcept;

namespace detail {

template <class F> struct Bound {
  std::weak_ptr<App> app;
  std::string label;
  F fn;

  static void free_closure(gpointer data, GClosure*) noexcept { delete static_cast<Bound*>(data); }
  static void free_data(gpointer data) noexcept { delete static_cast<Bound*>(data); }
};

// What a handler returns when the application has ended: FALSE, null or nothing, which leaves
// the signal to the engine's own handling.
template <class F, class R, class... A> struct Run {
  static R run(A... args, gpointer data) noexcept {
    auto* bound = static_cast<Bound<F>*>(data);
    auto app = bound->app.lock();
    if (!app)
      return R();
    return bound->fn(*app, bound->label, args...);
  }
};

// A handler that must answer even then (a page call that would stay pending) takes the
// application by pointer, null once it has ended.
template <class F, class R, class... A> struct RunAlways {
  static R run(A... args, gpointer data) noexcept {
    auto* bound = static_cast<Bound<F>*>(data);
    auto app = bound->app.lock();
    return bound->fn(app.get(), bound->label, args...);
  }
};

// The handler's signal arguments, from its call operator or its function type. Handlers that
// keep state of their own between calls are mutable lambdas.
template <class F, class Call> struct Trampoline;
template <class F, class R, class C, class... A>
struct Trampoline<F, R (C::*)(App*, const std::string&, A...) const> : RunAlways<F, R, A...> {};
template <class F, class R, class C, class... A>
struct Trampoline<F, R (C::*)(App&, const std::string&, A...) const> : Run<F, R, A...> {};
template <class F, class R, class C, class... A>
struct Trampoline<F, R (C::*)(App&, const std::string&, A...)> : Run<F, R, A...> {};
template <class F, class R, class... A>
struct Trampoline<F, R (*)(App&, const std::string&, A...)> : Run<F, R, A...> {};

template <class F> struct CallOf { using type = decltype(&F::operator()); };
template <class R, class... A> struct CallOf<R (*)(A...)> { using type = R (*)(A...); };

template <class F> constexpr auto run_of = &Trampoline<F, typename CallOf<F>::type>::run;

template <class F> Bound<F>* bind(App& app, std::string label, F fn) {
  return std::make_unique<Bound<F>>(Bound<F>{weak_app(app), std::move(label), std::move(fn)})
      .release();
}

} // namespace detail

// Connects `fn` to `signal` of `instance` for the window `label` (empty for handlers of the
// application as a whole).
template <class F>
gulong bind_signal(App& app, gpointer instance, const char* signal, std::string label, F fn,
                   GConnectFlags flags = {}) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(detail::run_of<F>),
                               detail::bind(app, std::move(label), std::move(fn)),
                               &detail::Bound<F>::free_closure, flags);
}

// The same as a closure, for the toolkit's calls that take one (accelerators).
template <class F> GClosure* bind_closure(App& app, std::string label, F fn) {
  return g_cclosure_new(G_CALLBACK(detail::run_of<F>),
                        detail::bind(app, std::move(label), std::move(fn)),
                        &detail::Bound<F>::free_closure);
}

// Runs `fn` (returning G_SOURCE_CONTINUE or G_SOURCE_REMOVE) after `ms` milliseconds on the main
// context; the timer's source id.
template <class F> guint bind_timeout(App& app, guint ms, std::string label, F fn) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, detail::run_of<F>,
                            detail::bind(app, std::move(label), std::move(fn)),
                            &detail::Bound<F>::free_data);
}

// The same in whole seconds, which the main loop may gather with other timers to wake less.
template <class F> guint bind_timeout_seconds(App& app, guint seconds, std::string label, F fn) {
  return g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, detail::run_of<F>,
                                    detail::bind(app, std::move(label), std::move(fn)),
                                    &detail::Bound<F>::free_data);
}

// Runs `fn` once from the main loop, later: outside the engine's signal that asks for it (closing
// a web view or loading in it emits signals before it returns) and whatever lock its caller
// holds. Main thread.
template <class F> void bind_idle(App& app, std::string label, F fn) {
  auto once = [fn = std::move(fn)](App& app, const std::string& label) -> gboolean {
    fn(app, label);
    return G_SOURCE_REMOVE;
  };
  using Once = decltype(once);
  g_idle_add_full(G_PRIORITY_DEFAULT, detail::run_of<Once>,
                  detail::bind(app, std::move(label), std::move(once)),
                  &detail::Bound<Once>::free_data);
}

} // namespace corvane::shell
