#pragma once
// Verification of minisign signatures: the public-key file and signature file formats, the
// legacy algorithm ("Ed", Ed25519 over the data) and the pre-hashed one ("ED", Ed25519 over the
// BLAKE2b-512 digest of the data), and the global signature that binds the trusted comment.
// The failure texts reach the page through the update state, so their wording is fixed.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvane::minisign {

inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // The two-byte algorithm tag as found; checked when verifying, after the key id.
  std::array<std::uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  // The trusted comment without its "trusted comment: " prefix: the bytes the global
  // signature covers after the signature itself.
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Parses the text of a public-key file: an untrusted comment line, then the Base64 of the
// algorithm tag "Ed", the key id and the Ed25519 key. Lines after these must be blank.
Result<PublicKey> parse_public_key(std::string_view file_text);

// Parses the text of a signature file: an untrusted comment line, the Base64 of the algorithm
// tag, key id and signature, the "trusted comment: " line, and the Base64 of the global
// signature. Lines after these must be blank.
Result<Signature> parse_signature(std::string_view file_text);

// Checks, in this order, the key id, the algorithm, the signature of `data` and the global
// signature. Needs no memory beyond the data itself and a copy of the trusted comment.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The updater's form: both files arrive Base64-encoded as a whole (the compiled-in key and the
// manifest's signature). Bad Base64 fails with the decoder's text; decoded text that is not
// UTF-8 fails with a message that quotes the input.
Status verify(std::string_view pubkey_base64, std::string_view signature_base64,
              std::string_view data);

} // namespace corvane::minisign
