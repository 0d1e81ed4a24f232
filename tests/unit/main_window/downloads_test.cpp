#include <gtest/gtest.h>

#include <string>

#include "main_window/downloads.hpp"

using namespace corvane;
using Via = shell::DownloadSource::Via;

TEST(DownloadPolicy, OnlyTheAppOrThePersonStartsDownloads) {
  constexpr const char* kApp = "https://app.example.com.br";
  struct Case {
    Via via;
    std::string url, referrer;
    bool allowed;
    std::string action_origin = {};
    bool gesture = false;
    bool foreign_frames = false;
  } cases[] = {
      // The main frame sent to a file: the app's own, or a CDN's when the app asked for it.
      {Via::MainFrame, "https://app.example.com.br/export.csv", "https://app.example.com.br/",
       true},
      {Via::MainFrame, "https://cdn.example.net/r.pdf", "https://app.example.com.br/", true},
      {Via::MainFrame, "https://cdn.example.net/r.pdf", "", true},
      // ...but not when a document of another site sent it there.
      {Via::MainFrame, "https://evil.example/r.pdf", "https://evil.example/frame", false},
      // Frames: only the app's own files, asked for by the app.
      {Via::Subframe, "https://app.example.com.br/r.pdf", "https://app.example.com.br/", true},
      {Via::Subframe, "https://evil.example/r.pdf", "https://app.example.com.br/", false},
      {Via::Subframe, "https://app.example.com.br/r.pdf", "https://evil.example/", false},
      {Via::Subframe, "http://app.example.com.br/r.pdf", "", false},
      // Links with "download", blobs and data addresses of the page.
      {Via::Page, "https://app.example.com.br/r.pdf", "https://app.example.com.br/a", true},
      {Via::Page, "https://app.example.com.br/r.pdf", "https://evil.example/", false},
      {Via::Page, "blob:https://app.example.com.br/2f1c", "", true},
      {Via::Page, "blob:https://evil.example/2f1c", "", false},
      {Via::Page, "blob:null/2f1c", "", false},
      {Via::Page, "data:text/csv,a,b", "", true},
      {Via::Page, "file:///etc/passwd", "", false},
      {Via::Page, "not a url", "", false},
      // A page with frames of other sites: a data: address no action of the person led to
      // may be theirs; one the person followed is of the frame they acted in.
      {Via::Page, "data:text/csv,a,b", "", false, "", false, true},
      {Via::Page, "data:text/csv,a,b", "", true, "https://app.example.com.br", true, true},
      {Via::Page, "data:text/csv,a,b", "", true, "https://pay.example", true, true},
      {Via::Page, "data:text/csv,a,b", "", false, "", true, true},
      {Via::Subframe, "data:text/csv,a,b", "", false},
      // Another site's files, blobs included, only after the person acted in its frame.
      {Via::Page, "blob:https://evil.example/2f1c", "", true, "https://evil.example"},
      {Via::Page, "blob:https://evil.example/2f1c", "", false, "https://app.example.com.br"},
      {Via::Subframe, "https://evil.example/r.pdf", "https://evil.example/", true,
       "https://evil.example"},
      {Via::Subframe, "https://evil.example/r.pdf", "https://evil.example/", false,
       "https://other.example"},
      {Via::Page, "blob:null/2f1c", "", false, "null"},
  };
  for (const auto& c : cases) {
    shell::DownloadSource source{c.via,           c.url,     c.referrer,
                                 c.action_origin, c.gesture, c.foreign_frames};
    EXPECT_EQ(main_window::download_started_by_app(source, kApp), c.allowed)
        << c.url << " referred by " << c.referrer << " after an action in " << c.action_origin;
  }
}

TEST(DownloadPolicy, ABurstIsSummedUpInOneLine) {
  EXPECT_EQ(main_window::burst_summary({"a.csv", "b.csv"}), "2 arquivos: a.csv, b.csv");
  EXPECT_EQ(main_window::burst_summary({"a", "b", "c", "d", "e"}), "5 arquivos: a, b, c e mais 2");
}
