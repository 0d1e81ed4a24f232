#ifndef CORVANE_APPIMAGE_MOUNT_H
#define CORVANE_APPIMAGE_MOUNT_H

#include <stdint.h>
#include <sys/types.h>

/* Starts a child process that mounts the image of the AppImage at path
   read-only on mountpoint and serves it until it receives SIGTERM or its
   parent dies. Returns the child's id once the mount is usable, or -1 when
   FUSE is not available (no device, no permission, no fusermount3). */
pid_t appimage_mount_start(const char* path, uint64_t offset, const char* mountpoint);

/* Unmounts and waits for the serving child. */
void appimage_mount_stop(pid_t server);

#endif
