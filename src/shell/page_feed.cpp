#include "shell/page_feed.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "shell/app.hpp"
#include "shell/gobj.hpp"
#include "shell/web_process/channel_protocol.hpp"
#include "shell/window.hpp"

namespace corvane::shell {

namespace {

struct Delivery {
  AppHandle app;
  PageFeed* feed;
};

} // namespace

void PageFeed::push(const AppHandle& app, std::string label, std::string event,
                    std::function<PageNote()> make) {
  bool schedule = false;
  {
    std::lock_guard g(m_);
    notes_.push_back({std::move(label), std::move(event), std::move(make)});
    schedule = !std::exchange(scheduled_, true);
  }
  if (app.on_main_thread()) {
    // A note made on the main thread goes out before the code that made it goes on (a page
    // command's reply, say), unless earlier notes still wait for the page.
    deliver(app);
    return;
  }
  if (schedule)
    app.post([app, this] { deliver(app); });
}

void PageFeed::deliver(const AppHandle& app) {
  for (;;) {
    Queued note;
    Window* window = nullptr;
    {
      std::lock_guard g(m_);
      if (notes_.empty()) {
        scheduled_ = false;
        return;
      }
      window = app.window(notes_.front().label);
      // A full window of notes stays scheduled: the next one taken delivers the rest.
      if (window && in_flight_ >= kNotesInFlight)
        return;
      note = std::move(notes_.front());
      notes_.pop_front();
      if (window)
        ++in_flight_;
    }
    PageNote made = note.make();
    if (window) {
      auto delivery = std::make_unique<Delivery>(Delivery{app, this});
      auto* message = webkit_user_message_new(
          web_process::kChannelNoteMessage,
          g_variant_new("(s@ay)", made.hook.c_str(), web_process::text_variant(made.argument)));
      webkit_web_view_send_message_to_page(
          window->web_view(), message, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
            gerror_ptr error;
            auto reply = gobj<WebKitUserMessage>::adopt(webkit_web_view_send_message_to_page_finish(
                WEBKIT_WEB_VIEW(view), result, error.out()));
            if (!reply)
              g_debug("the page did not take a note: %s", error_text(error).c_str());
            d->feed->note_done(d->app);
          },
          delivery.release());
    }
    app.emit(note.event, made.payload);
  }
}

void PageFeed::note_done(const AppHandle& app) {
  {
    std::lock_guard g(m_);
    --in_flight_;
  }
  deliver(app);
}

} // namespace corvane::shell
