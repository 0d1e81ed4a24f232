#include "updates/state.hpp"

namespace corvane::updates {
namespace {

// The record is written once per received piece of a download, so its texts are escaped here
// rather than through a JSON value each; text that is not UTF-8 takes the library's path,
// which replaces the bad bytes.
bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned long cp, least;
    if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= n)
      return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void append_string(std::string& out, const std::string& s) {
  if (!is_utf8(s)) {
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    append_string(out, *s);
  } else {
    out += "null";
  }
}

template <class N> void append_optional(std::string& out, const std::optional<N>& n) {
  if (n) {
    out += std::to_string(*n);
  } else {
    out += "null";
  }
}

// The JSON library refuses to write text that is not UTF-8, so such text is replaced once here.
nlohmann::ordered_json text(const std::string& s) {
  if (is_utf8(s))
    return s;
  return nlohmann::ordered_json::parse(nlohmann::ordered_json(s).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? text(*s) : nlohmann::ordered_json(nullptr);
}

} // namespace

std::string to_json_text(const Record& r) {
  std::string out;
  out.reserve(160);
  out += "{\"version\":";
  append_string(out, r.version);
  out += ",\"status\":";
  append_string(out, r.status);
  out += ",\"latest\":";
  append_optional(out, r.latest);
  out += ",\"progress\":";
  append_optional(out, r.progress);
  out += ",\"error\":";
  append_optional(out, r.error);
  out += ",\"downloadUrl\":";
  append_optional(out, r.download_url);
  out += ",\"checkedAt\":";
  append_optional(out, r.checked_at);
  out += '}';
  return out;
}

nlohmann::ordered_json to_json(const Record& r) {
  // The record's own key order, as the page's script call has it.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = text(r.version);
  j["status"] = text(r.status);
  j["latest"] = optional_text(r.latest);
  j["progress"] =
      r.progress ? nlohmann::ordered_json(*r.progress) : nlohmann::ordered_json(nullptr);
  j["error"] = optional_text(r.error);
  j["downloadUrl"] = optional_text(r.download_url);
  j["checkedAt"] =
      r.checked_at ? nlohmann::ordered_json(*r.checked_at) : nlohmann::ordered_json(nullptr);
  return j;
}

std::uint64_t epoch_millis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since < nanoseconds::zero())
    return 0;
  auto secs = duration_cast<seconds>(since);
  auto subsec = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(subsec.count()) / 1'000'000;
}

} // namespace corvane::updates
