// Handlers bound to the application: they run with it and their window's label while it lives,
// never after it ends, and what they carry goes with the object or the timer.
#include "shell/bound.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/app_impl.hpp"

namespace corvane::shell {
namespace {

// The action was made without a parameter type, so the parameter must be null. The signal is
// emitted synchronously: connected handlers have run by the time this returns.
void activate(GSimpleAction* action) {
  g_action_activate(G_ACTION(action), nullptr);
}

TEST(Bound, ASignalHandlerRunsWhileTheApplicationLivesAndGoesWithItsObject) {
  auto app = std::make_shared<App>();
  auto* action = g_simple_action_new("act", nullptr);
  auto carried = std::make_shared<int>(0);
  int runs = 0;
  std::string seen;
  // The handler holds `carried` by value, so the use count tells whether the handler still exists:
  // 2 with it, 1 once it is destroyed.
  bind_signal(*app, action, "activate", "main",
              [&, carried](App& a, const std::string& label, GSimpleAction*, GVariant*) {
                EXPECT_EQ(&a, app.get());
                seen = label;
                ++*carried;
                ++runs;
              });
  activate(action);
  activate(action);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, "main");
  EXPECT_EQ(*carried, 2);

  // `app` is the only owner here, so this ends the application while the action and its connection
  // live on.
  app.reset();
  activate(action);
  EXPECT_EQ(runs, 2) << "ran after the application ended";
  // The end of the application does not destroy the handler: its copy stays until the action's
  // last reference goes below.
  EXPECT_EQ(carried.use_count(), 2);
  g_object_unref(action);
  EXPECT_EQ(carried.use_count(), 1) << "the handler's data outlived its object";
}

TEST(Bound, AMutableHandlerKeepsItsStateAndStopsWithTheApplication) {
  auto app = std::make_shared<App>();
  auto* action = g_simple_action_new("act", nullptr);
  // A mutable handler keeps its own state between calls.
  bind_signal(*app, action, "activate", {},
              [count = 0](App&, const std::string&, GSimpleAction*, GVariant*) mutable {
                ++count;
                // The two activations bring count to 1 and 2; a run after the reset would make it
                // 3 and fail here.
                EXPECT_LE(count, 2);
              });
  activate(action);
  activate(action);
  app.reset();
  activate(action);
  g_object_unref(action);
}

TEST(Bound, AHandlerThatMustAnswerRunsAfterTheEndWithoutTheApplication) {
  auto app = std::make_shared<App>();
  auto* action = g_simple_action_new("act", nullptr);
  std::vector<bool> with_app;
  // Taking App* instead of App& asks for calls after the end too, with a null pointer in place of
  // the application.
  bind_signal(*app, action, "activate", {},
              [&](App* a, const std::string&, GSimpleAction*, GVariant*) {
                with_app.push_back(a != nullptr);
              });
  activate(action);
  app.reset();
  activate(action);
  EXPECT_EQ(with_app, (std::vector<bool>{true, false}));
  g_object_unref(action);
}

TEST(Bound, TimersAndLaterCallsRunWithTheirLabelAndNotAfterTheApplicationEnded) {
  auto app = std::make_shared<App>();
  int runs = 0;
  std::string seen;
  bind_timeout(*app, 0, "popup-1", [&](App&, const std::string& label) -> gboolean {
    seen = label;
    ++runs;
    return G_SOURCE_REMOVE;
  });
  // This appends to `seen` while the timer assigns it, so the check below also fixes the order: an
  // idle call that ran first would be overwritten, leaving only "popup-1".
  bind_idle(*app, "main", [&](App&, const std::string& label) {
    seen += "," + label;
    ++runs;
  });
  for (int i = 0; i < 100 && runs < 2; ++i)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen, "popup-1,main");

  auto carried = std::make_shared<int>(0);
  guint timer = bind_timeout(*app, 0, {}, [&, carried](App&, const std::string&) -> gboolean {
    ++runs;
    return G_SOURCE_CONTINUE;
  });
  app.reset();
  // FALSE keeps an iteration from blocking: once the timer has removed itself, nothing else need
  // be ready and a blocking turn might not return.
  for (int i = 0; i < 3; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(runs, 2) << "ran after the application ended";
  // The source removed itself on its first turn without the application; its data went with it.
  EXPECT_EQ(carried.use_count(), 1);
  EXPECT_FALSE(g_main_context_find_source_by_id(nullptr, timer));
}

} // namespace
} // namespace corvane::shell
