/*
 * Finds links with a configured scheme in command lines, keeps them for later reading and passes
 * them to listeners. Command lines reach match through init or detect; those that detect gets
 * before init wait in the shared state until init replays them. The lock on that state is released
 * before listeners or the desktop registration run.
 */
#include "shell/url_scheme/url_scheme.hpp"

#include "shell/url_scheme/registration.hpp"
#include "url/url.hpp"

namespace corvane::shell {

namespace {

// No value means there is no usable list, and callers then skip matching and registration. An
// empty array is still a list, but matches nothing. Entries that are not strings are skipped.
std::optional<std::vector<std::string>> configured_schemes(const Config& config) {
  const nlohmann::json* settings = config.settings("url-scheme");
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
    // Set under the same lock that takes the early list, so a concurrent detect either lands in
    // that list or sees the finished settings.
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

Status UrlScheme::register_all() {
  State copy;
  {
    auto s = state_.lock();
    if (!s->schemes)
      return {};
    copy.schemes = s->schemes;
    copy.executable = s->executable;
    copy.launch_path = s->launch_path;
    copy.product_name = s->product_name;
  }
  for (const auto& scheme : *copy.schemes) {
    // The file name comes from the executable, so all schemes share one entry. For a new entry,
    // schemes a then b end as "x-scheme-handler/b;x-scheme-handler/a". A failure stops the loop
    // but leaves earlier schemes registered.
    auto r = make_registration(scheme, copy.executable, copy.launch_path, copy.product_name);
    if (auto st = register_scheme(r); !st)
      return st;
  }
  return {};
}

} // namespace corvane::shell
