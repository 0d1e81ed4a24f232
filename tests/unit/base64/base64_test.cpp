#include "base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::base64::decode;
using corvane::base64::encode;

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10, plus bytes that use the last two symbols and every tail length.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("\xff", 1), "/w=="},
    {std::string("\x00\x00", 2), "AAA="},
    {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                 "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                 "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                 48),
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
};

TEST(Base64, VectorsRoundTrip) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.text);
    EXPECT_EQ(encode(v.bytes), v.text);
    auto decoded = decode(v.text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, v.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    auto piece = all.substr(0, n);
    auto decoded = decode(encode(piece));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, piece);
  }
}

struct Failure {
  std::string text;
  std::string message;
};

const Failure kFailures[] = {
    // Outside the alphabet: URL-safe symbols, whitespace, NUL, non-ASCII.
    {"abc-", "Invalid symbol 45, offset 3."},
    {"ab_d", "Invalid symbol 95, offset 2."},
    {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
    {"Zm9vYg==\n", "Invalid symbol 10, offset 8."},
    {"\nZm9v", "Invalid symbol 10, offset 0."},
    {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
    {std::string("Zm\0v", 4), "Invalid symbol 0, offset 2."},
    {"Zm9v\xc3\xa9Zg", "Invalid symbol 195, offset 4."},
    // A lone trailing stray byte is named even when an earlier one is bad too.
    {"-aaa\n", "Invalid symbol 10, offset 4."},
    {"-aaaa", "Invalid symbol 45, offset 0."},
    // "=" before the end, or where no padding fits.
    {"=", "Invalid symbol 61, offset 0."},
    {"====", "Invalid symbol 61, offset 0."},
    {"Y===", "Invalid symbol 61, offset 1."},
    {"Zg==Zg==", "Invalid symbol 61, offset 2."},
    {"Zg===", "Invalid symbol 61, offset 2."},
    {"Zm8=Zg", "Invalid symbol 61, offset 3."},
    {"Zg=a", "Invalid symbol 61, offset 2."},
    {"Zm9vYg==a", "Invalid symbol 61, offset 6."},
    // Symbol counts that no Base64 text can have.
    {"a", "Invalid input length: 1"},
    {"Zm9vY", "Invalid input length: 5"},
    {"Zm9vYmFyZ", "Invalid input length: 9"},
    // Missing or superfluous padding.
    {"YQ", "Invalid padding"},
    {"YQ=", "Invalid padding"},
    {"Zm8", "Invalid padding"},
    {"Zm9vYg", "Invalid padding"},
    {"YR", "Invalid padding"},
    // Non-canonical last symbols: the bits past the last byte must be zero.
    {"YR==", "Invalid last symbol 82, offset 1."},
    {"Zh==", "Invalid last symbol 104, offset 1."},
    {"Zm9=", "Invalid last symbol 57, offset 2."},
    {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
    {"//==", "Invalid last symbol 47, offset 1."},
};

TEST(Base64, FailureTexts) {
  for (const auto& f : kFailures) {
    SCOPED_TRACE(f.text);
    auto decoded = decode(f.text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, f.message);
  }
}

} // namespace
