#ifndef CORVANE_APPIMAGE_ELF_END_H
#define CORVANE_APPIMAGE_ELF_END_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Enough bytes for the ELF header of either class. */
#define APPIMAGE_ELF_HEADER_MAX 64

typedef enum {
  APPIMAGE_ELF_OK = 0,
  APPIMAGE_ELF_TRUNCATED, /* fewer bytes than the header needs */
  APPIMAGE_ELF_NOT_ELF,   /* no ELF magic, or an unknown class or byte order */
  APPIMAGE_ELF_MALFORMED  /* header fields that cannot describe a real file */
} appimage_elf_status;

/* Computes where the ELF file described by the header in buf ends: the end of
   its section header table, which the linker writes last. The image of a type 2
   AppImage starts at exactly this offset. */
appimage_elf_status appimage_elf_end(const unsigned char* buf, size_t len, uint64_t* end);

/* True when the header carries the type 2 AppImage mark ("AI" and 2 in the
   padding of e_ident), which desktop integration tools look for. */
int appimage_has_type2_magic(const unsigned char* buf, size_t len);

const char* appimage_elf_status_text(appimage_elf_status status);

#ifdef __cplusplus
}
#endif

#endif
