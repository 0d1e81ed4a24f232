/*
 * Parses minisign key and signature texts and checks data against them with libsodium. The Base64
 * form of verify() decodes and parses the key, then the signature, and passes both structures to
 * the other verify(). Parsing checks UTF-8 first, because the line and blank tests decode
 * characters without bounds checks. libsodium is opened only after the key id and algorithm have
 * been accepted, so malformed or mismatched input never loads it. The first failing step ends the
 * work with its own error.
 */
#include "minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base64/base64.hpp"
#include "runtime_library/runtime_library.hpp"
#include "text/text.hpp"

namespace corvane::minisign {
namespace {

// Key files carry this tag whichever way the data is signed, so parse_public_key() accepts it
// alone, while verify() takes either tag from a signature.
constexpr std::array<std::uint8_t, 2> kLegacy{'E', 'd'};
constexpr std::array<std::uint8_t, 2> kPrehashed{'E', 'D'};
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both layouts start with the tag at 0 and the key id at 2, so the key or signature begins at 10.
// The totals are 42 and 74 bytes.
constexpr std::size_t kPublicKeySize = 2 + 8 + 32;
constexpr std::size_t kSignatureSize = 2 + 8 + 64;

Error invalid_encoding() {
  return fail(std::string(kInvalidEncoding));
}

// Splits text into lines the way the files are written on any system: "\n" or "\r\n" ends a
// line, and a final line ending is optional.
class Lines {
public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // "a\n" gives "a" and then nothing, while an empty line in the middle comes back as an empty
  // view. Empty text gives no line at all. The views point into the caller's text, which must
  // outlive them.
  std::optional<std::string_view> next() {
    if (done_)
      return std::nullopt;
    const std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
      if (line.empty())
        return std::nullopt;
      rest_ = {};
      return line;
    }
    rest_.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    return line;
  }

private:
  std::string_view rest_;
  bool done_ = false;
};

// Decodes one UTF-8 scalar value at `pos`; the text has been validated before.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
  // For E2 80 89, `extra` is 2 and the mask 0x0F, so cp goes 0x2, 0x80, 0x2009.
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  char32_t cp = b0 & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// This is Unicode's White_Space set, so a line of no-break or ideographic spaces also counts as
// blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Splitting at "\n" and dropping "\r" cannot cut a multi-byte character, so each line of validated
// text is still valid for next_code_point().
bool is_blank(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    if (!is_white_space(next_code_point(line, pos)))
      return false;
  }
  return true;
}

// Consumes the remaining lines, so it has to come after the last line the format needs. No lines
// left counts as success.
bool only_blank_lines_left(Lines& lines) {
  while (auto line = lines.next()) {
    if (!is_blank(*line))
      return false;
  }
  return true;
}

// The key and signature lines hold Base64 of a fixed size; anything else is malformed data.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_fixed(std::string_view line) {
  auto bytes = base64::decode(line);
  if (!bytes || bytes->size() != N)
    return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

// There is no range check: `from` + M must not exceed N.
template <std::size_t N, std::size_t M>
std::array<std::uint8_t, M> slice(const std::array<std::uint8_t, N>& in, std::size_t from) {
  std::array<std::uint8_t, M> out{};
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), M, out.begin());
  return out;
}

// The cryptography library, opened and initialised at the first verification.
struct Sodium {
  decltype(&sodium_init) init = nullptr;
  decltype(&crypto_sign_verify_detached) verify_detached = nullptr;
  decltype(&crypto_generichash) generichash = nullptr;
};

// Both statics are initialised once, even when several threads arrive together. A failure is kept
// as well, so later calls return the same error without another attempt. The returned pointer
// stays valid until the process ends its statics.
Result<const Sodium*> sodium() {
  static RuntimeLibrary library(CORVANE_SODIUM_SONAME);
  static const Result<Sodium> loaded = []() -> Result<Sodium> {
    Sodium s;
    // All three lookups run before the first status is examined; sodium_init is called only when
    // each has succeeded.
    for (auto status : {library.resolve("sodium_init", s.init),
                        library.resolve("crypto_sign_verify_detached", s.verify_detached),
                        library.resolve("crypto_generichash", s.generichash)}) {
      if (!status)
        return std::move(status).error();
    }
    // sodium_init() returns 1 when the library was already initialised, which is no failure; only
    // a negative result is.
    if (s.init() < 0)
      return fail("The cryptography library could not be initialised");
    return s;
  }();
  if (!loaded)
    return loaded.error();
  return &*loaded;
}

bool ed25519_valid(const Sodium& lib, const std::array<std::uint8_t, 64>& signature,
                   const std::uint8_t* message, std::size_t length,
                   const std::array<std::uint8_t, 32>& key) {
  return lib.verify_detached(signature.data(), message, length, key.data()) == 0;
}

Result<std::string> decode_text(std::string_view base64_text, std::string_view what) {
  auto decoded = base64::decode(base64_text);
  if (!decoded)
    return std::move(decoded).error();
  // The parsers would reject this text too, but only with the general encoding message. Checking
  // here lets the error say which input was bad.
  if (!text::is_utf8(*decoded)) {
    return fail("The " + std::string(what) + " " + std::string(base64_text) +
                " could not be decoded, please check if it is a valid base64 string.");
  }
  return decoded;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  if (!text::is_utf8(file_text))
    return invalid_encoding();
  Lines lines(file_text);
  // The untrusted comment line must exist, but its content is not examined.
  if (!lines.next())
    return invalid_encoding();
  const auto key_line = lines.next();
  if (!key_line || !only_blank_lines_left(lines))
    return invalid_encoding();
  const auto bytes = decode_fixed<kPublicKeySize>(*key_line);
  if (!bytes)
    return invalid_encoding();
  // A key of the right size with another tag gets the algorithm error instead of the encoding
  // error.
  if (slice<kPublicKeySize, 2>(*bytes, 0) != kLegacy) {
    return fail(std::string(kUnexpectedAlgorithm));
  }
  PublicKey key;
  key.key_id = slice<kPublicKeySize, 8>(*bytes, 2);
  key.key = slice<kPublicKeySize, 32>(*bytes, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  if (!text::is_utf8(file_text))
    return invalid_encoding();
  Lines lines(file_text);
  if (!lines.next())
    return invalid_encoding();
  const auto signature_line = lines.next();
  if (!signature_line)
    return invalid_encoding();
  const auto signature_bytes = decode_fixed<kSignatureSize>(*signature_line);
  if (!signature_bytes)
    return invalid_encoding();
  const auto comment_line = lines.next();
  if (!comment_line)
    return invalid_encoding();
  const auto global_line = lines.next();
  if (!global_line)
    return invalid_encoding();
  const auto global = decode_fixed<64>(*global_line);
  if (!global || !only_blank_lines_left(lines))
    return invalid_encoding();
  // The prefix includes its final space. A line that holds just the prefix is valid and gives an
  // empty trusted comment.
  if (!comment_line->starts_with(kTrustedPrefix))
    return invalid_encoding();

  Signature signature;
  signature.algorithm = slice<kSignatureSize, 2>(*signature_bytes, 0);
  signature.key_id = slice<kSignatureSize, 8>(*signature_bytes, 2);
  signature.signature = slice<kSignatureSize, 64>(*signature_bytes, 10);
  signature.trusted_comment = std::string(comment_line->substr(kTrustedPrefix.size()));
  signature.global_signature = *global;
  return signature;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // The key id only selects the message: a wrong key is reported as such instead of as a failed
  // signature. Equal ids prove nothing, and the signature checks below still decide.
  if (key.key_id != signature.key_id)
    return fail(std::string(kDifferentKey));
  const bool prehashed = signature.algorithm == kPrehashed;
  if (!prehashed && signature.algorithm != kLegacy)
    return fail(std::string(kUnexpectedAlgorithm));
  auto lib = sodium();
  if (!lib)
    return lib.error();

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  bool valid = false;
  if (prehashed) {
    // A pre-hashed signature covers this 64-byte digest, not the data. The null key makes the hash
    // unkeyed, and another digest length would give a different hash, not a shortened one.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    static_assert(digest.size() == 64);
    (*lib)->generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    valid = ed25519_valid(**lib, signature.signature, digest.data(), digest.size(), key.key);
  } else {
    valid = ed25519_valid(**lib, signature.signature, bytes, data.size(), key.key);
  }
  if (!valid)
    return fail(std::string(kVerificationFailed));

  // The global signature binds the trusted comment to this signature, so neither can be
  // swapped for another one signed by the same key.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The order is part of what was signed: 64 signature bytes, then the comment without its prefix.
  // A 10-byte comment makes a 74-byte message.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_valid(**lib, signature.global_signature, global.data(), global.size(), key.key)) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

Status verify(std::string_view pubkey_base64, std::string_view signature_base64,
              std::string_view data) {
  // The key is decoded and parsed before the signature is touched, so when both are bad the key's
  // error is returned.
  auto key_text = decode_text(pubkey_base64, "public key");
  if (!key_text)
    return std::move(key_text).error();
  auto key = parse_public_key(*key_text);
  if (!key)
    return std::move(key).error();
  auto signature_text = decode_text(signature_base64, "signature");
  if (!signature_text)
    return std::move(signature_text).error();
  auto signature = parse_signature(*signature_text);
  if (!signature)
    return std::move(signature).error();
  return verify(*key, *signature, data);
}

} // namespace corvane::minisign
