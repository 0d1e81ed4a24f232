#pragma once
// Values that the program hands to a window's page as calls of the page's functions, in order,
// from any thread, without flooding the page.
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace corvane::shell {

class AppHandle;

// What one delivery hands to the page and tells native listeners: the page calls its global
// function `hook`, when it has one, with the value of the JSON text `argument`.
struct PageNote {
  std::string hook;
  std::string argument;
  nlohmann::ordered_json payload;
};

// The queue behind AppHandle::feed_page. A download can announce thousands of notes a second,
// faster than a page takes one each; were they all handed over at once, a page command or an
// input event would wait behind all of them in the page. With a few notes in the page at once it
// stays responsive, and every note still arrives, in order, a little later.
class PageFeed {
public:
  static constexpr unsigned kNotesInFlight = 8;

  // Any thread. `make` runs on the main thread as the note goes out, so a busy thread only
  // copies what it has to say.
  void push(const AppHandle& app, std::string label, std::string event,
            std::function<PageNote()> make);

  // Main thread: hands queued notes to their pages while the window of notes allows, emitting
  // each one's event as it goes out (also when its window is gone).
  void deliver(const AppHandle& app);

private:
  struct Queued {
    std::string label;
    std::string event;
    std::function<PageNote()> make;
  };
  void note_done(const AppHandle& app);

  std::mutex m_;
  std::deque<Queued> notes_;
  bool scheduled_ = false; // a delivery is due on the main thread
  unsigned in_flight_ = 0; // notes handed to pages and not taken yet
};

} // namespace corvane::shell
