/*
 * Splits the fuzz input at its first two NUL bytes into key text, signature text and signed data,
 * then verifies them in parsed form and in text form. It aborts when the two forms disagree on
 * parts that parsed, or when a failure has no message.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base64/base64.hpp"
#include "minisign/minisign.hpp"

namespace {

std::string_view take_until_nul(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  // Without a NUL the rest becomes empty, so later parts are empty too: "K\0S" gives "K", "S" and
  // no data.
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_text = take_until_nul(rest);
  const std::string_view signature_text = take_until_nul(rest);
  const std::string_view signed_data = rest;

  auto key = corvane::minisign::parse_public_key(key_text);
  auto signature = corvane::minisign::parse_signature(signature_text);
  if (key && signature)
    (void)corvane::minisign::verify(*key, *signature, signed_data);

  // The updater's form, with the files Base64-encoded as a whole and also taken as they are.
  const auto whole = corvane::minisign::verify(
      corvane::base64::encode(key_text), corvane::base64::encode(signature_text), signed_data);
  if (!whole.ok() && whole.error().message.empty())
    std::abort();
  // The comparison needs both parsed parts, since the text form fails on unparsable ones as well.
  if (key && signature &&
      whole.ok() != corvane::minisign::verify(*key, *signature, signed_data).ok()) {
    std::abort();
  }
  (void)corvane::minisign::verify(key_text, signature_text, signed_data);
  return 0;
}
