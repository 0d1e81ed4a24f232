#include "main_window/downloads.hpp"

#include <glib.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_window/main_window.hpp"
#include "shell/gobj.hpp"
#include "shell/notifications/notifications.hpp"
#include "shell/opener/opener.hpp"
#include "url/url.hpp"

namespace corvane::main_window {

namespace {

// The site an address belongs to: its own for web addresses, the one inside for blob:
// addresses (the site whose page made the blob); nothing for the others.
std::optional<url::Url> site_of(std::string_view address) {
  auto u = url::Url::parse(address);
  if (!u)
    return std::nullopt;
  if (u->scheme() == "blob") {
    auto inner = url::Url::parse(u->pathname());
    if (!inner)
      return std::nullopt;
    u = std::move(inner);
  }
  if (u->scheme() != "http" && u->scheme() != "https")
    return std::nullopt;
  return std::move(u).value();
}

bool is_web(const url::Url& u) {
  return u.scheme() == "http" || u.scheme() == "https";
}

bool of_the_app(std::string_view address, const url::Url& app) {
  auto site = site_of(address);
  return site && site->same_origin(app);
}

} // namespace

std::string burst_summary(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 3;
  std::string text = std::to_string(names.size()) + " arquivos: ";
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
    text += (i ? ", " : "") + names[i];
  if (names.size() > kNamed)
    text += " e mais " + std::to_string(names.size() - kNamed);
  return text;
}

bool download_started_by_app(const shell::DownloadSource& source, std::string_view page_target) {
  auto app = url::Url::parse(page_target);
  if (!app)
    return false;
  // The Referer names the document that asked for the address, when the engine sends one
  // (page policies may suppress it): a document of another site never starts a download
  // without the person.
  bool asked_by_app = source.referrer.empty() || of_the_app(source.referrer, *app);
  // The person acted in a frame of the site whose file this is: that frame may save it.
  auto acted_in = [&](const url::Url& site) {
    auto origin = url::Url::parse(source.action_origin);
    return origin && is_web(*origin) && origin->same_origin(site);
  };
  auto site = site_of(source.url);
  using Via = shell::DownloadSource::Via;
  switch (source.via) {
  case Via::MainFrame:
    // The main frame shows the app; a file it is sent to may come from elsewhere (a CDN).
    return asked_by_app;
  case Via::Subframe:
  case Via::Page: {
    auto parsed = url::Url::parse(source.url);
    if (!parsed)
      return false;
    if (parsed->scheme() == "data") {
      // A data: address carries no site and the engine names no frame for it: a link the
      // person followed is the frame's they acted in; any other is the app's only where no
      // frame of another site could have followed it.
      if (source.gesture && !source.action_origin.empty())
        return asked_by_app;
      return asked_by_app && !source.foreign_frames && source.via == Via::Page;
    }
    if (!site)
      return false;
    // A frame that loads another site is that site's: its files need the person's action in
    // it, also when a page of the app embedded it.
    if (site->same_origin(*app))
      return asked_by_app;
    return acted_in(*site);
  }
  }
  return false;
}

void install_downloads(const shell::AppHandle& app) {
  shell::DownloadHandlers handlers;
  // Downloads that no action of the person started (a page's script saving files on its own):
  // a few in a row are an export that took a moment; beyond that a page floods the folder.
  struct Unprompted {
    std::deque<std::chrono::steady_clock::time_point> started;
  };
  auto unprompted = std::make_shared<Unprompted>();
  handlers.allow = [unprompted](const shell::DownloadSource& source) {
    if (!download_started_by_app(source, page_target()))
      return false;
    if (!source.action_origin.empty())
      return true;
    auto now = std::chrono::steady_clock::now();
    auto& started = unprompted->started;
    while (!started.empty() && now - started.front() > kUnpromptedSpan)
      started.pop_front();
    if (started.size() >= kUnpromptedDownloads)
      return false;
    started.push_back(now);
    return true;
  };
  handlers.finished = [app](const std::vector<std::string>& paths) {
    auto* notifications = app.try_facility<shell::Notifications>();
    if (!notifications || paths.empty())
      return;
    std::vector<std::string> names;
    for (const auto& path : paths) {
      shell::gchar_ptr name(g_path_get_basename(path.c_str()));
      shell::gchar_ptr shown(g_filename_display_name(name.get()));
      names.emplace_back(shown.get());
    }
    std::string last = paths.back();
    auto reveal = [app, last] {
      if (auto* opener = app.try_facility<shell::Opener>())
        opener->reveal(last);
    };
    if (paths.size() == 1) {
      notifications->notify("Download concluído", names.front(), "Mostrar na pasta", reveal);
      return;
    }
    notifications->notify("Downloads concluídos", burst_summary(names), "Mostrar na pasta", reveal);
  };
  handlers.failed = [app](const std::string& name, const std::string& reason) {
    if (auto* notifications = app.try_facility<shell::Notifications>()) {
      notifications->notify("Falha no download", name + ": " + reason);
    }
  };
  app.on_downloads(std::move(handlers));
}

} // namespace corvane::main_window
