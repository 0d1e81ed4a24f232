/*
 * Works out where an ELF file ends from its first bytes alone. appimage_elf_end checks length,
 * magic, class and byte order before it decodes a wider field, because the class decides where the
 * fields lie and the byte order decides how read_uint joins their bytes. The caller's end is
 * written only when the result is APPIMAGE_ELF_OK.
 */
#include "elf_end.h"

enum { kClass32 = 1, kClass64 = 2, kLittle = 1, kBig = 2 };

/* Takes the most significant byte first, so little-endian input is walked backwards: bytes 34 12
   give 0x12, then 0x1234. The width must not exceed 8, or the top bytes are shifted out. */
static uint64_t read_uint(const unsigned char* p, size_t width, int little) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    size_t index = little ? width - 1 - i : i;
    value = (value << 8) | p[index];
  }
  return value;
}

appimage_elf_status appimage_elf_end(const unsigned char* buf, size_t len, uint64_t* end) {
  if (len < 16) {
    return APPIMAGE_ELF_TRUNCATED;
  }
  if (buf[0] != 0x7f || buf[1] != 'E' || buf[2] != 'L' || buf[3] != 'F') {
    return APPIMAGE_ELF_NOT_ELF;
  }
  int elf_class = buf[4];
  int data = buf[5];
  if ((elf_class != kClass32 && elf_class != kClass64) || (data != kLittle && data != kBig)) {
    return APPIMAGE_ELF_NOT_ELF;
  }
  int little = data == kLittle;
  size_t header_size = elf_class == kClass64 ? 64 : 52;
  /* Only 16 bytes are known to exist up to here; the reads below reach byte 61 for 64-bit and byte
     49 for 32-bit headers. */
  if (len < header_size) {
    return APPIMAGE_ELF_TRUNCATED;
  }

  uint64_t shoff, shentsize, shnum, ehsize;
  if (elf_class == kClass64) {
    shoff = read_uint(buf + 40, 8, little);
    ehsize = read_uint(buf + 52, 2, little);
    shentsize = read_uint(buf + 58, 2, little);
    shnum = read_uint(buf + 60, 2, little);
  } else {
    shoff = read_uint(buf + 32, 4, little);
    ehsize = read_uint(buf + 40, 2, little);
    shentsize = read_uint(buf + 46, 2, little);
    shnum = read_uint(buf + 48, 2, little);
  }
  if (ehsize < header_size) {
    return APPIMAGE_ELF_MALFORMED;
  }
  /* Without a section header table, or with more than 65279 sections (the
     count then hides in section 0), the end of the file cannot be told from
     the header alone; our runtime never looks like that. */
  if (shoff == 0 || shnum == 0 || shentsize == 0 || shoff < ehsize) {
    return APPIMAGE_ELF_MALFORMED;
  }
  uint64_t table = shnum * shentsize; /* both at most 16 bits: cannot overflow */
  /* Subtracting avoids a sum that wraps. With shoff 10000 and 30 entries of 64 bytes, table is
     1920 and the end is 11920. */
  if (shoff > UINT64_MAX - table) {
    return APPIMAGE_ELF_MALFORMED;
  }
  *end = shoff + table;
  return APPIMAGE_ELF_OK;
}

/* The length test must come first, as it makes bytes 8 to 10 readable. The ELF magic itself is not
   checked here. */
int appimage_has_type2_magic(const unsigned char* buf, size_t len) {
  return len >= 11 && buf[8] == 'A' && buf[9] == 'I' && buf[10] == 0x02;
}

const char* appimage_elf_status_text(appimage_elf_status status) {
  switch (status) {
  case APPIMAGE_ELF_OK:
    return "ok";
  case APPIMAGE_ELF_TRUNCATED:
    return "the file ends inside its ELF header";
  case APPIMAGE_ELF_NOT_ELF:
    return "the file is not an ELF executable";
  case APPIMAGE_ELF_MALFORMED:
    return "the ELF header does not say where the file ends";
  }
  return "unknown error";
}
