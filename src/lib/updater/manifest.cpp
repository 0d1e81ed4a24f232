/*
 * Reads the JSON text of a release manifest into a Manifest and picks the package for a machine
 * from it. While the JSON library parses, DuplicateFinder watches the keys; after that
 * read_manifest checks the members one by one and returns the first error it meets. The packages
 * come either from the `platforms` object or, without one, from `url` and `signature` at the top
 * level, and read_entry handles both forms. choose_package then works on the finished Manifest
 * alone.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "url/url.hpp"

namespace corvane::updater {
namespace {

using nlohmann::json;

// Tracks the keys of the objects that the manifest's meaning depends on, because the JSON
// library keeps only the last of duplicated keys and a manifest that says two things must not
// be read as either of them.
class DuplicateFinder {
public:
  // Called by the parser for each event. It keeps one frame per open object or array, so the top
  // frame tells where a key belongs.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
    case json::parse_event_t::object_start: {
      Kind kind = Kind::Other;
      if (frames_.empty()) {
        kind = Kind::Manifest;
      } else if (frames_.back().kind == Kind::Manifest && frames_.back().last_key == "platforms") {
        kind = Kind::Platforms;
      } else if (frames_.back().kind == Kind::Platforms) {
        kind = Kind::Entry;
      }
      // The name is copied from the parent's frame before the new one goes on the stack. For an
      // entry it is the platform key, which note_key puts in its message.
      frames_.push_back({kind, {}, {}, frames_.empty() ? std::string() : frames_.back().last_key});
      break;
    }
    case json::parse_event_t::array_start:
      // Arrays need a frame as well: it matches the pop at array_end, and it keeps an object
      // inside a `platforms` array from being taken for the `platforms` object itself.
      frames_.push_back({Kind::Other, {}, {}, {}});
      break;
    case json::parse_event_t::object_end:
    case json::parse_event_t::array_end:
      if (!frames_.empty())
        frames_.pop_back();
      break;
    case json::parse_event_t::key:
      if (!frames_.empty() && parsed.is_string())
        note_key(frames_.back(), parsed.get_ref<const std::string&>());
      break;
    case json::parse_event_t::value:
      break;
    }
    // Keeps the value in the document; false would make the library drop it.
    return true;
  }

  const std::optional<std::string>& duplicate() const noexcept { return duplicate_; }

private:
  enum class Kind { Manifest, Platforms, Entry, Other };
  struct Frame {
    Kind kind;
    // The latest key read in this object, tracked or not; it decides the kind of an object that
    // starts next.
    std::string last_key;
    std::set<std::string> keys;
    std::string name; // the key under which this object sits in its parent
  };

  // Records the key and notes a repeat if the key matters at this level. Unknown members may
  // repeat freely, but under `platforms` every key counts.
  void note_key(Frame& frame, const std::string& key) {
    frame.last_key = key;
    std::string member = key;
    bool tracked = false;
    switch (frame.kind) {
    case Kind::Manifest:
      // A manifest with both `version` and `name` is therefore refused as having a duplicate
      // `version`, even when the two values agree.
      if (member == "name")
        member = "version"; // the two names are one member
      tracked = member == "version" || member == "notes" || member == "pub_date" ||
                member == "platforms" || member == "url" || member == "signature";
      break;
    case Kind::Platforms:
      tracked = true;
      break;
    case Kind::Entry:
      tracked = member == "url" || member == "signature";
      break;
    case Kind::Other:
      break;
    }
    // The order matters: untracked keys are never inserted, and once a duplicate is known later
    // ones do not replace it, so the message names the first.
    if (!tracked || frame.keys.insert(member).second || duplicate_)
      return;
    if (frame.kind == Kind::Platforms)
      duplicate_ = "duplicate platform `" + key + "` in `platforms`";
    else if (frame.kind == Kind::Entry)
      duplicate_ = "duplicate field `" + member + "` in the `platforms` entry `" + frame.name + "`";
    else
      duplicate_ = "duplicate field `" + member + "`";
  }

  std::vector<Frame> frames_;
  // Empty until the first repeat of a tracked key.
  std::optional<std::string> duplicate_;
};

// The library's texts start with an internal tag such as "[json.exception.parse_error.101] ".
std::string library_message(const std::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (size_t end = text.find("] "); end != std::string_view::npos)
      text.remove_prefix(end + 2);
  }
  return std::string(text);
}

const char* type_name(const json& value) {
  switch (value.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return "a boolean";
  case json::value_t::string:
    return "a string";
  case json::value_t::array:
    return "an array";
  case json::value_t::object:
    return "an object";
  case json::value_t::discarded:
    return "nothing";
  // The integer and floating-point types all end up here.
  default:
    return "a number";
  }
}

// Has three outcomes: an error for a value of another type, an empty optional for a missing or
// null member, and otherwise the string, which may be empty. Callers must test the result first
// and the optional inside it second.
Result<std::optional<std::string>> optional_string(const json& object, const char* member,
                                                   std::string_view where = {}) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null())
    return std::optional<std::string>();
  if (!it->is_string())
    return fail(std::string("invalid type: ") + type_name(*it) + " for `" + member + "`" +
                std::string(where) + ", expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_url(const json& object, std::string_view where,
                                 std::string missing_message) {
  auto text = optional_string(object, "url", where);
  if (!text)
    return std::move(text).error();
  if (!*text)
    return fail(std::move(missing_message));
  auto parsed = url::Url::parse(**text);
  if (!parsed)
    return fail("invalid value for `url`" + std::string(where) + ": " + parsed.error().message);
  // Parsing served only as a check; the caller gets the URL as it was written in the manifest.
  return std::move(**text);
}

// The URL is checked first, so an entry that lacks both members is reported for its `url`. The two
// messages are passed in because a platform entry and the top level word them differently.
Result<PackageEntry> read_entry(const json& object, std::string_view where, std::string missing_url,
                                std::string missing_signature) {
  auto url = required_url(object, where, std::move(missing_url));
  if (!url)
    return std::move(url).error();
  auto signature = optional_string(object, "signature", where);
  if (!signature)
    return std::move(signature).error();
  if (!*signature)
    return fail(std::move(missing_signature));
  return PackageEntry{std::move(url).value(), std::move(**signature)};
}

} // namespace

Result<Manifest> read_manifest(std::string_view json_text) {
  json doc;
  DuplicateFinder finder;
  try {
    // The library takes the callback by value. Without std::ref it would fill a copy, and
    // finder.duplicate() below would stay empty.
    doc = json::parse(json_text.begin(), json_text.end(), std::ref(finder));
  } catch (const json::exception& e) {
    return fail("error decoding response body: " + library_message(e));
  }
  // Must come before any member is read, since the document now holds just one value for a
  // repeated key.
  if (auto duplicate = finder.duplicate())
    return fail(*duplicate);
  if (!doc.is_object())
    return fail(std::string("invalid type: ") + type_name(doc) +
                ", expected a release manifest object");

  Manifest manifest;
  auto version_it = doc.find("version");
  if (version_it == doc.end())
    version_it = doc.find("name");
  if (version_it == doc.end())
    return fail("missing field `version`");
  if (!version_it->is_string())
    return fail(std::string("invalid type: ") + type_name(*version_it) +
                " for `version`, expected a string");
  std::string_view version = version_it->get_ref<const std::string&>();
  // Drops every leading 'v', so "v1.2.3" and "vv1.2.3" both read as 1.2.3. A lone "v" leaves an
  // empty text, which Version::parse refuses.
  while (!version.empty() && version.front() == 'v')
    version.remove_prefix(1);
  auto parsed_version = semver::Version::parse(version);
  if (!parsed_version)
    return std::move(parsed_version).error();
  manifest.version = std::move(parsed_version).value();

  auto notes = optional_string(doc, "notes");
  if (!notes)
    return std::move(notes).error();
  manifest.notes = std::move(notes).value();

  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date)
    return std::move(pub_date).error();
  if (*pub_date) {
    auto parsed = rfc3339::parse(**pub_date);
    if (!parsed)
      return fail("invalid value for `pub_date`: " + parsed.error().message);
    manifest.pub_date = parsed.value();
  }

  auto platforms = doc.find("platforms");
  // A null `platforms` counts as missing and leads to the top-level form below. An empty object
  // does not: it gives a manifest with no entries, for which choose_package fails whatever the
  // keys.
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return fail(std::string("invalid type: ") + type_name(*platforms) +
                  " for `platforms`, expected an object");
    std::vector<std::pair<std::string, PackageEntry>> entries;
    // Every entry must be well formed, also those for other machines.
    for (const auto& [key, value] : platforms->items()) {
      std::string where = " in the `platforms` entry `" + key + "`";
      if (!value.is_object())
        return fail(std::string("invalid type: ") + type_name(value) +
                    " for the `platforms` entry `" + key + "`, expected an object");
      auto entry = read_entry(value, where, "missing field `url`" + where,
                              "missing field `signature`" + where);
      if (!entry)
        return std::move(entry).error();
      entries.emplace_back(key, std::move(entry).value());
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  auto flat = read_entry(doc, {}, "the `url` field was not set on the updater response",
                         "the `signature` field was not set on the updater response");
  if (!flat)
    return std::move(flat).error();
  manifest.flat = std::move(flat).value();
  return manifest;
}

Result<PackageEntry> choose_package(const Manifest& manifest,
                                    const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (manifest.flat)
      return *manifest.flat;
    return fail("the `url` field was not set on the updater response");
  }
  // The order of the keys decides, not that of the manifest: with keys "a", "b" and entries for
  // both, the entry for "a" is returned.
  for (const std::string& key : keys) {
    for (const auto& [name, entry] : *manifest.platforms)
      if (name == key)
        return entry;
  }
  std::string list;
  // Keys "a" and "b" give "a", "b" in quotes, and the message adds the brackets.
  for (size_t i = 0; i < keys.size(); ++i)
    list += (i ? ", \"" : "\"") + keys[i] + "\"";
  return fail("None of the fallback platforms `[" + list +
              "]` were found in the response `platforms` object");
}

} // namespace corvane::updater
