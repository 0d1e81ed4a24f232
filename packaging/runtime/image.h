#ifndef CORVANE_APPIMAGE_IMAGE_H
#define CORVANE_APPIMAGE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <squashfuse.h>

/* The SquashFS image inside an AppImage file, opened for reading. */
typedef struct {
  int fd;
  uint64_t offset;
  uint64_t file_size;
  sqfs fs;
  int fs_ready;
} appimage_image;

/* Reads the ELF header of the file at path and returns the image offset.
   On failure writes a sentence for the user into err and returns -1. */
int appimage_read_offset(int fd, uint64_t* offset, char* err, size_t err_len);

/* Opens the file and its image; refuses a file that is shorter than its image
   claims, so that a partly downloaded AppImage fails before anything runs. */
int appimage_image_open(appimage_image* image, const char* path, char* err, size_t err_len);
void appimage_image_close(appimage_image* image);

/* Writes the whole image into the directory dest_fd. With for_run set, every
   directory stays writable by its owner so that the tree can be removed later
   even when the image holds read-only directories. Set-user-ID, set-group-ID
   and sticky bits are never reproduced. */
int appimage_extract(appimage_image* image, int dest_fd, int for_run, char* err, size_t err_len);

/* Removes the directory entry name in dir_fd with everything below it, without
   following symbolic links. */
int appimage_remove_tree(int dir_fd, const char* name);

#endif
