// Downloads: the program's handler decides each one from what the shell tells of its source; an
// allowed one lands whole in the download folder under a name of its own and is told when it
// ends, a refused or broken one leaves nothing.
#include <glib/gstdio.h>

#include <fstream>
#include <set>
#include <sstream>

#include "fixture.hpp"

namespace corvane::shell::testing {
namespace {

using Via = DownloadSource::Via;

void attachment(SoupServerMessage* msg, const std::string& body, const std::string& name) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Disposition",
                               ("attachment; filename=\"" + name + "\"").c_str());
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "application/pdf", SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

std::string in_folder(const std::string& name) {
  gchar_ptr path(g_build_filename(download_folder().c_str(), name.c_str(), nullptr));
  return path.get();
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> folder_names() {
  std::set<std::string> names;
  if (GDir* dir = g_dir_open(download_folder().c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir))
      names.insert(name);
    g_dir_close(dir);
  }
  return names;
}

// Page code that follows `href` as a link with the download attribute.
std::string click_download(const std::string& href, const std::string& name) {
  return "var a = document.createElement('a'); a.href = " + href + "; a.download = " + js(name) +
         "; document.body.appendChild(a); a.click();";
}

std::string page_doing(const std::string& script) {
  return html("<p>app</p>", "report({event: 'load'});" + script);
}

TEST_F(ShellGtk, ADownloadTheProgramAllowsIsSavedWholeAndTold) {
  Server& site = *shell().site;
  struct Case {
    std::string what;
    std::string script;
    Via via;
    std::string url;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a file the page's address turned into", "location.href = '/relatorio';", Via::MainFrame,
       site.url("/relatorio"), std::string(100, 'p')},
      {"a file a frame of the page loaded",
       "var f = document.createElement('iframe'); f.src = '/relatorio';"
       "document.body.appendChild(f);",
       Via::Subframe, site.url("/relatorio"), std::string(100, 'p')},
      {"a blob the page saved through a link",
       click_download("URL.createObjectURL(new Blob(['terceiro']))", "relatorio.pdf"), Via::Page,
       "", "terceiro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell().allow_download = [](const DownloadSource&) { return true; };
    site.route("/relatorio", [](SoupServerMessage* msg) {
      attachment(msg, std::string(100, 'p'), "relatorio.pdf");
    });
    site.page("/", page_doing(c.script));
    open(site.url("/"));
    ASSERT_TRUE(wait_until([] { return !shell().downloads_finished.empty(); }));
    const std::string path = in_folder("relatorio.pdf");
    EXPECT_EQ(shell().downloads_finished, std::vector<std::vector<std::string>>{{path}});
    EXPECT_EQ(contents(path), c.body);
    EXPECT_EQ(folder_names(), std::set<std::string>{"relatorio.pdf"});
    ASSERT_EQ(shell().downloads_asked.size(), 1u);
    const DownloadSource& source = shell().downloads_asked[0];
    EXPECT_EQ(source.via, c.via);
    if (!c.url.empty()) {
      EXPECT_EQ(source.url, c.url);
    } else {
      EXPECT_EQ(source.url.rfind("blob:" + site.origin() + "/", 0), 0u) << source.url;
    }
    EXPECT_FALSE(source.foreign_frames);
    EXPECT_TRUE(shell().downloads_failed.empty());
    TearDown();
    SetUp();
  }
}

// A second file of the same name keeps the first and gets a number; two that end together are
// told at once.
TEST_F(ShellGtk, NamesThatExistAreNumberedAndABurstIsToldAtOnce) {
  Server& site = *shell().site;
  shell().allow_download = [](const DownloadSource&) { return true; };
  site.route("/relatorio",
             [](SoupServerMessage* msg) { attachment(msg, "primeiro", "relatorio.pdf"); });
  site.page("/", page_doing("location.href = '/relatorio';"));
  open(site.url("/"));
  ASSERT_TRUE(wait_until([] { return shell().downloads_finished.size() == 1; }));
  TearDown();
  shell().downloads_finished.clear();

  // Neither answer goes out before both requests arrived.
  std::vector<SoupServerMessage*> held;
  site.route("/dados", [&](SoupServerMessage* msg) {
    GHashTable* query = soup_server_message_get_uri(msg)
                            ? soup_form_decode(g_uri_get_query(soup_server_message_get_uri(msg)))
                            : nullptr;
    const char* v = query ? static_cast<const char*>(g_hash_table_lookup(query, "v")) : nullptr;
    attachment(msg, v ? v : "", "relatorio.pdf");
    if (query)
      g_hash_table_unref(query);
    soup_server_message_pause(msg);
    held.push_back(msg);
    if (held.size() == 2) {
      for (auto* m : held)
        soup_server_message_unpause(m);
    }
  });
  site.page("/", page_doing("['um', 'dois'].forEach(function (v) {"
                            "  var f = document.createElement('iframe'); f.src = '/dados?v=' + v;"
                            "  document.body.appendChild(f); });"));
  open(site.url("/"));
  ASSERT_TRUE(wait_until([] { return !shell().downloads_finished.empty(); }));
  settle(1);
  ASSERT_EQ(shell().downloads_finished.size(), 1u);
  const auto& burst = shell().downloads_finished[0];
  EXPECT_EQ(
      std::set<std::string>(burst.begin(), burst.end()),
      (std::set<std::string>{in_folder("relatorio (1).pdf"), in_folder("relatorio (2).pdf")}));
  EXPECT_EQ(contents(in_folder("relatorio.pdf")), "primeiro");
  EXPECT_EQ((std::set<std::string>{contents(in_folder("relatorio (1).pdf")),
                                   contents(in_folder("relatorio (2).pdf"))}),
            (std::set<std::string>{"um", "dois"}));
  EXPECT_EQ(folder_names(),
            (std::set<std::string>{"relatorio.pdf", "relatorio (1).pdf", "relatorio (2).pdf"}));
}

TEST_F(ShellGtk, ARefusedDownloadLeavesNothing) {
  Server& site = *shell().site;
  shell().allow_download = [](const DownloadSource&) { return false; };
  site.route("/relatorio", [](SoupServerMessage* msg) { attachment(msg, "x", "relatorio.pdf"); });
  site.page("/", page_doing("location.href = '/relatorio';"));
  open(site.url("/"));
  ASSERT_TRUE(wait_until([] { return !shell().downloads_asked.empty(); }));
  settle(1);
  EXPECT_EQ(folder_names(), std::set<std::string>{});
  EXPECT_TRUE(shell().downloads_finished.empty());
}

TEST_F(ShellGtk, ADownloadThatBreaksOffLeavesNothingAndIsTold) {
  Server& site = *shell().site;
  shell().allow_download = [](const DownloadSource&) { return true; };
  site.route("/partes", [](SoupServerMessage* msg) {
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Disposition",
                                 "attachment; filename=\"partes.bin\"");
    soup_message_headers_set_content_length(headers, 1000000);
    soup_server_message_set_status(msg, 200, nullptr);
    std::string part(4096, 'x');
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                             part.data(), part.size());
    // Then the server goes away.
    g_timeout_add(
        300,
        +[](gpointer data) noexcept -> gboolean {
          auto* stream =
              soup_server_message_steal_connection(static_cast<SoupServerMessage*>(data));
          if (stream) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
          }
          return G_SOURCE_REMOVE;
        },
        msg);
  });
  site.page("/", page_doing("location.href = '/partes';"));
  open(site.url("/"));
  ASSERT_TRUE(wait_until([] { return !shell().downloads_failed.empty(); }));
  EXPECT_EQ(shell().downloads_failed[0].first, "partes.bin");
  EXPECT_FALSE(shell().downloads_failed[0].second.empty());
  EXPECT_TRUE(shell().downloads_finished.empty());
  settle(0.5);
  EXPECT_EQ(folder_names(), std::set<std::string>{});
}

// What the program's handler learns of downloads that a frame of another site starts by itself:
// that the page holds such a frame, and that no action of the person asked for them.
TEST_F(ShellGtk, ADownloadOfAFrameOfAnotherSiteIsToldAsSuch) {
  Server& site = *shell().site;
  Server& other = *shell().other;
  shell().allow_download = [](const DownloadSource&) { return false; };
  other.route("/anexo", [](SoupServerMessage* msg) { attachment(msg, "intruso", "intruso.txt"); });
  other.page("/frame",
             html("<p>widget</p>",
                  click_download("URL.createObjectURL(new Blob(['intruso']))", "intruso.txt") +
                      "report({event: 'blob-clicked'}).then(function () {"
                      "  location.href = '/anexo'; });"));
  site.page("/", page_doing("var f = document.createElement('iframe'); f.src = " +
                            js(other.url("/frame")) + "; document.body.appendChild(f);"));
  open(site.url("/"));
  ASSERT_TRUE(other.wait_report({{"event", "blob-clicked"}}));
  ASSERT_TRUE(wait_until([&] { return other.requests("/anexo") == 1; }));
  settle(1);
  // The file the frame went to reaches the handler; the blob, if the engine lets it start.
  ASSERT_FALSE(shell().downloads_asked.empty());
  EXPECT_EQ(shell().downloads_asked.back().url, other.url("/anexo"));
  EXPECT_EQ(shell().downloads_asked.back().via, Via::Subframe);
  for (const auto& source : shell().downloads_asked) {
    SCOPED_TRACE(source.url);
    EXPECT_TRUE(source.foreign_frames);
    EXPECT_EQ(source.action_origin, "");
    EXPECT_FALSE(source.gesture);
  }
  EXPECT_EQ(folder_names(), std::set<std::string>{});
  EXPECT_TRUE(shell().downloads_finished.empty());
}

} // namespace
} // namespace corvane::shell::testing
