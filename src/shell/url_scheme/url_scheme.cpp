#include "shell/url_scheme/url_scheme.hpp"

#include <glib.h>

#include "shell/url_scheme/app_entry.hpp"
#include "shell/url_scheme/registration.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

std::optional<std::vector<std::string>> configured_schemes(const Config& config) {
  const nlohmann::json* settings = config.settings(UrlScheme::kName);
  if (!settings || !settings->is_object())
    return std::nullopt;
  auto desktop = settings->find("desktop");
  if (desktop == settings->end() || !desktop->is_object())
    return std::nullopt;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array())
    return std::nullopt;
  std::vector<std::string> schemes;
  for (const auto& s : *list) {
    if (s.is_string())
      schemes.push_back(s.get<std::string>());
  }
  return schemes;
}

} // namespace

std::optional<std::string> find_link(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& schemes) {
  // Only a lone argument after the program name counts, so a link accompanied by a flag is
  // ignored.
  if (argv.size() != 2)
    return std::nullopt;
  auto u = url::Url::parse(argv[1]);
  if (!u)
    return std::nullopt;
  for (const auto& s : schemes) {
    if (u->scheme() == s)
      return u->href();
  }
  return std::nullopt;
}

Status UrlScheme::init(const AppHandle& app) {
  std::vector<std::vector<std::string>> early;
  std::vector<std::string> schemes;
  {
    auto s = state_.lock();
    s->schemes = configured_schemes(app.config());
    s->executable = app.executable();
    s->launch_path = app.appimage() ? *app.appimage() : s->executable;
    s->product_name = app.config().product_name;
    s->app_id = app.config().identifier;
    s->description = app.config().description;
    s->categories = app.config().categories;
    s->from_appimage = app.appimage().has_value();
    s->initialised = true;
    early = std::move(s->early);
    if (!s->schemes)
      return {};
    schemes = *s->schemes;
  }
  // This launch's own command line comes first; hand-overs that raced ahead of it are later.
  match(app.args(), schemes);
  for (const auto& argv : early)
    match(argv, schemes);
  return {};
}

void UrlScheme::detect(const std::vector<std::string>& argv) {
  std::vector<std::string> schemes;
  {
    auto s = state_.lock();
    if (!s->initialised) {
      s->early.push_back(argv);
      return;
    }
    if (!s->schemes)
      return;
    schemes = *s->schemes;
  }
  match(argv, schemes);
}

void UrlScheme::match(const std::vector<std::string>& argv,
                      const std::vector<std::string>& schemes) {
  auto link = find_link(argv, schemes);
  if (!link)
    return;
  std::vector<LinkListener> listeners;
  {
    auto s = state_.lock();
    // Links pile up until someone listens: a then b leaves {a, b}. Once a listener exists, a
    // further link c replaces the list with {c}.
    if (s->listeners.empty() && s->current) {
      s->current->push_back(*link);
    } else {
      s->current = std::vector<std::string>{*link};
    }
    listeners = s->listeners;
  }
  // Listeners run outside the lock: they may read the current links or subscribe again.
  nlohmann::json links = nlohmann::json::array({*link});
  for (const auto& l : listeners)
    l(links);
}

std::optional<std::vector<std::string>> UrlScheme::current_links() {
  return state_.lock()->current;
}

void UrlScheme::on_new_links(LinkListener listener) {
  state_.lock()->listeners.push_back(std::move(listener));
}

// One lock covers both steps, so a link is either in the returned list or goes to the listener,
// never lost between them or delivered twice.
std::optional<std::vector<std::string>> UrlScheme::subscribe_and_read(LinkListener listener) {
  auto s = state_.lock();
  s->listeners.push_back(std::move(listener));
  return s->current;
}

Result<bool> UrlScheme::register_app(const State& s) {
  // A package installs its own entry, and an entry of the user's would hide the system's.
  if (!s.from_appimage || s.app_id.empty())
    return false;
  auto e = make_app_entry(s.app_id, s.executable, s.launch_path, s.product_name, s.description,
                          s.categories);
  if (system_entry_exists(e.file_name, e.prefix))
    return false;
  auto changes = install_app_entry(e);
  if (!changes)
    return changes.error();
  return changes->entry;
}

Status UrlScheme::register_all() {
  State copy;
  {
    auto s = state_.lock();
    copy.schemes = s->schemes;
    copy.executable = s->executable;
    copy.launch_path = s->launch_path;
    copy.product_name = s->product_name;
    copy.app_id = s->app_id;
    copy.description = s->description;
    copy.categories = s->categories;
    copy.from_appimage = s->from_appimage;
  }
  auto app_entry = register_app(copy);
  if (!app_entry)
    g_debug("writing the launcher entry failed: %s", app_entry.error().message.c_str());
  bool schemes = copy.schemes && !copy.schemes->empty();
  // Each scheme's registration updates the desktop's database of entries; without one, the
  // launcher entry's change still needs it.
  if (!schemes && app_entry && *app_entry) {
    std::string dir = user_data_dir() + "/applications";
    return run_program({"update-desktop-database", dir});
  }
  if (!copy.schemes)
    return {};
  for (const auto& scheme : *copy.schemes) {
    auto r = make_registration(scheme, copy.executable, copy.launch_path, copy.product_name);
    if (auto st = register_scheme(r); !st)
      return st;
  }
  return {};
}

} // namespace corvane::shell
