/*
 * Feeds arbitrary bytes to the Base64 codec and aborts unless accepted text re-encodes to itself,
 * rejected text carries a message, and encoding then decoding returns the input.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base64/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto decoded = corvane::base64::decode(input)) {
    if (corvane::base64::encode(*decoded) != input)
      std::abort();
  } else if (decoded.error().message.empty()) {
    std::abort();
  }
  auto back = corvane::base64::decode(corvane::base64::encode(input));
  if (!back || *back != input)
    std::abort();
  return 0;
}
