#define _GNU_SOURCE
#include "mount.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ll.h>

/* A fresh mount has nothing in the page cache, so starting the program pulls
   its binary and libraries through FUSE; large read-ahead turns the page
   faults into a few big requests instead of many small ones. */
static void on_init(void* userdata, struct fuse_conn_info* conn) {
  (void)userdata;
  conn->max_readahead = 1u << 20;
}

static void serve(const char* path, uint64_t offset, const char* mountpoint, int ready_fd) {
  /* The server is a background helper: libfuse's complaints about a missing
     device would only confuse users whose system falls back to extraction. */
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  /* The runtime holds termination signals while it sets up; the server must
     receive them to unmount. */
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sqfs_ll* ll = sqfs_ll_open(path, (size_t)offset);
  if (ll == NULL) {
    _exit(1);
  }
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;
  ops.init = on_init;

  char prog[] = "appimage-runtime";
  char opt_flag[] = "-o";
  char opt_value[] = "ro,nodev,nosuid";
  char* argv[] = {prog, opt_flag, opt_value, NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv);
  sqfs_ll_chan chan;
  if (sqfs_ll_mount(&chan, mountpoint, &args, &ops, sizeof ops, ll) != SQFS_OK) {
    sqfs_ll_destroy(ll);
    _exit(1);
  }
  fuse_set_signal_handlers(chan.session);
  char ok = 1;
  ssize_t ignored = write(ready_fd, &ok, 1);
  (void)ignored;
  close(ready_fd);
  fuse_session_loop(chan.session);
  fuse_remove_signal_handlers(chan.session);
  sqfs_ll_unmount(&chan, mountpoint);
  sqfs_ll_destroy(ll);
  _exit(0);
}

pid_t appimage_mount_start(const char* path, uint64_t offset, const char* mountpoint) {
  if (access("/dev/fuse", F_OK) != 0) {
    return -1;
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    return -1;
  }
  pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (child == 0) {
    close(ready[0]);
    serve(path, offset, mountpoint, ready[1]);
  }
  close(ready[1]);
  char ok = 0;
  ssize_t n;
  do {
    n = read(ready[0], &ok, 1);
  } while (n < 0 && errno == EINTR);
  close(ready[0]);
  if (n == 1 && ok == 1) {
    return child;
  }
  /* The server ended without mounting; collect it and let the caller extract. */
  while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

void appimage_mount_stop(pid_t server) {
  kill(server, SIGTERM);
  while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
  }
}
