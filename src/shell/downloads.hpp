#pragma once
// Downloads of every web view of the application: judged by the program, saved without asking
// into the user's download folder under a name of their own (never over an existing file),
// shown while they run and reported when they end.
#include <functional>
#include <string>
#include <vector>

namespace corvane::shell {

// How a download came about, as far as the engine tells.
struct DownloadSource {
  enum class Via {
    MainFrame, // the main frame's response was a file (an attachment, a type no page shows)
    Subframe,  // a frame's response was a file
    Page,      // the page itself: a link with "download", a blob or data address, a script
  };
  Via via = Via::Page;
  std::string url;      // the address downloaded
  std::string referrer; // the Referer the engine sent with it, or empty
  // The origin of the document in which the person acted lately enough to have started this
  // download (a click, a key in that frame), or empty when no such action is left. The engine
  // does not say which frame asks for a download; an action of the person does.
  std::string action_origin;
  // A data: link: whether the engine counted its navigation as the person's (only the frame
  // the person acted in can then have followed it).
  bool gesture = false;
  // Whether the page holds frames of other sites, which could have started it.
  bool foreign_frames = false;
};

struct DownloadHandlers {
  // Whether the program lets this download happen; unset refuses every download. Main thread.
  std::function<bool(const DownloadSource&)> allow;
  // The whole files are in place at `paths`, in the order they finished: a burst of downloads
  // that end close together is told at once, when the burst is over. Main thread.
  std::function<void(const std::vector<std::string>& paths)> finished;
  // The download of `name` broke off; nothing is left under its name. Main thread.
  std::function<void(const std::string& name, const std::string& reason)> failed;
};

// The folder downloads go to: the user's download folder, else ~/Downloads. Created (0700) when
// missing; empty when it cannot be.
std::string download_folder();

} // namespace corvane::shell
