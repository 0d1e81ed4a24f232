/*
 * Checks how the end of an ELF file is computed from its header alone, as section header offset
 * plus entry size times entry count. Synthetic headers from make_header cover both classes and
 * both byte orders, then the inputs that must be refused with a particular status. The last test
 * applies the same function to a runtime file from disk, where the computed end must equal the
 * file size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "elf_end.h"

namespace {

// The values that the end computation depends on. The tests fill it by position, so the order of
// the fields matters to every braced list below.
struct Header {
  int elf_class = 2; // 1 = 32-bit, 2 = 64-bit
  bool little = true;
  std::uint64_t shoff = 0;
  std::uint16_t shentsize = 0;
  std::uint16_t shnum = 0;
  std::uint16_t ehsize = 0; // 0 = the size that the class needs
};

// Writes the low width bytes of value at offset at, lowest byte first or last. With 0x1234 and
// width 2, little-endian stores 34 12 and big-endian 12 34. The caller must keep at + width inside
// the buffer.
void put(std::vector<unsigned char>& buf, std::size_t at, std::uint64_t value, std::size_t width,
         bool little) {
  for (std::size_t i = 0; i < width; ++i) {
    std::size_t index = little ? at + i : at + width - 1 - i;
    buf[index] = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::vector<unsigned char> make_header(const Header& h) {
  bool is64 = h.elf_class == 2;
  // Class 2 gets the 64-byte header and anything else the 52-byte one. Bytes that are not set
  // below stay zero.
  std::vector<unsigned char> buf(is64 ? 64 : 52, 0);
  buf[0] = 0x7f;
  buf[1] = 'E';
  buf[2] = 'L';
  buf[3] = 'F';
  buf[4] = static_cast<unsigned char>(h.elf_class);
  buf[5] = h.little ? 1 : 2;
  std::uint16_t ehsize = h.ehsize ? h.ehsize : static_cast<std::uint16_t>(buf.size());
  // Offset and field width both depend on the class: the section table offset takes 8 bytes at 40
  // in the 64-bit layout, but 4 bytes at 32 in the 32-bit one.
  if (is64) {
    put(buf, 40, h.shoff, 8, h.little);
    put(buf, 52, ehsize, 2, h.little);
    put(buf, 58, h.shentsize, 2, h.little);
    put(buf, 60, h.shnum, 2, h.little);
  } else {
    put(buf, 32, h.shoff, 4, h.little);
    put(buf, 40, ehsize, 2, h.little);
    put(buf, 46, h.shentsize, 2, h.little);
    put(buf, 48, h.shnum, 2, h.little);
  }
  return buf;
}

TEST(AppImageElfEnd, EndOfSectionHeaderTable) {
  struct Case {
    const char* name;
    Header header;
    std::uint64_t end;
  };
  // In the first case the end is 4096 + 64 * 30 = 6016. The largest table ends at 8589737985,
  // which no longer fits in 32 bits, so the sum has to be made in 64.
  const Case cases[] = {
      {"64-bit little-endian", {2, true, 0x1000, 64, 30}, 0x1000 + 64 * 30},
      {"64-bit big-endian", {2, false, 0x123456, 64, 12}, 0x123456 + 64 * 12},
      {"32-bit little-endian", {1, true, 0x8000, 40, 25}, 0x8000 + 40 * 25},
      {"32-bit big-endian", {1, false, 0xABCDEF, 40, 3}, 0xABCDEF + 40 * 3},
      {"largest table",
       {2, true, 0xFFFF0000ULL, 0xFFFF, 0xFFFF},
       0xFFFF0000ULL + 0xFFFFULL * 0xFFFF},
  };
  for (const Case& c : cases) {
    auto buf = make_header(c.header);
    std::uint64_t end = 0;
    EXPECT_EQ(appimage_elf_end(buf.data(), buf.size(), &end), APPIMAGE_ELF_OK) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
  }
}

TEST(AppImageElfEnd, RefusesWhatCannotBeAnAppImage) {
  struct Case {
    const char* name;
    std::vector<unsigned char> buf;
    appimage_elf_status status;
  };
  auto good = make_header({2, true, 0x1000, 64, 30});
  // Both helpers take the vector by value, so good itself stays intact for the next case.
  auto cut = [](std::vector<unsigned char> b, std::size_t n) {
    b.resize(n);
    return b;
  };
  auto with = [](std::vector<unsigned char> b, std::size_t at, unsigned char v) {
    b[at] = v;
    return b;
  };
  // Each malformed case breaks one rule of an otherwise readable header. The last one is about
  // overflow: 2^64 - 101 + 1920 would wrap round to 1819 and look like a plausible end.
  const Case cases[] = {
      {"empty file", {}, APPIMAGE_ELF_TRUNCATED},
      {"cut inside the identification", cut(good, 10), APPIMAGE_ELF_TRUNCATED},
      {"cut inside the 64-bit header", cut(good, 60), APPIMAGE_ELF_TRUNCATED},
      {"cut inside the 32-bit header", cut(make_header({1, true, 0x1000, 40, 3}), 50),
       APPIMAGE_ELF_TRUNCATED},
      {"shell script", std::vector<unsigned char>(64, '#'), APPIMAGE_ELF_NOT_ELF},
      {"unknown class", with(good, 4, 3), APPIMAGE_ELF_NOT_ELF},
      {"unknown byte order", with(good, 5, 0), APPIMAGE_ELF_NOT_ELF},
      {"no section headers", make_header({2, true, 0, 64, 0}), APPIMAGE_ELF_MALFORMED},
      {"extended section count", make_header({2, true, 0x1000, 64, 0}), APPIMAGE_ELF_MALFORMED},
      {"zero entry size", make_header({2, true, 0x1000, 0, 30}), APPIMAGE_ELF_MALFORMED},
      {"table inside the header", make_header({2, true, 16, 64, 3}), APPIMAGE_ELF_MALFORMED},
      {"header size too small", make_header({2, true, 0x1000, 64, 3, 40}), APPIMAGE_ELF_MALFORMED},
      {"table past 2^64", make_header({2, true, UINT64_MAX - 100, 64, 30}), APPIMAGE_ELF_MALFORMED},
  };
  for (const Case& c : cases) {
    std::uint64_t end = 0;
    EXPECT_EQ(appimage_elf_end(c.buf.data(), c.buf.size(), &end), c.status) << c.name;
  }
}

// The image is appended right after the runtime, so the rule must land exactly
// on the end of the runtime file that the build produced, and the runtime must
// carry the type 2 mark.
TEST(AppImageElfEnd, BuiltRuntimeEndsWhereItsFileEnds) {
  std::ifstream in(CORVANE_RUNTIME_FILE, std::ios::binary);
  ASSERT_TRUE(in) << CORVANE_RUNTIME_FILE;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::uint64_t end = 0;
  ASSERT_EQ(appimage_elf_end(bytes.data(), bytes.size(), &end), APPIMAGE_ELF_OK);
  EXPECT_EQ(end, bytes.size());
  EXPECT_TRUE(appimage_has_type2_magic(bytes.data(), bytes.size()));
}

} // namespace
