/*
 * Runs the AppImage installer and the sweep of its leftovers on real files, and checks that the
 * target is a whole program, old or new, wherever an install stops. The fixture builds a private
 * folder with a target program and points TMPDIR and XDG_CACHE_HOME into it, so the tests can see
 * which helper directories remain. The detail version of install_appimage takes a hook that is
 * told of each InstallStep; through it a test records the order, returns a failure, ends the
 * process or pauses it. Kills, file-size limits and changes of user happen in forked children, out
 * of reach of the test process.
 */
#include "cpp/test_files.hpp"
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using corvane::Status;
using corvane::updater::install_appimage;
using corvane::updater::sweep_leftovers;
using corvane::updater::detail::InstallStep;

// A file that can't be opened reads as an empty string, so a missing target shows up as a failed
// comparison with the expected bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  {
    // The inner block closes the stream, and so flushes it, before the mode is set. chmod isn't
    // subject to the umask, so the file ends up with exactly the bits given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at the name itself and doesn't follow a link. The mask 07777 keeps the
  // set-user-ID, set-group-ID and sticky bits, which the tests compare too.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The seed makes contents differ soon after the start. With seeds 1 and 2, byte 2 comes from
  // 15839 >> 3 = 1979 and 15840 >> 3 = 1980, so mixing old and new parts is noticed.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7919 + seed) >> 3);
  return bytes;
}

// Turning a Status into text lets one EXPECT_EQ cover success and failure, and print the reason
// when they differ.
std::string message(const Status& s) {
  return s.ok() ? "ok" : s.error().message;
}

// Tar entries for test archives.
struct Entry {
  enum Kind { kFile, kSymlink, kHardlink, kDirectory } kind;
  std::string path;
  std::string content; // file bytes, or the link target
  mode_t perm = 0644;
};

// Builds the archive in memory: libarchive hands its compressed output to `append`, which adds it
// to `out`.
std::string make_tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive takes a plain C callback, so the lambda captures nothing and gets the string as its
  // data pointer. It returns the number of bytes taken; a smaller number would mean a partial
  // write.
  auto append = [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(a, &out, nullptr, append, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.perm);
    switch (e.kind) {
    case Entry::kFile:
      archive_entry_set_filetype(entry, AE_IFREG);
      // A tar header carries the size, so it has to be known before the header is written; the
      // content follows afterwards.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
      break;
    case Entry::kSymlink:
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
      break;
    case Entry::kHardlink:
      // A hard link in a tar file is a regular entry that names another one and has no content of
      // its own, so it tests more than the entry's file type.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.content.c_str());
      break;
    case Entry::kDirectory:
      archive_entry_set_filetype(entry, AE_IFDIR);
      break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::kFile)
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar data and the gzip trailer, so `out` is complete only from
  // here on.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every test gets its own folder with the target, the temporary directory and the cache
// directory, all on one file system unless a test mounts another.
class Install : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"app", "tmp", "cache"})
      fs::create_directory(root_ / d);
    // The old values are kept for TearDown, since the environment outlives this test and is shared
    // with the next ones.
    saved_tmpdir_ = getenv_or_empty("TMPDIR");
    saved_cache_ = getenv_or_empty("XDG_CACHE_HOME");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    target_ = root_ / "app" / "Corvane.AppImage";
    write_file(target_, old_, 0755);
  }
  void TearDown() override {
    // Mounts are undone in reverse because a later one can depend on an earlier one, and before
    // remove_all, which can't delete a folder that is still a mount point.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
    restore_env("TMPDIR", saved_tmpdir_);
    restore_env("XDG_CACHE_HOME", saved_cache_);
    fs::remove_all(root_);
  }

  // An unset variable gives no value and an empty one gives an empty string. restore_env relies on
  // this to unset the first and set the second.
  static std::optional<std::string> getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }

  // Mounts a small tmpfs; tests that need one skip where mounting is not allowed.
  bool mount_tmpfs(const fs::path& where, const char* size) {
    fs::create_directories(where);
    const std::string options = std::string("size=") + size;
    // A refused mount returns false and isn't recorded, so TearDown unmounts only what was really
    // mounted.
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return false;
    mounts_.push_back(where);
    return true;
  }

  // Names of entries left in a directory (the private directories must all be gone).
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename());
    return names;
  }
  void expect_no_private_directories() {
    EXPECT_TRUE(leftovers(root_ / "tmp").empty());
    EXPECT_TRUE(leftovers(root_ / "cache").empty());
    // The program must be alone in its folder, so this also catches a private directory or a
    // temporary file made next to it. The name is fixed, and tests that move target_ keep it.
    EXPECT_EQ(leftovers(target_.parent_path()), std::vector<std::string>{"Corvane.AppImage"});
  }

  fs::path root_;
  fs::path target_;
  std::vector<fs::path> mounts_;
  std::optional<std::string> saved_tmpdir_, saved_cache_;
  // The old program has 307200 bytes, small enough for the 1 MiB file system used below.
  const std::string old_ = pattern(300 * 1024, 1);
  // 2621440 + 123 = 2621563 bytes: too many for that file system, and not a round multiple, so the
  // last part written is a short one.
  const std::string new_ = pattern((5 << 19) + 123, 2); // larger than one write part
};

TEST_F(Install, PlainPackageKeepsTheOldPermissionBits) {
  struct Case {
    mode_t old_mode;
    mode_t new_mode;
  };
  // The plain permission bits carry over and the special ones don't: 04755 loses set-user-ID and
  // becomes 0755, and 03775 loses set-group-ID and the sticky bit and becomes 0775.
  const Case cases[] = {{0755, 0755}, {0700, 0700}, {0644, 0644}, {04755, 0755}, {03775, 0775}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_mode);
    write_file(target_, old_, c.old_mode);
    // The running program keeps its file: an open descriptor still reads the old bytes.
    std::ifstream running(target_, std::ios::binary);
    ASSERT_EQ(message(install_appimage(target_, new_)), "ok");
    EXPECT_EQ(read_file(target_), new_);
    EXPECT_EQ(mode_of(target_), c.new_mode);
    // This read happens after the install. It still gives the old bytes because the new program
    // arrives as a new file under the same name; writing into the old file would change a program
    // while it runs.
    std::stringstream still_old;
    still_old << running.rdbuf();
    EXPECT_EQ(still_old.str(), old_);
    expect_no_private_directories();
  }
}

TEST_F(Install, EmptyPlainPackageBecomesAnEmptyProgram) {
  // No bytes means no archive header either, so the empty package is taken as the program itself
  // and gets the old mode.
  ASSERT_EQ(message(install_appimage(target_, "")), "ok");
  EXPECT_EQ(read_file(target_), "");
  EXPECT_EQ(mode_of(target_), 0755);
}

TEST_F(Install, ArchiveUnpacksTheFirstRegularAppImageEntry) {
  // An entry counts if it is a regular file whose name has something before a final ".AppImage",
  // in exactly that case. The entries before the right one each break one of these rules, and the
  // one after it shows that the first match wins.
  const std::string package = make_tar_gz({
      {Entry::kFile, "README", "not this"},
      {Entry::kDirectory, "dir.AppImage/", ""},
      {Entry::kFile, "AppImage", "no extension"},
      {Entry::kFile, "bin/.AppImage", "hidden name without extension"},
      {Entry::kFile, "bin/Corvane.appimage", "wrong case"},
      {Entry::kSymlink, "bin/link.AppImage", "/etc/passwd"},
      {Entry::kHardlink, "bin/hard.AppImage", "README"},
      {Entry::kFile, "bin/Corvane_1.2.3_amd64.AppImage", new_, 06711},
      {Entry::kFile, "bin/second.AppImage", "later entry", 0755},
  });
  ASSERT_EQ(message(install_appimage(target_, package)), "ok");
  // symlink_status doesn't follow links, so this fails if the target itself had become a link to a
  // good file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
  EXPECT_EQ(read_file(target_), new_);
  // The entry's own bits, without set-user-ID and set-group-ID.
  EXPECT_EQ(mode_of(target_), 0711);
  expect_no_private_directories();
}

TEST_F(Install, ArchiveFailuresRestoreTheOldProgram) {
  std::string truncated = make_tar_gz({{Entry::kFile, "x.AppImage", new_, 0755}});
  // Half of the compressed bytes are missing, so unpacking breaks off inside the package and not
  // for want of an entry.
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    std::string package;
    std::string message;
  };
  const Case cases[] = {
      {"no AppImage entry",
       make_tar_gz({{Entry::kFile, "README", "x"}, {Entry::kSymlink, "a.AppImage", "README"}}),
       "binary for the current target not found in the archive"},
      {"empty archive", make_tar_gz({}), "binary for the current target not found in the archive"},
      {"gzip magic then garbage", std::string("\x1f\x8b\x08garbage", 10),
       "binary for the current target not found in the archive"},
      {"entry cut short", truncated, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = install_appimage(target_, c.package);
    ASSERT_FALSE(result.ok());
    // The empty text marks a case whose wording isn't compared; the checks on the old program and
    // the directories still apply to it.
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(read_file(target_), old_);
    EXPECT_EQ(mode_of(target_), 0755);
    expect_no_private_directories();
  }
}

TEST_F(Install, OperatingSystemFailuresCarryTheErrorNumber) {
  EXPECT_EQ(message(install_appimage(root_ / "app" / "missing.AppImage", new_)),
            "No such file or directory (os error 2)");
  // Here the target is an existing folder, so the error is about its kind and not about a missing
  // name.
  EXPECT_EQ(message(install_appimage(root_ / "app", new_)), "Is a directory (os error 21)");
  ::setenv("TMPDIR", (root_ / "does-not-exist").c_str(), 1);
  // A TMPDIR that doesn't exist ends the install. The usable cache directory isn't tried in its
  // place, and the program stays as it was.
  EXPECT_EQ(message(install_appimage(target_, new_)), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(target_), old_);
}

TEST_F(Install, WriteFailureLeavesTheOldProgram) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it holds for the whole process. The child leaves through
  // _exit, which skips TearDown, so the files are still there for the parent to check.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit of 1 MiB lies below the 2621563 bytes of new_, so a write is bound to cross it.
    // With the signal ignored, the write returns EFBIG, error 27, and the process isn't ended.
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string m = message(install_appimage(target_, new_));
    ::_exit(m == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(target_), old_);
  EXPECT_EQ(mode_of(target_), 0755);
  expect_no_private_directories();
}

TEST_F(Install, FullFileSystemLeavesTheOldProgram) {
  if (!mount_tmpfs(root_ / "small", "1m"))
    GTEST_SKIP() << "cannot mount a tmpfs here";
  target_ = root_ / "small" / "Corvane.AppImage";
  write_file(target_, old_, 0755);
  // Both ways of writing the program are tried: copying a plain package and unpacking an archive.
  // Each has to report the full disk and take its partial file away.
  for (const std::string& package :
       {new_, make_tar_gz({{Entry::kFile, "Corvane.AppImage", new_, 0755}})}) {
    EXPECT_EQ(message(install_appimage(target_, package)), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(target_), old_);
    expect_no_private_directories();
  }
}

TEST_F(Install, BackupGoesNextToAnAppImageOnAnotherFileSystem) {
  if (!mount_tmpfs(root_ / "usb", "16m"))
    GTEST_SKIP() << "cannot mount a tmpfs here";
  target_ = root_ / "usb" / "Corvane.AppImage";
  write_file(target_, old_, 0755);
  std::vector<std::string> seen;
  // The hook is called after a step and passes an empty Status to let the install go on. It looks
  // only at the moment when the backup exists, since nothing of it is left at the end.
  auto hook = [&](InstallStep s) -> Status {
    if (s != InstallStep::kBackupMade)
      return {};
    // A rename or hard link can't cross file systems, so neither the temporary nor the cache
    // directory can serve as the place for this backup.
    EXPECT_TRUE(leftovers(root_ / "tmp").empty());
    EXPECT_TRUE(leftovers(root_ / "cache").empty());
    for (const auto& e : fs::directory_iterator(target_.parent_path())) {
      if (e.is_directory()) {
        seen.push_back(e.path().filename());
        // Mode 0700 keeps other users out of the directory while it holds the whole old program.
        EXPECT_EQ(mode_of(e.path()), 0700);
        EXPECT_EQ(read_file(e.path() / "current_app.AppImage"), old_);
      }
    }
    return {};
  };
  ASSERT_EQ(message(corvane::updater::detail::install_appimage(target_, new_, hook)), "ok");
  // Exactly one directory must have been seen. An empty list would mean that the hook checked
  // nothing.
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_TRUE(seen[0].starts_with(".corvane-update-"));
  EXPECT_EQ(read_file(target_), new_);
  expect_no_private_directories();
}

TEST_F(Install, NoDirectoryOnTheTargetsFileSystem) {
  // A file bind-mounted onto the target sits on a device that no directory shares.
  if (!mount_tmpfs(root_ / "elsewhere", "4m"))
    GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(root_ / "elsewhere" / "file", old_, 0755);
  if (::mount((root_ / "elsewhere" / "file").c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  // The target is recorded after the tmpfs that holds the mounted file, so TearDown releases the
  // bind mount first.
  mounts_.push_back(target_);
  EXPECT_EQ(message(install_appimage(target_, new_)),
            "temp directory is not on the same mount point as the AppImage");
  EXPECT_EQ(read_file(target_), old_);
  expect_no_private_directories();
}

// Runs `body` in a child process as the unprivileged user "nobody" (root passes every
// permission check) and returns what it returned.
std::string as_nobody(const std::function<std::string()>& body) {
  // The answer comes back through a pipe because body runs in another process; what it changes in
  // captured variables stays there. A child that leaves through _exit inside body sends nothing,
  // and the result is then an empty string.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0)
    return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0)
    return "fork failed";
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group is changed while the process is still root, because after setuid it would lack the
    // right to do so.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    const std::string m = body();
    (void)!::write(pipe_fds[1], m.data(), m.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string m;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    m.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return m;
}

void open_up(const fs::path& root) {
  // mkdtemp creates the root with mode 0700, so nobody couldn't even pass through it. The empty
  // name stands for the root itself.
  for (const char* d : {"", "tmp", "cache", "app"})
    fs::permissions(root / d, fs::perms::all);
}

TEST_F(Install, ReadOnlyFolderFailsWithoutChangingTheProgram) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  open_up(root_);
  // With mode 0755 and root as owner, nobody can read the program but can't create or rename
  // anything beside it.
  fs::permissions(root_ / "app", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  EXPECT_EQ(as_nobody([&] { return message(install_appimage(target_, new_)); }),
            "Permission denied (os error 13)");
  EXPECT_EQ(read_file(target_), old_);
  expect_no_private_directories();
}

// Where no hard link to the old program can be made (file systems without them, or another
// user's file under the kernel's hard-link protection), the old program is moved aside just
// before the new one takes its place. Stopped at any step, either the target is whole or the
// private directory holds the whole old program.
TEST_F(Install, WithoutHardLinksTheOldProgramIsMovedAsideLast) {
  // With this protection on, a user may link to another user's file only with read and write
  // access to it. The target is root's with mode 0755, so linking by nobody fails and the fallback
  // is used.
  if (read_file("/proc/sys/fs/protected_hardlinks") != "1\n") {
    GTEST_SKIP() << "needs the kernel's hard-link protection";
  }
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to switch to an unprivileged user";
  open_up(root_);
  auto fresh_root_owned_target = [&] {
    // write_file truncates an existing file and keeps its owner. After an install by nobody the
    // target is nobody's file, which could be linked again, so it is removed first and created
    // anew by root.
    fs::remove(target_);
    write_file(target_, old_, 0755);
  };
  fresh_root_owned_target();
  std::vector<InstallStep> steps;
  // The order is collected in a string inside the child and returned with the message. Step 4
  // repeats because new_ is written in several parts, and 3 comes after 5 because the old program
  // is moved away only when the new one is ready.
  EXPECT_EQ(as_nobody([&] {
              std::string order;
              auto s =
                  corvane::updater::detail::install_appimage(target_, new_, [&](InstallStep st) {
                    order += std::to_string(static_cast<int>(st)) + ",";
                    return Status{};
                  });
              return message(s) + " " + order;
            }),
            "ok 0,1,2,4,4,4,5,3,6,7,");
  EXPECT_EQ(read_file(target_), new_);
  EXPECT_EQ(mode_of(target_), 0755);
  expect_no_private_directories();

  // The run above makes ten hook calls, so the values 0 to 9 stop it at each of them in turn.
  for (std::size_t stop = 0; stop < 10; ++stop) {
    SCOPED_TRACE(stop);
    fresh_root_owned_target();
    as_nobody([&] {
      std::size_t calls = 0;
      (void)corvane::updater::detail::install_appimage(target_, new_, [&](InstallStep) {
        // The count is compared before it is raised, so a stop of 0 ends the process at the very
        // first call.
        if (calls++ == stop)
          ::_exit(0);
        return Status{};
      });
      return std::string();
    });
    // Between moving the old program away and putting the new one in place, the target's name
    // doesn't exist. That is allowed here only if a whole backup can be found.
    if (fs::exists(fs::symlink_status(target_))) {
      const std::string now = read_file(target_);
      EXPECT_TRUE(now == old_ || now == new_);
    } else {
      int backups = 0;
      for (const fs::path& dir : {root_ / "tmp", root_ / "cache", target_.parent_path()}) {
        for (const auto& e : fs::directory_iterator(dir)) {
          if (e.is_directory() && fs::exists(e.path() / "current_app.AppImage")) {
            EXPECT_EQ(read_file(e.path() / "current_app.AppImage"), old_);
            ++backups;
          }
        }
      }
      // One complete copy has to exist, and only one, so that the sweep has no doubt about what to
      // put back.
      EXPECT_EQ(backups, 1);
    }
    // The next start puts a backup that is the only copy back, and removes the rest.
    as_nobody([&] {
      // The sweep runs as nobody, the user who made the directories, since it leaves those of
      // other users alone.
      sweep_leftovers(target_);
      return std::string();
    });
    const std::string swept = read_file(target_);
    EXPECT_TRUE(swept == old_ || swept == new_);
    expect_no_private_directories();

    fresh_root_owned_target();
    // The same stops are now failures and not exits, so the install gets the chance to undo its
    // own work before it returns.
    const std::string m = as_nobody([&] {
      std::size_t calls = 0;
      return message(corvane::updater::detail::install_appimage(target_, new_, [&](InstallStep) {
        return calls++ == stop ? Status{corvane::fail("stopped")} : Status{};
      }));
    });
    EXPECT_EQ(m, "stopped");
    const std::string now = read_file(target_);
    // Calls 0 to 7 come before the replacement, the last of them being step 3, which moves the old
    // program aside; failing there has to bring it back. From call 8 on the new program is in
    // place and stays.
    EXPECT_EQ(now, stop < 8 ? old_ : new_);
    expect_no_private_directories();
  }
}

// Stops the install at every step, once by ending the process there (as a crash or power loss
// would) and once by failing the step, and checks that the target is then the whole old or
// the whole new program.
TEST_F(Install, InterruptedAtEveryStepTheTargetIsWholeOldOrWholeNew) {
  // The entry's mode 0700 differs from the old program's 0755, so the mode alone tells which
  // program is there.
  const std::string archive = make_tar_gz({{Entry::kFile, "Corvane.AppImage", new_, 0700}});
  struct Case {
    const char* name;
    std::string package;
    mode_t new_mode;
  };
  for (const Case& c : {Case{"plain", new_, 0755}, Case{"archive", archive, 0700}}) {
    SCOPED_TRACE(c.name);
    const std::string& package = c.package;
    std::vector<InstallStep> steps;
    write_file(target_, old_, 0755);
    // This undisturbed run records the steps, and the loop below stops at every one of them. A
    // step added to the installer is therefore covered without a change here.
    ASSERT_TRUE(corvane::updater::detail::install_appimage(target_, package, [&](InstallStep s) {
                  steps.push_back(s);
                  return Status{};
                }).ok());
    ASSERT_GE(steps.size(), 9U);
    EXPECT_EQ(steps.front(), InstallStep::kMetadataRead);
    EXPECT_EQ(steps.back(), InstallStep::kCleanedUp);

    // `stop` is an index into steps. The new program is expected exactly when kReplaced is among
    // steps 0 to stop, with the stopped step itself included, since the hook is called after its
    // work is done.
    auto check_whole = [&](std::size_t stop) {
      const std::string now = read_file(target_);
      // A failed ASSERT leaves only this lambda and not the test, so the loop goes on with the
      // next check.
      ASSERT_TRUE(now == old_ || now == new_) << "stopped after step " << stop;
      EXPECT_EQ(mode_of(target_), now == old_ ? 0755 : c.new_mode);
      // Until the rename the target must still be the old program.
      const bool replaced =
          std::find(steps.begin(), steps.begin() + static_cast<long>(stop) + 1,
                    InstallStep::kReplaced) != steps.begin() + static_cast<long>(stop) + 1;
      EXPECT_EQ(now == new_, replaced) << "stopped after step " << stop;
    };

    for (std::size_t stop = 0; stop < steps.size(); ++stop) {
      write_file(target_, old_, 0755);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::size_t calls = 0;
        (void)corvane::updater::detail::install_appimage(target_, package, [&](InstallStep) {
          // SIGKILL can't be caught, so no destructor or cleanup code runs, as in a crash.
          if (calls++ == stop)
            ::kill(::getpid(), SIGKILL);
          return Status{};
        });
        ::_exit(3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child that ended with code 3 got through the install without reaching this step, so the
      // kill was never tested.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "stop " << stop;
      check_whole(stop);
      // A kill leaves the private directory behind (it never holds the only copy here); the
      // next start removes it and leaves the program as it found it.
      const bool left =
          !leftovers(root_ / "tmp").empty() || leftovers(target_.parent_path()).size() > 1;
      // A directory is expected after every step but two: at kMetadataRead none has been made yet,
      // and at kCleanedUp it is already gone.
      EXPECT_EQ(left,
                steps[stop] != InstallStep::kMetadataRead && steps[stop] != InstallStep::kCleanedUp)
          << "stop " << stop;
      sweep_leftovers(target_);
      check_whole(stop);
      expect_no_private_directories();

      write_file(target_, old_, 0755);
      std::size_t calls = 0;
      auto result = corvane::updater::detail::install_appimage(target_, package, [&](InstallStep) {
        // A failure after the replacement is still returned as "stopped", although the new program
        // stays. An error from the hook therefore doesn't prove that the target is unchanged.
        return calls++ == stop ? Status{corvane::fail("stopped")} : Status{};
      });
      EXPECT_EQ(message(result), "stopped");
      check_whole(stop);
      expect_no_private_directories();
    }
  }
}

// The sweep removes leftovers of ended installs only: never a directory that a running
// install holds, another user's, a link, or anything without the install's prefix.
TEST_F(Install, SweepLeavesDirectoriesInUseAndOthersAlone) {
  const fs::path tmp = root_ / "tmp";
  // An ended install's directory, as a kill leaves it, and one that a kill left before the
  // install wrote anything into it.
  fs::create_directory(tmp / ".corvane-update-ended");
  fs::permissions(tmp / ".corvane-update-ended", fs::perms::owner_all);
  // The file `target` is the install's note of which program it belongs to. It matches the path
  // given to the sweep, so this directory is expected to go.
  write_file(tmp / ".corvane-update-ended" / "target", target_.string(), 0600);
  write_file(tmp / ".corvane-update-ended" / "new_app.AppImage", "partial", 0600);
  fs::create_directory(tmp / ".corvane-update-empty");
  // Without the install's note, or with one for another program file.
  for (const auto& [name, note] : std::vector<std::pair<std::string, std::string>>{
           {".corvane-update-bare", ""}, {".corvane-update-elsewhere", "/x"}}) {
    // Both directories have the right prefix and mode but lack a note that names this target, so
    // they have to survive with their content.
    fs::create_directory(tmp / name);
    fs::permissions(tmp / name, fs::perms::owner_all);
    if (!note.empty())
      write_file(tmp / name / "target", note, 0600);
    write_file(tmp / name / "keep", "keep", 0600);
  }
  // Not ours to remove.
  fs::create_directory(tmp / ".corvane-appimage-run");
  fs::create_directory(tmp / "elsewhere");
  write_file(tmp / "elsewhere" / "keep", "keep", 0600);
  // The link has the prefix but leads to a folder that doesn't. Neither the link nor what lies
  // behind it may be touched.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / ".corvane-update-link");
  fs::create_directory(tmp / ".corvane-update-other");
  ASSERT_EQ(::chown((tmp / ".corvane-update-other").c_str(), 65534, 65534), 0);

  // An install that is running: stopped in the middle of writing until the sweep is done.
  int to_child[2], to_parent[2];
  // The two pipes keep the processes in step: the child reports through to_parent that it is in
  // the middle of writing, then waits on to_child until it is released.
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool waited = false;
    auto s = corvane::updater::detail::install_appimage(target_, new_, [&](InstallStep st) {
      // The flag limits the pause to the first part. new_ has several, and a second wait would
      // block for good, since the parent sends just one byte.
      if (st == InstallStep::kChunkWritten && !waited) {
        waited = true;
        char c = 0;
        (void)!::write(to_parent[1], "w", 1);
        (void)!::read(to_child[0], &c, 1);
      }
      return Status{};
    });
    ::_exit(s.ok() ? 0 : 1);
  }
  char c = 0;
  // This read blocks until the child has written its first part, so the sweep certainly meets a
  // running install.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  std::vector<std::string> in_use;
  for (const auto& name : leftovers(tmp)) {
    // The running install's directory has an unpredictable name. It is recognised by the new
    // program inside it and told apart from the ended one made above.
    if (name.starts_with(".corvane-update-") && fs::exists(tmp / name / "new_app.AppImage") &&
        name != ".corvane-update-ended") {
      in_use.push_back(name);
    }
  }
  ASSERT_EQ(in_use.size(), 1U);

  sweep_leftovers(target_);
  std::vector<std::string> after = leftovers(tmp);
  // Directory entries come in no fixed order, so both lists are sorted before they are compared.
  std::sort(after.begin(), after.end());
  // Missing from this list, and so removed, are the ended directory with the matching note and the
  // empty one.
  std::vector<std::string> expected = {".corvane-appimage-run",
                                       ".corvane-update-bare",
                                       ".corvane-update-elsewhere",
                                       ".corvane-update-link",
                                       ".corvane-update-other",
                                       in_use[0],
                                       "elsewhere"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(read_file(tmp / "elsewhere" / "keep"), "keep");

  // The byte releases the child. Its install has to finish normally after the sweep, put the new
  // program in place and remove its own directory.
  ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(target_), new_);
  EXPECT_FALSE(fs::exists(tmp / in_use[0]));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
    ::close(fd);
}

// In a shared folder without the sticky bit another user may rename any folder of this user's;
// one renamed into the install's pattern, even one that looks like an install's (0700, files
// inside), is still not swept.
TEST_F(Install, SweepLeavesAFolderThatAnotherUserRenamedIntoThePattern) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  if (corvane::test::run_quiet("command -v runuser") != 0)
    GTEST_SKIP() << "runuser is not installed";
  open_up(root_);
  const fs::path shared = target_.parent_path();
  // Without the sticky bit, anyone who may write to the folder can rename what is in it, whoever
  // owns it. This is what lets nobody rename root's folder below.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0); // no sticky bit
  const fs::path mine = shared / "projetos";
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms::owner_all);
  write_file(mine / "relatorio.odt", "o trabalho de um ano", 0600);
  // The file name is one the installer uses itself, so the folder resembles a leftover in name,
  // owner, mode and content. It has no `target` note, though.
  write_file(mine / "new_app.AppImage", "parece um", 0600);
  const fs::path renamed = shared / ".corvane-update-x1y2z3";
  ASSERT_EQ(
      corvane::test::run_quiet("runuser -u nobody -- mv " + mine.string() + " " + renamed.string()),
      0);
  // Makes sure that the rename took place; otherwise the sweep would have nothing to refuse and
  // the test would pass without showing anything.
  ASSERT_TRUE(fs::exists(renamed / "relatorio.odt"));

  sweep_leftovers(target_);
  EXPECT_EQ(read_file(renamed / "relatorio.odt"), "o trabalho de um ano");
  EXPECT_EQ(read_file(renamed / "new_app.AppImage"), "parece um");
}

} // namespace
