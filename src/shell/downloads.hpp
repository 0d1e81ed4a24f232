#pragma once
// Downloads of every web view of the application: judged by the program, saved without asking
// into the user's download folder under a name of their own (never over an existing file),
// shown while they run and reported when they end.
#include <functional>
#include <string>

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
};

struct DownloadHandlers {
  // Whether the program lets this download happen; unset refuses every download. Main thread.
  std::function<bool(const DownloadSource&)> allow;
  // The whole file is in place at `path`. Main thread.
  std::function<void(const std::string& path)> finished;
  // The download of `name` broke off; nothing is left under its name. Main thread.
  std::function<void(const std::string& name, const std::string& reason)> failed;
};

// The folder downloads go to: the user's download folder, else ~/Downloads. Created (0700) when
// missing; empty when it cannot be.
std::string download_folder();

} // namespace corvane::shell
