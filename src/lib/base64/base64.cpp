#include "base64/base64.hpp"

#include <array>
#include <cstdint>

namespace corvane::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char byte) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
              ".");
}

// The final, up to four symbols from `body` on: data symbols followed by nothing but padding.
Status decode_final_quad(std::string_view text, std::size_t body, std::string& out) {
  const std::size_t length = text.size();
  std::array<std::uint8_t, 4> morsels{};
  std::size_t morsel_count = 0;
  std::size_t pad_count = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[body + k]);
    if (byte == kPad) {
      // Padding can only follow two or three data symbols of a quad.
      if (k < 2)
        return invalid_symbol(body + k, byte);
      if (pad_count == 0)
        first_pad = k;
      ++pad_count;
      continue;
    }
    if (pad_count > 0)
      return invalid_symbol(body + first_pad, kPad);
    const std::uint8_t value = kTable[byte];
    if (value == kInvalid)
      return invalid_symbol(body + k, byte);
    last_symbol = byte;
    morsels[morsel_count++] = value;
  }

  if (length != 0 && morsel_count < 2) {
    return fail("Invalid input length: " + std::to_string(body + morsel_count));
  }
  if ((pad_count + morsel_count) % 4 != 0)
    return fail("Invalid padding");

  const std::size_t tail_bytes = morsel_count * 6 / 8;
  const std::uint32_t tail = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // Bits below the last whole output byte would be dropped silently; a canonical encoder
  // leaves them zero, so anything else is a different text for the same bytes.
  const std::uint32_t dropped =
      tail_bytes == 0 ? ~std::uint32_t{0} : ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((tail & dropped) != 0)
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + morsel_count - 1) + ".");
  for (std::size_t i = 0; i < tail_bytes; ++i) {
    out.push_back(static_cast<char>(tail >> (24 - 8 * i)));
  }
  return {};
}

} // namespace

Result<std::string> decode(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t remainder = length % 4;

  // A single symbol past the last quad is most often a stray newline or similar; naming that
  // byte is more helpful than reporting the length. "=" is left out since it may belong to
  // padding that began in the quad before.
  if (remainder == 1) {
    const auto last = static_cast<unsigned char>(text[length - 1]);
    if (last != kPad && kTable[last] == kInvalid)
      return invalid_symbol(length - 1, last);
  }

  // Every quad except the final one (which may carry padding) must be four alphabet symbols.
  std::size_t body = length - remainder;
  if (remainder == 0 && body >= 4)
    body -= 4;

  std::string out;
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      const std::uint8_t value = kTable[byte];
      if (value == kInvalid)
        return invalid_symbol(i + k, byte);
      quad = (quad << 6) | value;
    }
    out.push_back(static_cast<char>(quad >> 16));
    out.push_back(static_cast<char>(quad >> 8));
    out.push_back(static_cast<char>(quad));
  }

  if (auto s = decode_final_quad(text, body, out); !s)
    return std::move(s).error();
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2)
      group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : static_cast<char>(kPad));
    out.push_back(static_cast<char>(kPad));
  }
  return out;
}

} // namespace corvane::base64
