#include "updates/record.hpp"

#include "text/text.hpp"

namespace corvane::updates {
namespace {

// The record is written once per received piece of a download, so its texts are escaped here
// rather than through a JSON value each.
void append_string(std::string& out, const std::string& text) {
  // Text that is not UTF-8 (an operating-system message, say) is repaired first.
  const std::string repaired = text::is_utf8(text) ? std::string() : text::utf8_decode(text);
  const std::string& s = repaired.empty() ? text : repaired;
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
  return text::utf8_decode(s);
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
