/*
 * Parses URL text into one serialised string plus 32-bit offsets into it, and answers accessors by
 * slicing that string. Parser's constructor cleans the input, then run() takes the scheme from the
 * input or the base and steps through states that append to the new URL's href_ and record where
 * each part starts. The accessors rely on those offsets matching the text exactly, so code that
 * inserts text must also shift the offsets behind it. Origins are derived from the finished parts.
 */
#include "url/url.hpp"

#include <limits>

#include "text/text.hpp"
#include "url/encoding.hpp"
#include "url/host.hpp"

namespace corvane::url {

using detail::append_encoded;
using detail::EncodeSet;

std::string_view describe(ParseError kind) noexcept {
  switch (kind) {
  case ParseError::RelativeUrlWithoutBase:
    return "relative URL without a base";
  case ParseError::RelativeUrlWithCannotBeABaseBase:
    return "relative URL with a cannot-be-a-base base";
  case ParseError::EmptyHost:
    return "empty host";
  case ParseError::InvalidPort:
    return "invalid port number";
  case ParseError::InvalidIpv4Address:
    return "invalid IPv4 address";
  case ParseError::InvalidIpv6Address:
    return "invalid IPv6 address";
  case ParseError::InvalidDomainCharacter:
    return "invalid domain character";
  case ParseError::IdnaError:
    return "invalid international domain name";
  case ParseError::SetHostOnCannotBeABaseUrl:
    return "a cannot-be-a-base URL doesn\u2019t have a host to set";
  case ParseError::Overflow:
    return "URLs more than 4 GB are not supported";
  }
  // Reached for a value that matches none of the cases, so a caller gets a usable message even
  // then.
  return "invalid URL";
}

namespace {

// Marks a query or fragment that is not there. The accessors test the same fields against kNone,
// so the two constants must stay equal.
constexpr uint32_t kAbsent = 0xFFFFFFFF;
constexpr size_t kMaxHref = std::numeric_limits<uint32_t>::max() - 16;

bool is_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
char to_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The default port of a special scheme, 0 for file (which has none) and -1 for a scheme that is
// not special.
int special_port(std::string_view scheme) noexcept {
  // The length picks the few names worth comparing. Parser::scheme() counts any result of 0 or
  // more as special, which is why file needs 0 and not -1.
  switch (scheme.size()) {
  case 2:
    return scheme == "ws" ? 80 : -1;
  case 3:
    if (scheme == "wss")
      return 443;
    if (scheme == "ftp")
      return 21;
    return -1;
  case 4:
    if (scheme == "http")
      return 80;
    if (scheme == "file")
      return 0;
    return -1;
  case 5:
    return scheme == "https" ? 443 : -1;
  default:
    return -1;
  }
}

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must be the whole first segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Reads three characters from `i` without a bounds check, so callers test the length first.
bool iequals_2e(std::string_view s, size_t i) noexcept {
  return s[i] == '%' && s[i + 1] == '2' && (s[i + 2] == 'e' || s[i + 2] == 'E');
}
bool is_single_dot(std::string_view s) noexcept {
  return s == "." || (s.size() == 3 && iequals_2e(s, 0));
}
// The length decides which spellings are possible: ".." is 2 long, ".%2e" and "%2e." are 4,
// "%2e%2E" is 6.
bool is_double_dot(std::string_view s) noexcept {
  switch (s.size()) {
  case 2:
    return s == "..";
  case 4:
    return (s[0] == '.' && iequals_2e(s, 1)) || (iequals_2e(s, 0) && s[3] == '.');
  case 6:
    return iequals_2e(s, 0) && iequals_2e(s, 3);
  default:
    return false;
  }
}

bool is_c0_or_space(char c) noexcept {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
  // trimmed as if they were controls.
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// The basic URL parser, writing the serialisation straight into the URL's buffer. Components are
// produced in the order they appear in the href, so every step appends, and the few steps that
// undo work (dot segments) only truncate the end.
class Parser {
public:
  // Keeps views of `input` and a pointer to `base`, so both must outlive run().
  Parser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go, then every tab and newline anywhere.
    size_t b = 0;
    size_t e = input.size();
    while (b < e && is_c0_or_space(input[b]))
      ++b;
    while (e > b && is_c0_or_space(input[e - 1]))
      --e;
    input = input.substr(b, e - b);
    // One branch-free pass finds out whether any byte is a control or non-ASCII; only then are
    // the bytes looked at one by one.
    unsigned unusual = 0;
    // The subtraction wraps in a byte: 0x20 to 0x7F become 0x00 to 0x5F and pass, a tab (0x09)
    // becomes 0xE9, and 0x80 becomes 0x60, so both of those are flagged.
    for (char c : input)
      unusual |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x20) >= 0x60;
    bool has_strippable = false;
    bool has_non_ascii = false;
    if (unusual != 0) {
      for (char c : input) {
        has_strippable = has_strippable || is_tab_or_newline(c);
        has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
      }
    }
    // Input is text: ill-formed UTF-8 is read as U+FFFD, as a decoder would hand it to us, before
    // tabs and newlines go, so that they cannot join the pieces of a broken sequence into a
    // character.
    if (has_non_ascii && !text::is_utf8(input)) {
      text::append_utf8_decoded(scratch_, input);
      input = scratch_;
    }
    if (has_strippable) {
      // Built in a separate string because `input` may already be a view of scratch_, which must
      // stay intact until the loop has read it.
      std::string kept;
      kept.reserve(input.size());
      for (char c : input) {
        if (!is_tab_or_newline(c))
          kept += c;
      }
      scratch_ = std::move(kept);
      input = scratch_;
    }
    in_ = input;
  }

  std::optional<ParseError> run(Url& url);

private:
  // The states in which run() can be between two steps. NoScheme is just the starting value:
  // scheme() or no_scheme() replaces it before the loop begins.
  enum class State {
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    Done,
  };

  // Whether the input from `pos` on can still be written without offsets overflowing.
  bool fits(size_t pos) const noexcept { return out().size() <= kMaxHref - 3 * (in_.size() - pos); }
  // Past the end this gives NUL, which the input may also contain, so code that must tell the two
  // apart asks eof().
  char at(size_t i) const noexcept { return i < in_.size() ? in_[i] : '\0'; }
  bool eof(size_t i) const noexcept { return i >= in_.size(); }
  // A backslash counts as a slash in special schemes, so u_->special_ has to be set before this is
  // called.
  bool is_slash(char c) const noexcept { return c == '/' || (u_->special_ && c == '\\'); }
  uint32_t size() const noexcept { return static_cast<uint32_t>(out().size()); }
  std::string& out() const noexcept { return u_->href_; }
  bool is_file() const noexcept { return u_->scheme_end_ == 4 && out().compare(0, 4, "file") == 0; }

  // Collapses the host offsets onto the position right after "scheme:", the same place
  // authority_end() reports for a URL without a host.
  void no_host() {
    u_->has_host_ = false;
    u_->username_end_ = u_->host_start_ = u_->host_end_ = size();
  }
  void begin_authority() {
    out() += "//";
    u_->has_host_ = true;
    u_->username_end_ = u_->host_start_ = u_->host_end_ = size();
  }
  // Copies the base's credentials, host and port; the schemes are equal, so offsets carry over.
  void copy_base_authority() {
    const Url& b = *base_;
    out().append(b.href_, b.scheme_end_ + 1, b.authority_end() - (b.scheme_end_ + 1));
    u_->has_host_ = b.has_host_;
    u_->username_end_ = b.username_end_;
    u_->host_start_ = b.host_start_;
    u_->host_end_ = b.host_end_;
    u_->port_ = b.port_;
  }
  void start_path() { u_->pathname_start_ = size(); }
  // A "/." guard in the base lies before its pathname_start_ and is not copied;
  // guard_empty_first_segment() adds one again if the new path needs it.
  void copy_base_path() {
    const Url& b = *base_;
    out().append(b.href_, b.pathname_start_, b.pathname_end() - b.pathname_start_);
  }
  void copy_base_query() {
    const Url& b = *base_;
    if (b.search_start_ == kAbsent)
      return;
    u_->search_start_ = size();
    // The range includes the "?" but stops before the base's fragment, which a relative reference
    // does not inherit.
    uint32_t end = b.hash_start_ == kAbsent ? static_cast<uint32_t>(b.href_.size()) : b.hash_start_;
    out().append(b.href_, b.search_start_, end - b.search_start_);
  }
  void start_query() {
    // The offset names the "?" itself: search() returns it, query() steps over it. The fragment's
    // offset treats "#" the same way.
    u_->search_start_ = size();
    out() += '?';
  }
  // After a path or query: "?" starts the query (where one may follow), "#" the fragment, and
  // anything else is the end of the input.
  void continue_after(size_t& pos, bool query_may_follow) {
    if (query_may_follow && at(pos) == '?') {
      ++pos;
      start_query();
      state_ = State::Query;
    } else if (at(pos) == '#') {
      ++pos;
      start_fragment();
      state_ = State::Fragment;
    } else {
      state_ = State::Done;
    }
  }

  void start_fragment() {
    u_->hash_start_ = size();
    out() += '#';
  }

  // The states that take more than a few lines, each a method that moves `pos` and sets `state_`.
  bool scheme(size_t& pos);
  std::optional<ParseError> no_scheme(size_t& pos);
  void relative(size_t& pos);
  void relative_slash(size_t& pos);
  void file(size_t& pos);
  void file_slash(size_t& pos);
  std::optional<ParseError> file_host(size_t& pos);
  void path_start(size_t& pos);
  void guard_empty_first_segment();

  void shorten_path();
  std::optional<ParseError> authority(size_t& pos);
  std::optional<ParseError> port(size_t& pos);
  void path(size_t& pos);
  void opaque_path(size_t& pos);
  void query(size_t& pos);
  void fragment(size_t pos);

  // Not owned; null when there is no base.
  const Url* base_;
  std::string scratch_;
  // May be a view of scratch_, so a Parser must not be copied or moved between construction and
  // run().
  std::string_view in_;
  Url* u_ = nullptr;
  State state_ = State::NoScheme;
};

// Drops the last segment with its slash, so "/a/b" becomes "/a", ready for path() to add the next
// one.
void Parser::shorten_path() {
  std::string& s = out();
  const uint32_t start = u_->pathname_start_;
  // With an empty path the search below would find a slash of the authority and cut into the host.
  if (s.size() == start)
    return;
  size_t last = s.rfind('/');
  // The drive of a file URL is its root: ".." leaves the path "/C:" as it is, while "/C:/a" still
  // shrinks to "/C:".
  if (is_file() && last == start &&
      is_normalized_windows_drive_letter(std::string_view(s).substr(start + 1))) {
    return;
  }
  s.resize(last);
}

std::optional<ParseError> Parser::authority(size_t& pos) {
  begin_authority();
  size_t end = pos;
  size_t at_sign = std::string_view::npos;
  const uint16_t stop =
      detail::kSlash | detail::kQuestion | detail::kHash | (u_->special_ ? detail::kBackslash : 0);
  for (; end < in_.size(); ++end) {
    uint16_t cls = detail::char_class(in_[end]);
    if ((cls & (stop | detail::kAt)) == 0)
      continue;
    if (cls & stop)
      break;
    // Later "@" signs overwrite this, so the last one separates: "a@b@h" has the user "a@b" and
    // the host "h".
    at_sign = end - pos;
  }
  std::string_view auth = in_.substr(pos, end - pos);
  if (at_sign != std::string_view::npos) {
    std::string_view userinfo = auth.substr(0, at_sign);
    size_t colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    std::string_view pass =
        colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    append_encoded(out(), user, detail::kUserinfoSet);
    u_->username_end_ = size();
    if (!pass.empty()) {
      out() += ':';
      append_encoded(out(), pass, detail::kUserinfoSet);
    }
    if (!user.empty() || !pass.empty())
      out() += '@';
    u_->host_start_ = size();
    pos += at_sign + 1;
    if (pos == end)
      return ParseError::EmptyHost;
  }

  // The host runs to the first ':' outside brackets or to the end of the authority.
  size_t host_end = pos;
  bool in_brackets = false;
  for (; host_end < end; ++host_end) {
    char c = in_[host_end];
    if ((detail::char_class(c) & (detail::kColon | detail::kBracket)) == 0)
      continue;
    if (c == ':' && !in_brackets)
      break;
    // Colons between "[" and "]" belong to an IPv6 address, so "[::1]:80" splits at the last
    // colon.
    in_brackets = c == '[' ? true : c == ']' ? false : in_brackets;
  }
  std::string_view host = in_.substr(pos, host_end - pos);
  if (host.empty() && (host_end < end || u_->special_))
    return ParseError::EmptyHost;
  if (auto error = detail::parse_host(host, u_->special_, out()))
    return error;
  // A host can grow by more than the factor of three that run() allowed for. The input up to
  // `host_end` is already written, so the rest is what still has to fit.
  if (!fits(host_end))
    return ParseError::Overflow;
  u_->host_end_ = size();
  pos = host_end;
  if (pos < end) {
    ++pos;
    if (auto error = port(pos))
      return error;
  }
  return std::nullopt;
}

std::optional<ParseError> Parser::port(size_t& pos) {
  uint32_t value = 0;
  size_t digits = 0;
  while (pos < in_.size() && is_digit(in_[pos])) {
    // Checked after each digit, so the value stays below 655,360 and cannot wrap however many
    // digits follow; leading zeros are harmless.
    value = value * 10 + static_cast<uint32_t>(in_[pos] - '0');
    if (value > 65535)
      return ParseError::InvalidPort;
    ++pos;
    ++digits;
  }
  if (!eof(pos)) {
    char c = in_[pos];
    if (!(c == '/' || c == '?' || c == '#' || (u_->special_ && c == '\\')))
      return ParseError::InvalidPort;
  }
  if (digits == 0)
    return std::nullopt;
  int default_port = special_port(std::string_view(out()).substr(0, u_->scheme_end_));
  if (static_cast<int>(value) == default_port)
    return std::nullopt;
  // authority_end() counts the digits of this number instead of storing an offset, so the text
  // written next must be its plain decimal form.
  u_->port_ = value;
  out() += ':';
  out() += std::to_string(value);
  return std::nullopt;
}

// The path state: one segment per round, each written as "/" plus its encoded text, then judged
// as a dot segment or a drive letter once it is complete.
void Parser::path(size_t& pos) {
  // The caller has already consumed a leading slash, since each round writes its own. "a/../b"
  // goes "/a", then "/a/..", which is cut back to an empty path, then "/b".
  const bool special = u_->special_;
  const bool file = is_file();
  const uint16_t stop =
      detail::kSlash | detail::kQuestion | detail::kHash | (special ? detail::kBackslash : 0);
  for (;;) {
    // True for the first segment, and again after dot segments have emptied the path; a drive
    // letter is recognised just there.
    const bool path_was_empty = size() == u_->pathname_start_;
    out() += '/';
    const size_t seg_start = out().size();
    const size_t end = detail::append_encoded_until(out(), in_, pos, detail::kPathSet, stop);
    // This view is lost once out() is resized, so it is judged first and not used after that.
    std::string_view segment = std::string_view(out()).substr(seg_start);
    const bool slash_follows =
        end < in_.size() && (in_[end] == '/' || (special && in_[end] == '\\'));
    if (is_double_dot(segment)) {
      out().resize(seg_start - 1);
      shorten_path();
      // A dot segment at the end still names a folder: "a/b/.." gives "/a/" and "a/." gives "/a/".
      if (!slash_follows)
        out() += '/';
    } else if (is_single_dot(segment)) {
      out().resize(seg_start - 1);
      if (!slash_follows)
        out() += '/';
    } else if (file && path_was_empty && is_windows_drive_letter(segment)) {
      // Turns "C|" into "C:", the form shorten_path() looks for when it protects a drive.
      out()[seg_start + 1] = ':';
    }
    pos = end;
    if (!slash_follows)
      break;
    ++pos;
  }
}

void Parser::opaque_path(size_t& pos) {
  u_->opaque_path_ = true;
  start_path();
  size_t end = pos;
  while (end < in_.size() && in_[end] != '?' && in_[end] != '#')
    ++end;
  std::string_view text = in_.substr(pos, end - pos);
  // A space right before the query or fragment is escaped so that the path still ends in it
  // after a round trip: trailing spaces are trimmed from input.
  if (end < in_.size() && !text.empty() && text.back() == ' ') {
    // Just the last of several spaces is escaped: "data:x #f" becomes "data:x%20#f".
    append_encoded(out(), text.substr(0, text.size() - 1), detail::kC0ControlSet);
    out() += "%20";
  } else {
    append_encoded(out(), text, detail::kC0ControlSet);
  }
  pos = end;
}

void Parser::query(size_t& pos) {
  // Stops at "#" alone, so a further "?" is part of the query.
  pos = detail::append_encoded_until(
      out(), in_, pos, u_->special_ ? detail::kSpecialQuerySet : detail::kQuerySet, detail::kHash);
}

void Parser::fragment(size_t pos) {
  append_encoded(out(), in_.substr(pos), detail::kFragmentSet);
}

std::optional<ParseError> Parser::run(Url& url) {
  // `url` must be newly made: scheme() lowercases from index 0 of its href_. After an error it is
  // left half written, and the callers discard it.
  u_ = &url;
  // Offsets are 32 bits wide. Percent-encoding at most triples what the input adds to the base,
  // so this bound keeps every offset in range; hosts, which IDNA may lengthen, check again.
  const size_t base_size = base_ != nullptr ? base_->href_.size() : 0;
  if (in_.size() > (kMaxHref - base_size) / 3)
    return ParseError::Overflow;
  out().reserve(in_.size() + 16);
  size_t pos = 0;
  // When scheme() returns false it has changed neither the output nor `pos`, so no_scheme() starts
  // from a blank state.
  if (!scheme(pos)) {
    if (auto error = no_scheme(pos))
      return error;
  }
  while (state_ != State::Done) {
    switch (state_) {
    case State::SpecialRelativeOrAuthority:
      if (at(pos) == '/' && at(pos + 1) == '/') {
        pos += 2;
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else {
        state_ = State::Relative;
      }
      break;
    case State::PathOrAuthority:
      // scheme() took the first slash, so a second one here means an authority. In "web:/p" there
      // is none, and path() writes back the slash that was consumed.
      if (at(pos) == '/') {
        ++pos;
        state_ = State::Authority;
      } else {
        no_host();
        start_path();
        state_ = State::Path;
      }
      break;
    case State::Relative:
      relative(pos);
      break;
    case State::RelativeSlash:
      relative_slash(pos);
      break;
    case State::SpecialAuthoritySlashes:
      if (at(pos) == '/' && at(pos + 1) == '/')
        pos += 2;
      state_ = State::SpecialAuthorityIgnoreSlashes;
      break;
    case State::SpecialAuthorityIgnoreSlashes:
      while (at(pos) == '/' || at(pos) == '\\')
        ++pos;
      state_ = State::Authority;
      break;
    case State::Authority:
      if (auto error = authority(pos))
        return error;
      state_ = State::PathStart;
      break;
    case State::File:
      file(pos);
      break;
    case State::FileSlash:
      file_slash(pos);
      break;
    case State::FileHost:
      if (auto error = file_host(pos))
        return error;
      break;
    case State::PathStart:
      path_start(pos);
      break;
    case State::Path:
      path(pos);
      continue_after(pos, true);
      break;
    case State::OpaquePath:
      opaque_path(pos);
      continue_after(pos, true);
      break;
    case State::Query:
      query(pos);
      continue_after(pos, false);
      break;
    case State::Fragment:
      fragment(pos);
      state_ = State::Done;
      break;
    case State::NoScheme:
    case State::Done:
      state_ = State::Done;
      break;
    }
  }
  // Comes last because it needs the finished path and moves the offsets of the query and fragment.
  guard_empty_first_segment();
  return std::nullopt;
}

// Scheme start and scheme states: whether the input starts with a scheme, which then decides the
// next state.
bool Parser::scheme(size_t& pos) {
  std::string& s = out();
  if (in_.empty() || !is_alpha(in_[0]))
    return false;
  size_t i = 1;
  while (i < in_.size() &&
         (is_alpha(in_[i]) || is_digit(in_[i]) || in_[i] == '+' || in_[i] == '-' || in_[i] == '.'))
    ++i;
  // Any other character ends the attempt, so "a/b:c" has no scheme and is resolved against the
  // base.
  if (i >= in_.size() || in_[i] != ':')
    return false;
  s.append(in_.data(), i);
  for (size_t k = 0; k < i; ++k)
    s[k] = to_lower(s[k]);
  u_->scheme_end_ = static_cast<uint32_t>(i);
  s += ':';
  pos = i + 1;
  // Taken after the last append, which could have moved the buffer under the view.
  std::string_view scheme(s.data(), i);
  // Set before the next state runs, since is_slash(), authority() and port() all depend on it.
  u_->special_ = special_port(scheme) >= 0;
  if (scheme == "file") {
    state_ = State::File;
  } else if (u_->special_) {
    bool same_as_base = base_ != nullptr && base_->scheme() == scheme;
    state_ = same_as_base ? State::SpecialRelativeOrAuthority : State::SpecialAuthoritySlashes;
  } else if (at(pos) == '/') {
    state_ = State::PathOrAuthority;
    ++pos;
  } else {
    no_host();
    state_ = State::OpaquePath;
  }
  return true;
}

std::optional<ParseError> Parser::no_scheme(size_t& pos) {
  if (base_ == nullptr)
    return ParseError::RelativeUrlWithoutBase;
  // An opaque path has no segments to resolve against, so even an empty input is refused; "#f" is
  // the one form that works.
  if (base_->opaque_path_ && at(0) != '#')
    return ParseError::RelativeUrlWithCannotBeABaseBase;
  pos = 0;
  std::string& s = out();
  const Url& b = *base_;
  s.reserve(in_.size() + b.href_.size() + 16);
  u_->scheme_end_ = b.scheme_end_;
  u_->special_ = b.special_;
  if (b.opaque_path_) {
    // Only a fragment can be added to a URL with an opaque path.
    uint32_t end = b.hash_start_ == kAbsent ? static_cast<uint32_t>(b.href_.size()) : b.hash_start_;
    s.append(b.href_, 0, end);
    // Everything before the fragment is copied byte for byte, so the base's offsets hold here
    // unchanged.
    u_->has_host_ = false;
    u_->username_end_ = u_->host_start_ = u_->host_end_ = b.host_end_;
    u_->pathname_start_ = b.pathname_start_;
    u_->search_start_ = b.search_start_;
    u_->opaque_path_ = true;
    start_fragment();
    fragment(1);
    state_ = State::Done;
  } else {
    // Leaves the output as scheme() would have, with just "scheme:" in it, so the later states
    // need not know where the scheme came from.
    s.append(b.href_, 0, b.scheme_end_ + 1);
    state_ = b.scheme() == "file" ? State::File : State::Relative;
  }
  return std::nullopt;
}

void Parser::relative(size_t& pos) {
  char c = at(pos);
  if (is_slash(c)) {
    ++pos;
    state_ = State::RelativeSlash;
    return;
  }
  copy_base_authority();
  start_path();
  copy_base_path();
  if (eof(pos)) {
    copy_base_query();
    state_ = State::Done;
  } else if (c == '?') {
    ++pos;
    state_ = State::Query;
    start_query();
  } else if (c == '#') {
    copy_base_query();
    ++pos;
    start_fragment();
    state_ = State::Fragment;
  } else {
    shorten_path();
    state_ = State::Path;
  }
}

void Parser::relative_slash(size_t& pos) {
  // One slash is already consumed: "//h/p" takes a new host, whereas "/p" keeps the base's
  // authority and replaces its whole path.
  if (u_->special_ && is_slash(at(pos))) {
    ++pos;
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (at(pos) == '/') {
    ++pos;
    state_ = State::Authority;
  } else {
    copy_base_authority();
    start_path();
    state_ = State::Path;
  }
}

void Parser::file(size_t& pos) {
  char c = at(pos);
  if (c == '/' || c == '\\') {
    ++pos;
    state_ = State::FileSlash;
    return;
  }
  if (base_ == nullptr || base_->scheme() != "file") {
    begin_authority();
    start_path();
    state_ = State::Path;
    return;
  }
  copy_base_authority();
  start_path();
  if (eof(pos)) {
    copy_base_path();
    copy_base_query();
    state_ = State::Done;
  } else if (c == '?') {
    copy_base_path();
    ++pos;
    start_query();
    state_ = State::Query;
  } else if (c == '#') {
    copy_base_path();
    copy_base_query();
    ++pos;
    start_fragment();
    state_ = State::Fragment;
  } else {
    if (!starts_with_windows_drive_letter(in_.substr(pos))) {
      copy_base_path();
      shorten_path();
    }
    state_ = State::Path;
  }
}

void Parser::file_slash(size_t& pos) {
  char c = at(pos);
  if (c == '/' || c == '\\') {
    ++pos;
    state_ = State::FileHost;
    return;
  }
  if (base_ != nullptr && base_->scheme() == "file") {
    copy_base_authority();
    start_path();
    const Url& b = *base_;
    std::string_view base_path =
        std::string_view(b.href_).substr(b.pathname_start_, b.pathname_end() - b.pathname_start_);
    if (!starts_with_windows_drive_letter(in_.substr(pos)) && base_path.size() >= 3 &&
        is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
        (base_path.size() == 3 || base_path[3] == '/')) {
      out().append(base_path, 0, 3);
    }
  } else {
    begin_authority();
    start_path();
  }
  state_ = State::Path;
}

std::optional<ParseError> Parser::file_host(size_t& pos) {
  begin_authority();
  size_t end = pos;
  while (end < in_.size()) {
    char c = in_[end];
    if (c == '/' || c == '\\' || c == '?' || c == '#')
      break;
    ++end;
  }
  std::string_view host = in_.substr(pos, end - pos);
  if (is_windows_drive_letter(host)) {
    // "file://C:/" names a drive, not a host: the letters are read again as the path.
    start_path();
    state_ = State::Path;
    return std::nullopt;
  }
  if (!host.empty()) {
    std::string& s = out();
    if (auto error = detail::parse_host(host, true, s))
      return error;
    if (!fits(end))
      return ParseError::Overflow;
    if (std::string_view(s).substr(u_->host_start_) == "localhost")
      s.resize(u_->host_start_);
    u_->host_end_ = size();
  }
  pos = end;
  state_ = State::PathStart;
  return std::nullopt;
}

void Parser::path_start(size_t& pos) {
  start_path();
  char c = at(pos);
  if (u_->special_) {
    if (c == '/' || c == '\\')
      ++pos;
    state_ = State::Path;
  } else if (c == '?' || c == '#' || eof(pos)) {
    continue_after(pos, true);
  } else {
    if (c == '/')
      ++pos;
    state_ = State::Path;
  }
}

// Without a host, a path that starts with an empty segment would read back as an authority; the
// serialisation guards it with "/.", which the pathname leaves out.
void Parser::guard_empty_first_segment() {
  Url& url = *u_;
  std::string& s = url.href_;
  if (!url.has_host_ && !url.opaque_path_ && s.size() >= url.pathname_start_ + 2 &&
      s[url.pathname_start_] == '/' && s[url.pathname_start_ + 1] == '/') {
    s.insert(url.pathname_start_, "/.");
    url.pathname_start_ += 2;
    if (url.search_start_ != kAbsent)
      url.search_start_ += 2;
    if (url.hash_start_ != kAbsent)
      url.hash_start_ += 2;
  }
}

// The result holds its own copy of whatever it takes from `base`, which is needed just for the
// call. A null `base` means that the input must be absolute.
Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  Parser parser(input, base);
  if (auto error = parser.run(url))
    return fail(std::string(describe(*error)));
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // A base that does not parse fails the whole call with its own error, even if `input` is
  // absolute.
  auto parsed_base = parse(base);
  if (!parsed_base)
    return parsed_base;
  return parse(input, &*parsed_base);
}

// Runs the same parse but hands back the error kind instead of its message; nullopt means that the
// input is valid.
std::optional<ParseError> Url::parse_error(std::string_view input, const Url* base) {
  Url url;
  Parser parser(input, base);
  return parser.run(url);
}

uint32_t Url::authority_end() const noexcept {
  if (!has_host_)
    return scheme_end_ + 1;
  if (port_ == kNone)
    return host_end_;
  // The port was written right after the host as ':' and its decimal digits.
  uint32_t digits = port_ >= 10000 ? 5 : port_ >= 1000 ? 4 : port_ >= 100 ? 3 : port_ >= 10 ? 2 : 1;
  return host_end_ + 1 + digits;
}

uint32_t Url::pathname_end() const noexcept {
  // The query is tested first because it comes before the fragment when both are present.
  if (search_start_ != kNone)
    return search_start_;
  if (hash_start_ != kNone)
    return hash_start_;
  return static_cast<uint32_t>(href_.size());
}

std::string_view Url::protocol() const {
  // Like the other string_view accessors, this points into href_, so the view ends with the URL or
  // with a change by append_query_pair().
  return std::string_view(href_).substr(0, scheme_end_ + 1);
}
std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
  if (!has_host_)
    return {};
  // The 3 skips "://", which is there whenever has_host_ is set.
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
  // username_end_ points at ":" when there is a password and at "@" when there is just a user
  // name; without credentials it equals host_start_.
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':')
    return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string Url::host() const {
  if (!has_host_)
    return {};
  // Runs to authority_end() and so includes a port that is not the default; hostname() stops
  // before it.
  return href_.substr(host_start_, authority_end() - host_start_);
}

std::string_view Url::hostname() const {
  if (!has_host_)
    return {};
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port() const {
  if (port_ == kNone)
    return {};
  return std::string_view(href_).substr(host_end_ + 1, authority_end() - host_end_ - 1);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, pathname_end() - pathname_start_);
}

std::string_view Url::search() const {
  if (search_start_ == kNone)
    return {};
  uint32_t end = hash_start_ == kNone ? static_cast<uint32_t>(href_.size()) : hash_start_;
  // A lone "?" reads as an empty string here, the same as no query; query() keeps the two apart by
  // returning "" or nullopt.
  if (end - search_start_ <= 1)
    return {};
  return std::string_view(href_).substr(search_start_, end - search_start_);
}

std::string_view Url::hash() const {
  if (hash_start_ == kNone || href_.size() - hash_start_ <= 1)
    return {};
  return std::string_view(href_).substr(hash_start_);
}

bool Url::has_host() const noexcept {
  return has_host_;
}

std::optional<std::string_view> Url::query() const {
  if (search_start_ == kNone)
    return std::nullopt;
  uint32_t end = hash_start_ == kNone ? static_cast<uint32_t>(href_.size()) : hash_start_;
  return std::string_view(href_).substr(search_start_ + 1, end - search_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (hash_start_ == kNone)
    return std::nullopt;
  return std::string_view(href_).substr(hash_start_ + 1);
}

std::optional<uint16_t> Url::port_number() const noexcept {
  // Also empty when the input spelled out the scheme's default port, since the parser drops it.
  if (port_ == kNone)
    return std::nullopt;
  return static_cast<uint16_t>(port_);
}

bool Url::is_special() const noexcept {
  return special_;
}
bool Url::has_opaque_path() const noexcept {
  return opaque_path_;
}

Origin Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL carries the origin of the URL in its path, when that is a web URL.
    auto inner = Url::parse(pathname());
    // The inner URL is http or https, so the call to its origin() cannot come back to this branch.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
      return inner->origin();
    return Origin{};
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    Origin o;
    o.opaque = false;
    o.scheme = std::string(s);
    o.host = std::string(hostname());
    o.port = port_number();
    return o;
  }
  return Origin{};
}

bool Url::same_origin(const Url& other) const {
  auto tuple_origin = [](std::string_view s) {
    return s == "https" || s == "http" || s == "wss" || s == "ws" || s == "ftp";
  };
  // Compares the parts in place, without building two Origin objects. port_ can be compared
  // directly because default ports were dropped in parsing.
  if (tuple_origin(scheme()) && tuple_origin(other.scheme())) {
    return scheme() == other.scheme() && hostname() == other.hostname() && port_ == other.port_;
  }
  return origin().same_origin(other.origin());
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  const uint32_t insert_at =
      hash_start_ == kNone ? static_cast<uint32_t>(href_.size()) : hash_start_;
  std::string piece;
  piece.reserve(name.size() + value.size() + 2);
  if (search_start_ == kNone) {
    piece += '?';
    search_start_ = insert_at;
  } else if (insert_at - search_start_ > 1) {
    piece += '&';
  }
  append_form_urlencoded(piece, name);
  piece += '=';
  append_form_urlencoded(piece, value);
  // The piece is complete before href_ changes, so `name` and `value` may be views of this same
  // URL.
  href_.insert(insert_at, piece);
  if (hash_start_ != kNone)
    hash_start_ += static_cast<uint32_t>(piece.size());
}

std::string Origin::serialize() const {
  // The text "null" is for output; same_origin() tests the flag, so two opaque origins do not
  // match even though they serialise alike.
  if (opaque)
    return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

bool Origin::same_origin(const Origin& other) const noexcept {
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
         port == other.port;
}

} // namespace corvane::url
