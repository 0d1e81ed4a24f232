#include "updates/state.hpp"

namespace corvane::updates {
namespace {

void append_string(std::string& out, const std::string& s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    append_string(out, *s);
  } else {
    out += "null";
  }
}

template <class N>
void append_optional(std::string& out, const std::optional<N>& n) {
  if (n) {
    out += std::to_string(*n);
  } else {
    out += "null";
  }
}

// Text that nlohmann::json would refuse to write later is replaced once, here.
std::string valid_utf8(const std::string& s) {
  return nlohmann::json::parse(
             nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

nlohmann::json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::json(valid_utf8(*s)) : nlohmann::json(nullptr);
}

}  // namespace

std::string to_json_text(const Record& r) {
  std::string out = "{\"version\":";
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

nlohmann::json to_json(const Record& r) {
  nlohmann::json j = nlohmann::json::object();
  j["version"] = valid_utf8(r.version);
  j["status"] = valid_utf8(r.status);
  j["latest"] = optional_text(r.latest);
  j["progress"] = r.progress ? nlohmann::json(*r.progress) : nlohmann::json(nullptr);
  j["error"] = optional_text(r.error);
  j["downloadUrl"] = optional_text(r.download_url);
  j["checkedAt"] = r.checked_at ? nlohmann::json(*r.checked_at) : nlohmann::json(nullptr);
  return j;
}

std::uint64_t epoch_millis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since < nanoseconds::zero()) return 0;
  auto secs = duration_cast<seconds>(since);
  auto subsec = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(subsec.count()) / 1'000'000;
}

}  // namespace corvane::updates
