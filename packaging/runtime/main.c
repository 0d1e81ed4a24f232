#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "image.h"
#include "mount.h"

#ifndef APPIMAGE_RUNTIME_VERSION
#define APPIMAGE_RUNTIME_VERSION "unknown"
#endif

static volatile sig_atomic_t g_child = 0;

static void forward_signal(int sig) {
  if (g_child > 0) {
    kill((pid_t)g_child, sig);
  }
}

static const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

static sigset_t forwarded_set(void) {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i) {
    sigaddset(&set, kForwarded[i]);
  }
  return set;
}

static void set_forwarding(int on) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on ? forward_signal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i) {
    sigaction(kForwarded[i], &action, NULL);
  }
}

/* While the private folder is being filled or removed, a termination signal
   stays pending instead of ending the runtime half-way and leaving the folder
   behind; it is forwarded to the program once that runs, or takes effect
   after the clean-up. */
static void hold_signals(int hold) {
  sigset_t set = forwarded_set();
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}

static void usage(FILE* out, const char* argv0) {
  fprintf(
      out,
      "Usage: %s [--appimage-OPTION | ARGUMENTS...]\n"
      "Without an AppImage option the program inside is started with ARGUMENTS.\n\n"
      "  --appimage-extract          unpack the contents into ./squashfs-root\n"
      "  --appimage-extract-and-run  unpack to a temporary folder, run, and remove it\n"
      "  --appimage-mount            mount the contents and print the folder until interrupted\n"
      "  --appimage-offset           print the byte offset of the file system image\n"
      "  --appimage-version          print the version of this runtime\n"
      "  --appimage-help             print this help\n\n"
      "APPIMAGE_EXTRACT_AND_RUN=1 in the environment always unpacks instead of mounting.\n",
      argv0);
}

/* Runs the AppRun of appdir with the launch arguments and waits for it.
   Returns a wait status. */
static int run_apprun(const char* appdir, const char* self, char** argv) {
  char owd[PATH_MAX];
  if (getcwd(owd, sizeof owd) != NULL) {
    setenv("OWD", owd, 1);
  }
  setenv("APPIMAGE", self, 1);
  setenv("APPDIR", appdir, 1);
  setenv("ARGV0", argv[0], 1);

  char apprun[PATH_MAX];
  if (snprintf(apprun, sizeof apprun, "%s/AppRun", appdir) >= (int)sizeof apprun) {
    fprintf(stderr, "%s: path too long\n", self);
    return 127 << 8;
  }
  set_forwarding(1);
  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "%s: cannot start the program: %s\n", self, strerror(errno));
    set_forwarding(0);
    return 127 << 8;
  }
  if (child == 0) {
    set_forwarding(0);
    hold_signals(0);
    argv[0] = apprun;
    execv(apprun, argv);
    fprintf(stderr, "%s: cannot start %s: %s\n", self, apprun, strerror(errno));
    _exit(127);
  }
  g_child = child;
  hold_signals(0);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 127 << 8;
      break;
    }
  }
  hold_signals(1);
  g_child = 0;
  set_forwarding(0);
  return status;
}

/* Ends the runtime the way the program ended: same exit code, or the same
   signal, so that shells and the program's parent see no difference. */
static int finish(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(sig);
    return 128 + sig;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

/* Every private folder is named with this prefix, which no other program uses,
   so that folders left behind can be recognised. */
#define RUN_DIR_PREFIX ".corvane-appimage-"

/* A folder younger than this may belong to a runtime that has created it but
   not locked it yet. */
enum { kStaleAfterSeconds = 60 };

/* A runtime that is killed outright (SIGKILL, the OOM killer) cannot remove
   its folder. Each runtime holds a lock on its own folder for as long as it
   lives, so a later launch can tell such leftovers from folders in use and
   remove them. Mount points (another device) are never touched. */
static void sweep_stale_dirs(const char* parent) {
  DIR* dir = opendir(parent);
  if (dir == NULL) {
    return;
  }
  struct stat parent_st;
  if (fstat(dirfd(dir), &parent_st) != 0) {
    closedir(dir);
    return;
  }
  time_t now = time(NULL);
  struct dirent* ent;
  while ((ent = readdir(dir)) != NULL) {
    if (strncmp(ent->d_name, RUN_DIR_PREFIX, strlen(RUN_DIR_PREFIX)) != 0) {
      continue;
    }
    int fd = openat(dirfd(dir), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat st;
    int stale = fstat(fd, &st) == 0 && st.st_uid == getuid() && st.st_dev == parent_st.st_dev &&
                st.st_mtime + kStaleAfterSeconds < now && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) {
      appimage_remove_tree(dirfd(dir), ent->d_name);
    }
    close(fd);
  }
  closedir(dir);
}

/* The lock on this run's folder; held until the runtime ends. */
static int g_run_dir_lock = -1;

/* Creates a private folder (mode 0700) for the running copy. Each launch gets
   its own, so a restarted program never meets the tree that its predecessor
   is still removing. Folders on file systems mounted noexec are passed over
   because AppRun could not be started from them. */
static int make_run_dir(const char* self, char* out, size_t out_len) {
  const char* base_name = strrchr(self, '/');
  base_name = base_name ? base_name + 1 : self;
  char stem[25];
  size_t n = 0;
  for (; base_name[n] != '\0' && n < sizeof stem - 1; ++n) {
    char c = base_name[n];
    int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    stem[n] = plain ? c : '_';
  }
  stem[n] = '\0';

  char cache[PATH_MAX] = "";
  const char* xdg_cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  if (xdg_cache && xdg_cache[0] == '/') {
    snprintf(cache, sizeof cache, "%s", xdg_cache);
  } else if (home && home[0] == '/') {
    snprintf(cache, sizeof cache, "%s/.cache", home);
  }
  const char* candidates[] = {getenv("TMPDIR"), "/tmp", "/var/tmp", cache};
  for (size_t i = 0; i < sizeof candidates / sizeof candidates[0]; ++i) {
    const char* dir = candidates[i];
    if (dir == NULL || dir[0] != '/') {
      continue;
    }
    struct statvfs vfs;
    if (statvfs(dir, &vfs) != 0 || (vfs.f_flag & ST_NOEXEC) || (vfs.f_flag & ST_RDONLY)) {
      continue;
    }
    if (snprintf(out, out_len, "%s/" RUN_DIR_PREFIX "%s-XXXXXX", dir, stem) >= (int)out_len) {
      continue;
    }
    if (mkdtemp(out) != NULL) {
      g_run_dir_lock = open(out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (g_run_dir_lock >= 0) {
        flock(g_run_dir_lock, LOCK_EX);
      }
      sweep_stale_dirs(dir);
      /* AppRun compares APPDIR with its own resolved location. */
      char resolved[PATH_MAX];
      if (realpath(out, resolved) != NULL && strlen(resolved) < out_len) {
        strcpy(out, resolved);
      }
      return 0;
    }
  }
  return -1;
}

static void remove_dir(const char* path) {
  if (appimage_remove_tree(AT_FDCWD, path) != 0) {
    fprintf(stderr, "warning: could not remove all of %s\n", path);
  }
}

static int extract_and_run(appimage_image* image, const char* self, char** argv) {
  char dir[PATH_MAX];
  if (make_run_dir(self, dir, sizeof dir) != 0) {
    fprintf(stderr,
            "%s: no folder to unpack the AppImage into (tried TMPDIR, /tmp, /var/tmp and the cache "
            "folder)\n",
            self);
    return 1;
  }
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char err[PATH_MAX + 512];
  if (dir_fd < 0) {
    snprintf(err, sizeof err, "cannot open %s: %s", dir, strerror(errno));
  }
  if (dir_fd < 0 || appimage_extract(image, dir_fd, 1, err, sizeof err) != 0) {
    fprintf(stderr, "%s: %s\n", self, err);
    if (dir_fd >= 0) {
      close(dir_fd);
    }
    remove_dir(dir);
    return 1;
  }
  close(dir_fd);
  appimage_image_close(image);
  int status = run_apprun(dir, self, argv);
  remove_dir(dir);
  return finish(status);
}

static int mount_and_run(appimage_image* image, const char* self, char** argv, int* fell_back) {
  *fell_back = 0;
  char dir[PATH_MAX];
  if (make_run_dir(self, dir, sizeof dir) != 0) {
    *fell_back = 1;
    return 0;
  }
  pid_t server = appimage_mount_start(self, image->offset, dir);
  if (server < 0) {
    rmdir(dir);
    *fell_back = 1;
    return 0;
  }
  appimage_image_close(image);
  int status = run_apprun(dir, self, argv);
  appimage_mount_stop(server);
  rmdir(dir);
  return finish(status);
}

static int extract_here(appimage_image* image, const char* self) {
  const char* target = "squashfs-root";
  if (mkdir(target, 0755) != 0) {
    if (errno == EEXIST) {
      fprintf(stderr, "%s: ./%s already exists; remove it or extract in another folder\n", self,
              target);
    } else {
      fprintf(stderr, "%s: cannot create ./%s: %s\n", self, target, strerror(errno));
    }
    return 1;
  }
  int dir_fd = open(target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  char err[PATH_MAX + 512];
  if (dir_fd < 0) {
    snprintf(err, sizeof err, "cannot open ./%s: %s", target, strerror(errno));
  }
  if (dir_fd < 0 || appimage_extract(image, dir_fd, 0, err, sizeof err) != 0) {
    fprintf(stderr, "%s: %s\n", self, err);
    if (dir_fd >= 0) {
      close(dir_fd);
    }
    remove_dir(target);
    return 1;
  }
  close(dir_fd);
  return 0;
}

static int mount_and_wait(appimage_image* image, const char* self) {
  char dir[PATH_MAX];
  pid_t server = -1;
  if (make_run_dir(self, dir, sizeof dir) == 0) {
    server = appimage_mount_start(self, image->offset, dir);
    if (server < 0) {
      rmdir(dir);
    }
  }
  if (server < 0) {
    fprintf(stderr,
            "%s: cannot mount the AppImage: FUSE is not available here; use --appimage-extract "
            "instead\n",
            self);
    return 1;
  }
  printf("%s\n", dir);
  fflush(stdout);
  sigset_t wait_for;
  sigemptyset(&wait_for);
  sigaddset(&wait_for, SIGINT);
  sigaddset(&wait_for, SIGTERM);
  sigaddset(&wait_for, SIGHUP);
  sigprocmask(SIG_BLOCK, &wait_for, NULL);
  int sig = 0;
  sigwait(&wait_for, &sig);
  appimage_mount_stop(server);
  rmdir(dir);
  return 0;
}

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) {
    fprintf(stderr, "%s: cannot find its own file: %s\n", argv[0], strerror(errno));
    return 1;
  }
  self[len] = '\0';

  const char* option = argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0 ? argv[1] : NULL;
  if (option != NULL && strcmp(option, "--appimage-help") == 0) {
    usage(stdout, argv[0]);
    return 0;
  }
  if (option != NULL && strcmp(option, "--appimage-version") == 0) {
    printf("%s\n", APPIMAGE_RUNTIME_VERSION);
    return 0;
  }
  if (option != NULL && strcmp(option, "--appimage-offset") == 0) {
    int fd = open(self, O_RDONLY | O_CLOEXEC);
    uint64_t offset = 0;
    char err[PATH_MAX + 512];
    if (fd < 0) {
      fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], self, strerror(errno));
      return 1;
    }
    int rc = appimage_read_offset(fd, &offset, err, sizeof err);
    close(fd);
    if (rc != 0) {
      fprintf(stderr, "%s: %s\n", self, err);
      return 1;
    }
    printf("%llu\n", (unsigned long long)offset);
    return 0;
  }
  int known = option == NULL || strcmp(option, "--appimage-extract") == 0 ||
              strcmp(option, "--appimage-extract-and-run") == 0 ||
              strcmp(option, "--appimage-mount") == 0;
  if (!known) {
    fprintf(stderr, "%s: unknown option %s\n", argv[0], option);
    usage(stderr, argv[0]);
    return 1;
  }
  if (option != NULL && strcmp(option, "--appimage-extract-and-run") != 0 && argc > 2) {
    fprintf(stderr, "%s: %s takes no arguments\n", argv[0], option);
    return 1;
  }

  appimage_image image;
  char err[PATH_MAX + 512];
  if (appimage_image_open(&image, self, err, sizeof err) != 0) {
    fprintf(stderr, "%s\n", err);
    return 1;
  }
  int rc;
  if (option != NULL && strcmp(option, "--appimage-extract") == 0) {
    rc = extract_here(&image, self);
  } else if (option != NULL && strcmp(option, "--appimage-mount") == 0) {
    rc = mount_and_wait(&image, self);
  } else {
    char** app_argv = argv;
    int force_extract = 0;
    if (option != NULL) {
      /* The option is ours; the program sees only what follows it. */
      app_argv = argv + 1;
      app_argv[0] = argv[0];
      force_extract = 1;
    }
    const char* env = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (env != NULL && strcmp(env, "1") == 0) {
      force_extract = 1;
    }
    int fell_back = 1;
    rc = 0;
    hold_signals(1);
    if (!force_extract) {
      rc = mount_and_run(&image, self, app_argv, &fell_back);
    }
    if (fell_back) {
      rc = extract_and_run(&image, self, app_argv);
    }
  }
  appimage_image_close(&image);
  return rc;
}
