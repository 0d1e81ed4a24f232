#pragma once
// Values that the program hands to a window's page as script calls, in order, from any thread,
// without flooding the page.
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace corvane::shell {

class AppHandle;

// What one delivery runs in the page and tells native listeners.
struct PageNote {
  std::string script;
  nlohmann::ordered_json payload;
};

// The queue behind AppHandle::feed_page. A download can announce thousands of notes a second,
// faster than a page runs a script each; were they all handed over at once, a page command or
// an input event would wait behind all of them in the page. With a few scripts in the page at
// once it stays responsive, and every note still arrives, in order, a little later.
class PageFeed {
public:
  static constexpr unsigned kScriptsInFlight = 8;

  // Any thread. `make` runs on the main thread as the note goes out, so a busy thread only
  // copies what it has to say.
  void push(const AppHandle& app, std::string label, std::string event,
            std::function<PageNote()> make);

  // Main thread: hands queued notes to their pages while the window of scripts allows,
  // emitting each one's event as its script goes out (also when its window is gone).
  void deliver(const AppHandle& app);

private:
  struct Queued {
    std::string label;
    std::string event;
    std::function<PageNote()> make;
  };
  void script_done(const AppHandle& app);

  std::mutex m_;
  std::deque<Queued> notes_;
  bool scheduled_ = false; // a delivery is due on the main thread
  unsigned in_flight_ = 0; // scripts handed to pages and not finished yet
};

} // namespace corvane::shell
