/*
 * Opens the SquashFS image that follows the ELF program in an AppImage, unpacks it into a
 * directory, and removes such a tree again. Opening takes the image offset from the ELF header and
 * checks the image's magic and length against the file before squashfuse gets the descriptor.
 * Extraction recurses between extract_dir and extract_entry, which share one extract_ctx, and
 * stops at the first error. Files, directories and links are created by single name relative to an
 * open directory descriptor. The image must stay open until extraction has returned.
 */
#define _GNU_SOURCE
#include "image.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dir.h>
#include <file.h>
#include <fs.h>

#include "elf_end.h"

/* Deep enough for any real AppDir; a crafted image whose directory entries
   point back at an ancestor would otherwise recurse until the stack ends. */
enum { kMaxDepth = 128 };
/* Both the size of the copy buffer and the most that one read may ask for, so the two cannot drift
   apart. */
enum { kCopyChunk = 1 << 18 };

static void set_err(char* err, size_t err_len, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(err, err_len, format, args);
  va_end(args);
}

/* Repeats pread until len bytes have arrived or the file ends. Reaching the end early is not an
   error: it returns 0 with a smaller got, which callers must check. On -1, got is left unset and
   errno tells the cause. */
static int read_full_at(int fd, void* buf, size_t len, off_t at, size_t* got) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, (char*)buf + done, len - done, at + (off_t)done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    done += (size_t)n;
  }
  *got = done;
  return 0;
}

static uint64_t le_uint(const unsigned char* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) {
    value = (value << 8) | p[i - 1];
  }
  return value;
}

/* A file shorter than the 64-byte buffer is not refused here, since a 32-bit header needs only 52
   bytes; appimage_elf_end judges by the number of bytes got. */
int appimage_read_offset(int fd, uint64_t* offset, char* err, size_t err_len) {
  unsigned char header[APPIMAGE_ELF_HEADER_MAX];
  size_t got = 0;
  if (read_full_at(fd, header, sizeof header, 0, &got) != 0) {
    set_err(err, err_len, "cannot read the AppImage: %s", strerror(errno));
    return -1;
  }
  appimage_elf_status status = appimage_elf_end(header, got, offset);
  if (status != APPIMAGE_ELF_OK) {
    set_err(err, err_len, "this file is not a usable AppImage: %s",
            appimage_elf_status_text(status));
    return -1;
  }
  return 0;
}

/* Each failure after the descriptor is open closes the image again, so the caller has nothing to
   release when this returns -1. */
int appimage_image_open(appimage_image* image, const char* path, char* err, size_t err_len) {
  /* Clears fs_ready, which appimage_image_close relies on when a step fails before sqfs_init has
     succeeded. */
  memset(image, 0, sizeof *image);
  image->fd = open(path, O_RDONLY | O_CLOEXEC);
  if (image->fd < 0) {
    set_err(err, err_len, "cannot open %s: %s", path, strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(image->fd, &st) != 0) {
    set_err(err, err_len, "cannot read %s: %s", path, strerror(errno));
    appimage_image_close(image);
    return -1;
  }
  image->file_size = (uint64_t)st.st_size;
  if (appimage_read_offset(image->fd, &image->offset, err, err_len) != 0) {
    appimage_image_close(image);
    return -1;
  }
  /* The SquashFS superblock starts with its magic and holds at byte 40 the
     length of the whole image, which is what exposes an incomplete download.
     Both fields are little-endian. */
  unsigned char sb[96];
  size_t got = 0;
  /* The offset test also protects the subtraction further down: once the offset is known to be
     below file_size, the difference cannot wrap. */
  if (image->offset >= image->file_size ||
      read_full_at(image->fd, sb, sizeof sb, (off_t)image->offset, &got) != 0 || got < sizeof sb) {
    set_err(
        err, err_len,
        "%s is truncated: it ends before its file system image begins; download the AppImage again",
        path);
    appimage_image_close(image);
    return -1;
  }
  uint64_t magic = le_uint(sb, 4);
  uint64_t bytes_used = le_uint(sb + 40, 8);
  if (magic != SQUASHFS_MAGIC) {
    set_err(err, err_len, "%s is damaged: no file system image follows the program at byte %llu",
            path, (unsigned long long)image->offset);
    appimage_image_close(image);
    return -1;
  }
  /* Compares with the space left instead of adding to the offset, which could overflow. In a file
     of 1000 bytes with the image at 400, 600 bytes pass and 601 are refused. Extra bytes after the
     image are accepted. */
  if (bytes_used > image->file_size - image->offset) {
    set_err(err, err_len,
            "%s is truncated: it has %llu bytes but needs %llu; download the AppImage again", path,
            (unsigned long long)image->file_size, (unsigned long long)(image->offset + bytes_used));
    appimage_image_close(image);
    return -1;
  }
  sqfs_err rc = sqfs_init(&image->fs, image->fd, (size_t)image->offset);
  if (rc != SQFS_OK) {
    set_err(err, err_len, "%s is damaged: its file system image cannot be read (%s)", path,
            rc == SQFS_BADCOMP ? "unsupported compression" : "bad format");
    appimage_image_close(image);
    return -1;
  }
  image->fs_ready = 1;
  return 0;
}

/* Can be called repeatedly, because fs_ready and fd are reset; main relies on this when a run has
   already closed the image. The struct must have been through appimage_image_open first, since fd
   is tested as it stands. */
void appimage_image_close(appimage_image* image) {
  if (image->fs_ready) {
    sqfs_destroy(&image->fs);
    image->fs_ready = 0;
  }
  if (image->fd >= 0) {
    close(image->fd);
  }
  image->fd = -1;
}

/* Names come from the image; one that is empty, a dot entry or contains a
   slash would let the image write outside the directory it is unpacked to. */
static int name_is_safe(const char* name) {
  return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strchr(name, '/') == NULL;
}

/* State shared by the whole recursion. The path is relative to the image root and serves the error
   messages and the length limit; it is not used to create anything. One buf is enough because
   files are copied one after another. */
typedef struct {
  appimage_image* image;
  int for_run;
  char* err;
  size_t err_len;
  char* buf;
  char path[4096];
} extract_ctx;

static int copy_file(extract_ctx* ctx, sqfs_inode* inode, int dir_fd, const char* name) {
  /* Keeps only the permission bits, so set-user-ID, set-group-ID and sticky are dropped. They are
     applied by fchmod after writing, which the umask does not affect. */
  mode_t mode = inode->base.mode & 0777;
  /* O_EXCL makes a name that already exists an error, so a duplicate entry can neither overwrite a
     file nor write through a link unpacked earlier. Mode 0600 keeps other users out while the
     content is incomplete. */
  int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    set_err(ctx->err, ctx->err_len, "cannot create %s: %s", ctx->path, strerror(errno));
    return -1;
  }
  uint64_t size = inode->xtra.reg.file_size;
  uint64_t at = 0;
  while (at < size) {
    /* The chunk goes in as the wanted size and comes back as the size read, and at advances by the
       latter. A file of 600000 bytes is asked for as 262144, 262144 and 75712. A result of zero
       counts as damage, as the loop would otherwise never end. */
    sqfs_off_t chunk = (sqfs_off_t)(size - at < kCopyChunk ? size - at : kCopyChunk);
    if (sqfs_read_range(&ctx->image->fs, inode, (sqfs_off_t)at, &chunk, ctx->buf) != SQFS_OK ||
        chunk <= 0) {
      set_err(ctx->err, ctx->err_len, "the AppImage is damaged: cannot read %s", ctx->path);
      close(fd);
      return -1;
    }
    size_t written = 0;
    /* A single write may accept only part of the chunk, so the rest is offered again. */
    while (written < (size_t)chunk) {
      ssize_t n = write(fd, ctx->buf + written, (size_t)chunk - written);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        set_err(ctx->err, ctx->err_len, "cannot write %s: %s", ctx->path, strerror(errno));
        close(fd);
        return -1;
      }
      written += (size_t)n;
    }
    at += (uint64_t)chunk;
  }
  if (fchmod(fd, mode) != 0 || close(fd) != 0) {
    set_err(ctx->err, ctx->err_len, "cannot write %s: %s", ctx->path, strerror(errno));
    return -1;
  }
  return 0;
}

/* Declared ahead because extract_entry and extract_dir call each other. */
static int extract_dir(extract_ctx* ctx, sqfs_inode* dir_inode, int dir_fd, int depth);

/* Appends the entry's name to ctx->path, unpacks it by type, then cuts the path back to its old
   length, so siblings start from the same prefix. The two early returns happen before the path is
   changed. */
static int extract_entry(extract_ctx* ctx, sqfs_dir_entry* entry, int dir_fd, int depth) {
  const char* name = sqfs_dentry_name(entry);
  size_t path_len = strlen(ctx->path);
  if (!name_is_safe(name)) {
    set_err(ctx->err, ctx->err_len, "the AppImage is damaged: unsafe file name in %s",
            path_len ? ctx->path : "/");
    return -1;
  }
  /* Counts a slash and the terminating zero: "usr" plus "bin" needs 3 + 1 + 3 + 1 = 8 bytes. */
  if (path_len + 1 + strlen(name) + 1 > sizeof ctx->path) {
    set_err(ctx->err, ctx->err_len, "the AppImage holds a path that is too long under %s",
            ctx->path);
    return -1;
  }
  snprintf(ctx->path + path_len, sizeof ctx->path - path_len, "%s%s", path_len ? "/" : "", name);

  int rc = 0;
  sqfs_inode inode;
  if (sqfs_inode_get(&ctx->image->fs, &inode, sqfs_dentry_inode(entry)) != SQFS_OK) {
    set_err(ctx->err, ctx->err_len, "the AppImage is damaged: cannot read %s", ctx->path);
    rc = -1;
  } else if (S_ISDIR(inode.base.mode)) {
    if (mkdirat(dir_fd, name, 0700) != 0) {
      set_err(ctx->err, ctx->err_len, "cannot create %s: %s", ctx->path, strerror(errno));
      rc = -1;
    } else {
      /* Deeper entries are created relative to this descriptor, and O_NOFOLLOW refuses a link in
         place of the new directory. */
      int sub_fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub_fd < 0) {
        set_err(ctx->err, ctx->err_len, "cannot open %s: %s", ctx->path, strerror(errno));
        rc = -1;
      } else {
        rc = extract_dir(ctx, &inode, sub_fd, depth + 1);
        /* Permissions go on last: a read-only directory could not be filled. */
        mode_t mode = inode.base.mode & 0777;
        /* A directory stored as 0555 becomes 0755 here, so its entries can still be deleted after
           the run. */
        if (ctx->for_run) {
          mode |= 0700;
        }
        if (rc == 0 && fchmod(sub_fd, mode) != 0) {
          set_err(ctx->err, ctx->err_len, "cannot set permissions of %s: %s", ctx->path,
                  strerror(errno));
          rc = -1;
        }
        close(sub_fd);
      }
    }
  } else if (S_ISREG(inode.base.mode)) {
    rc = copy_file(ctx, &inode, dir_fd, name);
  } else if (S_ISLNK(inode.base.mode)) {
    /* The target is not checked like a name. No later entry is created through the link, because
       making a name that already exists fails. */
    char target[4096];
    size_t size = sizeof target;
    if (sqfs_readlink(&ctx->image->fs, &inode, target, &size) != SQFS_OK) {
      set_err(ctx->err, ctx->err_len, "the AppImage is damaged: cannot read the link %s",
              ctx->path);
      rc = -1;
    } else if (symlinkat(target, dir_fd, name) != 0) {
      set_err(ctx->err, ctx->err_len, "cannot create %s: %s", ctx->path, strerror(errno));
      rc = -1;
    }
  }
  /* Device nodes, fifos and sockets have no place in an AppDir and are skipped. */
  ctx->path[path_len] = '\0';
  return rc;
}

/* The root has depth 0, so depth 128 is still unpacked and 129 is refused. Entries written before
   a failure stay on disk for the caller to remove. */
static int extract_dir(extract_ctx* ctx, sqfs_inode* dir_inode, int dir_fd, int depth) {
  if (depth > kMaxDepth) {
    set_err(ctx->err, ctx->err_len, "the AppImage is damaged: directories nest too deep at %s",
            ctx->path);
    return -1;
  }
  sqfs_dir dir;
  if (sqfs_dir_open(&ctx->image->fs, dir_inode, &dir, 0) != SQFS_OK) {
    set_err(ctx->err, ctx->err_len, "the AppImage is damaged: cannot list %s",
            ctx->path[0] ? ctx->path : "/");
    return -1;
  }
  sqfs_name name_buf;
  sqfs_dir_entry entry;
  /* Ties the entry to name_buf, which each sqfs_dir_next overwrites; a name is valid only until
     the next step. */
  sqfs_dentry_init(&entry, name_buf);
  sqfs_err sq_err = SQFS_OK;
  while (sqfs_dir_next(&ctx->image->fs, &dir, &entry, &sq_err)) {
    if (extract_entry(ctx, &entry, dir_fd, depth) != 0) {
      return -1;
    }
  }
  /* The loop ends the same way at the last entry and on a read error; only sq_err tells them
     apart. */
  if (sq_err != SQFS_OK) {
    set_err(ctx->err, ctx->err_len, "the AppImage is damaged: cannot list %s",
            ctx->path[0] ? ctx->path : "/");
    return -1;
  }
  return 0;
}

/* The caller keeps ownership of dest_fd, and the root's stored permissions are not applied to it.
   The initializer zeroes ctx.path, so the walk starts with an empty path. */
int appimage_extract(appimage_image* image, int dest_fd, int for_run, char* err, size_t err_len) {
  extract_ctx ctx = {.image = image, .for_run = for_run, .err = err, .err_len = err_len};
  ctx.buf = malloc(kCopyChunk);
  if (ctx.buf == NULL) {
    set_err(err, err_len, "out of memory");
    return -1;
  }
  int rc = 0;
  sqfs_inode root;
  if (sqfs_inode_get(&image->fs, &root, sqfs_inode_root(&image->fs)) != SQFS_OK) {
    set_err(err, err_len, "the AppImage is damaged: cannot read its root directory");
    rc = -1;
  } else {
    rc = extract_dir(&ctx, &root, dest_fd, 0);
  }
  free(ctx.buf);
  return rc;
}

/* Tries a plain unlink first, which removes a symbolic link itself and never its target. A name
   that is already gone counts as success. */
int appimage_remove_tree(int dir_fd, const char* name) {
  if (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) {
    return 0;
  }
  /* These are the errors that unlinking a directory gives; anything else is a real failure. */
  if (errno != EISDIR && errno != EPERM) {
    return -1;
  }
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  /* A directory may have been made read-only by the program inside. */
  fchmod(fd, 0700);
  /* On success the stream owns fd and closedir releases it, so only the failure branch closes it
     directly. */
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    close(fd);
    return -1;
  }
  int rc = 0;
  struct dirent* ent;
  while ((ent = readdir(dir)) != NULL) {
    if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) {
      continue;
    }
    /* A failure is remembered but the loop goes on, so as much as possible is removed. */
    if (appimage_remove_tree(dirfd(dir), ent->d_name) != 0) {
      rc = -1;
    }
  }
  closedir(dir);
  /* Works only on an empty directory, so it has to follow the loop. */
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    rc = -1;
  }
  return rc;
}
