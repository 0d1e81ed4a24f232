#include "file_names/file_names.hpp"

#include <algorithm>

namespace corvane::file_names {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// The longest prefix of `s` of at most `bytes` bytes that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, size_t bytes) {
  if (s.size() <= bytes)
    return s;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
    --end;
  return s.substr(0, end);
}

// Where the extension starts: at the last dot that is not the first character, or at the
// ".tar" before it for the usual compressed archives. Returns the size when there is none.
size_t extension_start(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return name.size();
  auto stem = name.substr(0, dot);
  if (stem.size() > 4 && stem.substr(stem.size() - 4) == ".tar")
    return dot - 4;
  return dot;
}

} // namespace

std::string plain_name(std::string_view proposed) {
  std::string out(proposed);
  std::replace(out.begin(), out.end(), '/', '_');
  std::replace(out.begin(), out.end(), '\0', '_');
  auto first = out.find_first_not_of('.');
  out.erase(0, first == std::string::npos ? out.size() : first);
  return out;
}

std::string download_name(std::string_view proposed, std::string_view fallback) {
  std::string name(proposed);
  for (auto& c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      c = '_';
  }
  // White space first, so that " .profile" loses its dot too.
  name = std::string(trimmed(plain_name(trimmed(name))));
  if (name.empty())
    return std::string(fallback);
  return numbered(name, 0);
}

std::string numbered(std::string_view name, unsigned n) {
  std::string suffix = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  auto at = extension_start(name);
  auto stem = name.substr(0, at);
  auto extension = name.substr(at);
  // An extension that leaves no room for a name is not kept apart.
  if (extension.size() + suffix.size() + 1 > kMaxNameBytes / 2) {
    stem = name;
    extension = {};
  }
  size_t room = kMaxNameBytes - suffix.size() - extension.size();
  std::string out(utf8_prefix(stem, room));
  out += suffix;
  out += extension;
  return out;
}

} // namespace corvane::file_names
