#include <gtest/gtest.h>

#include <string>

#include "main_window/downloads.hpp"

using namespace corvane;
using Via = shell::DownloadSource::Via;

TEST(DownloadPolicy, OnlyTheAppStartsDownloads) {
  constexpr const char* kApp = "https://app.example.com.br";
  struct Case {
    Via via;
    std::string url, referrer;
    bool allowed;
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
  };
  for (const auto& c : cases) {
    shell::DownloadSource source{c.via, c.url, c.referrer};
    EXPECT_EQ(main_window::download_started_by_app(source, kApp), c.allowed)
        << c.url << " referred by " << c.referrer;
  }
}
