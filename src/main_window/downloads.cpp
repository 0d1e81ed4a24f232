#include "main_window/downloads.hpp"

#include <glib.h>

#include <optional>
#include <string>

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

bool of_the_app(std::string_view address, const url::Url& app) {
  auto site = site_of(address);
  return site && site->same_origin(app);
}

} // namespace

bool download_started_by_app(const shell::DownloadSource& source, std::string_view page_target) {
  auto app = url::Url::parse(page_target);
  if (!app)
    return false;
  // The Referer names the document that asked for the address, when the engine sends one
  // (page policies may suppress it): a document of another site never starts a download.
  bool asked_by_app = source.referrer.empty() || of_the_app(source.referrer, *app);
  using Via = shell::DownloadSource::Via;
  switch (source.via) {
  case Via::MainFrame:
    // The main frame shows the app; a file it is sent to may come from elsewhere (a CDN).
    return asked_by_app;
  case Via::Subframe:
    // A frame that loads another site is that site's: its files are refused, also when a
    // page of the app embedded it.
    return asked_by_app && of_the_app(source.url, *app);
  case Via::Page: {
    auto scheme = url::Url::parse(source.url);
    if (!scheme)
      return false;
    // A data: address carries no site and the engine names no frame for it.
    if (scheme->scheme() == "data")
      return asked_by_app;
    return asked_by_app && of_the_app(source.url, *app);
  }
  }
  return false;
}

void install_downloads(const shell::AppHandle& app) {
  shell::DownloadHandlers handlers;
  handlers.allow = [](const shell::DownloadSource& source) {
    return download_started_by_app(source, page_target());
  };
  handlers.finished = [app](const std::string& path) {
    shell::gchar_ptr name(g_path_get_basename(path.c_str()));
    shell::gchar_ptr shown(g_filename_display_name(name.get()));
    if (auto* notifications = app.try_facility<shell::Notifications>()) {
      notifications->notify("Download concluído", shown.get(), "Mostrar na pasta", [app, path] {
        if (auto* opener = app.try_facility<shell::Opener>())
          opener->reveal(path);
      });
    }
  };
  handlers.failed = [app](const std::string& name, const std::string& reason) {
    if (auto* notifications = app.try_facility<shell::Notifications>()) {
      notifications->notify("Falha no download", name + ": " + reason);
    }
  };
  app.on_downloads(std::move(handlers));
}

} // namespace corvane::main_window
