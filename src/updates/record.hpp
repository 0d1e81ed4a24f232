#pragma once
// The update state record that tells the page where self-updating stands, and the pending
// update that waits for an install. Both live in the `Updates` state record, each behind its own
// lock, so a download storing its package never waits for a page reading the record.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/mutex.hpp"
#include "updater/updater.hpp"

namespace corvane::updates {

// The status words the page sees.
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kUpToDate = "up-to-date";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kDownloaded = "downloaded";
inline constexpr std::string_view kError = "error";

struct Record {
  std::string version;
  std::string status;
  std::optional<std::string> latest;
  std::optional<std::uint32_t> progress;
  std::optional<std::string> error;
  // Carried for the page; nothing in the program sets it.
  std::optional<std::string> download_url;
  std::optional<std::uint64_t> checked_at;

  bool operator==(const Record&) const = default;
};

// The compact JSON text with the seven keys always present, in the order pages rely on.
// Bytes that are not UTF-8 (an operating-system message, say) become U+FFFD.
std::string to_json_text(const Record& record);
// The same object as a JSON value, for native listeners of the application event.
nlohmann::ordered_json to_json(const Record& record);

// Milliseconds since 1970-01-01T00:00:00Z, or 0 for a clock that reads earlier than that.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point t);

// A downloaded package whose signature has been verified, with the release it belongs to.
struct PendingUpdate {
  updater::Release release;
  std::string bytes;
};

struct Updates {
  Mutex<Record> record;
  Mutex<std::optional<PendingUpdate>> pending;
};

} // namespace corvane::updates
