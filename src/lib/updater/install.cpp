#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/handle.hpp"
#include "files/files.hpp"

namespace corvane::updater {
namespace {

namespace fs = std::filesystem;
using detail::InstallStep;
using detail::StepHook;

constexpr std::string_view kDirectoryPrefix = ".corvane-update-";
constexpr std::string_view kBackupName = "current_app.AppImage";
constexpr std::string_view kNewName = "new_app.AppImage";
// The target's absolute path, so that a later start can put a backup back that an interrupted
// install left as the only copy of the program.
constexpr std::string_view kTargetName = "target";
constexpr std::size_t kChunk = 1 << 20;

Error os_error(int err) {
  return fail(files::os_error_text(err));
}

class Fd {
public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  int get() const noexcept { return fd_; }
  // Reports the close failure that some file systems deliver only here (NFS, quota).
  int close() noexcept {
    if (fd_ < 0)
      return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

private:
  int fd_;
};

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status step(const StepHook& hook, InstallStep s) {
  return hook ? hook(s) : Status{};
}

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// The system temporary directory, the user's cache directory and the target's own directory.
// The last always exists on the target's file system, so it is the fallback when the others
// are elsewhere (a tmpfs /tmp, a home on another disk).
std::vector<fs::path> temp_candidates(const fs::path& target) {
  std::vector<fs::path> out;
  const char* tmp = std::getenv("TMPDIR");
  out.emplace_back(tmp && *tmp ? fs::path(tmp) : fs::path("/tmp"));
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache && fs::path(cache).is_absolute()) {
    out.emplace_back(cache);
  } else if (auto home = home_directory()) {
    out.push_back(*home / ".cache");
  }
  const fs::path parent = target.parent_path();
  out.push_back(parent.empty() ? fs::path(".") : parent);
  return out;
}

struct LockedDirectory {
  fs::path path;
  Fd lock;
  struct stat info;
};

// A new directory with a unique name, locked for as long as the install uses it: a later start
// removes such directories only when no lock is held on them (see sweep_leftovers).
Result<LockedDirectory> make_unique_directory(const fs::path& parent) {
  for (;;) {
    std::string tmpl = (parent / (std::string(kDirectoryPrefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      return os_error(errno);
    Fd lock(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0)
      return os_error(errno);
    // A sweep that found the directory before this lock removes it while holding its own lock;
    // then this one waits and finds the directory gone, and takes a new one.
    if (::flock(lock.get(), LOCK_EX) != 0)
      return os_error(errno);
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0)
      return os_error(errno);
    if (info.st_nlink == 0)
      continue;
    return LockedDirectory{fs::path(tmpl), std::move(lock), info};
  }
}

void remove_tree(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

// The archive's view of a path's extension: the part after the last "." of the final name,
// where a name that only starts with "." has none.
bool has_appimage_extension(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/')
      path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  return name.substr(dot + 1) == "AppImage";
}

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B &&
         static_cast<unsigned char>(bytes[2]) == 0x08;
}

void free_archive(archive* a) {
  archive_read_free(a);
}
using ArchiveReader = unique_handle<archive, free_archive>;

Error archive_failure(archive* a) {
  if (const int err = archive_errno(a); err > 0 && archive_error_string(a) == nullptr) {
    return os_error(err);
  }
  const char* text = archive_error_string(a);
  return fail(text ? text : "the archive could not be read");
}

// Writes a fresh file in the private directory; its permissions are set once it is complete.
class NewFile {
public:
  explicit NewFile(fs::path path) : path_(std::move(path)) {}

  Status open() {
    fd_ = std::make_unique<Fd>(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_->get() < 0)
      return os_error(errno);
    return {};
  }
  Status write(const char* data, std::size_t size, const StepHook& hook) {
    while (size > 0) {
      const std::size_t n = std::min(size, kChunk);
      if (auto s = write_all(fd_->get(), data, n); !s)
        return s;
      data += n;
      size -= n;
      if (auto s = step(hook, InstallStep::kChunkWritten); !s)
        return s;
    }
    return {};
  }
  // Set-user-ID, set-group-ID and sticky bits are never handed on to a downloaded program.
  Status finish(mode_t mode) {
    if (::fchmod(fd_->get(), mode & 0777) != 0)
      return os_error(errno);
    if (::fsync(fd_->get()) != 0)
      return os_error(errno);
    if (const int err = fd_->close(); err != 0)
      return os_error(err);
    return {};
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
  std::unique_ptr<Fd> fd_;
};

Status write_plain(NewFile& file, std::string_view package, mode_t mode, const StepHook& hook) {
  if (auto s = file.open(); !s)
    return s;
  if (auto s = file.write(package.data(), package.size(), hook); !s)
    return s;
  return file.finish(mode);
}

// Unpacks the first regular-file entry with the extension "AppImage". Entries that cannot be
// read, and links or special files of that name (which would make the program file point
// elsewhere), are skipped. Returns false when there is no such entry.
Result<bool> write_from_archive(NewFile& file, std::string_view package, const StepHook& hook) {
  ArchiveReader reader(archive_read_new());
  if (!reader)
    return os_error(ENOMEM);
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    return false;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL)
      return false;
    if (rc == ARCHIVE_RETRY)
      continue;
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr)
      path = archive_entry_pathname_utf8(entry);
    if (path == nullptr || !has_appimage_extension(path))
      continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }

    if (auto s = file.open(); !s)
      return std::move(s).error();
    std::vector<char> buffer(kChunk);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0)
        break;
      if (n < 0)
        return archive_failure(a);
      if (auto s = file.write(buffer.data(), static_cast<std::size_t>(n), hook); !s) {
        return std::move(s).error();
      }
    }
    if (auto s = file.finish(static_cast<mode_t>(archive_entry_perm(entry))); !s) {
      return std::move(s).error();
    }
    return true;
  }
}

// The private directory is removed with everything in it on every way out, unless it holds
// the only copy of the old program because putting that back failed.
class PrivateDirectory {
public:
  explicit PrivateDirectory(LockedDirectory dir)
      : path_(std::move(dir.path)), lock_(std::move(dir.lock)) {}
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  // The lock is released only after the removal, so no sweep meets a half-removed directory.
  ~PrivateDirectory() {
    if (!keep_)
      remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void keep(bool keep) { keep_ = keep; }

private:
  fs::path path_;
  Fd lock_;
  bool keep_ = false;
};

Status write_target_note(const fs::path& dir, const fs::path& target) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(target, ec);
  if (ec)
    return os_error(ec.value());
  Fd fd(::open((dir / kTargetName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               0600));
  if (fd.get() < 0)
    return os_error(errno);
  const std::string text = absolute.string();
  if (auto s = write_all(fd.get(), text.data(), text.size()); !s)
    return s;
  if (const int err = fd.close(); err != 0)
    return os_error(err);
  return {};
}

// ---- Leftovers of interrupted installs -----------------------------------------------------

// Removes what the directory open as `dir` holds, without following links. The install's
// directories hold files only; deeper trees are removed all the same.
bool remove_contents(int dir, int depth = 0);

bool remove_at(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
    return true;
  if ((errno != EISDIR && errno != EPERM) || depth > 8)
    return false;
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || !remove_contents(fd.get(), depth + 1))
    return false;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// The names in the directory open as `dir`, or nothing when it cannot be read.
std::optional<std::vector<std::string>> entry_names(int dir) {
  const int own = ::dup(dir);
  DIR* d = own < 0 ? nullptr : ::fdopendir(own);
  if (d == nullptr) {
    if (own >= 0)
      ::close(own);
    return std::nullopt;
  }
  // The copy shares the descriptor's position.
  ::rewinddir(d);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..")
      names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

bool remove_contents(int dir, int depth) {
  const auto names = entry_names(dir);
  if (!names)
    return false;
  bool ok = true;
  for (const std::string& n : *names)
    ok = remove_at(dir, n.c_str(), depth) && ok;
  return ok;
}

std::optional<std::string> read_small_file(int dir, const char* name) {
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 65536)
      return std::nullopt;
  }
}

// A leftover directory may hold the only copy of the old program: on a file system without
// hard links the program is moved into it just before the new one takes its place. Puts such a
// backup back and says whether the directory may go.
bool settle_backup(int dir) {
  const char* backup = kBackupName.data();
  struct stat info {};
  if (::fstatat(dir, backup, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  // Another link to the same file (the program itself, in the usual case) keeps it.
  if (info.st_nlink >= 2)
    return true;
  const auto target = read_small_file(dir, kTargetName.data());
  if (!target || target->empty() || target->front() != '/')
    return false;
  struct stat target_info {};
  if (::lstat(target->c_str(), &target_info) == 0)
    return true;
  if (errno != ENOENT)
    return false;
  return ::renameat(dir, backup, AT_FDCWD, target->c_str()) == 0;
}

// Whether the directory open as `dir` is the private directory of an install of `target`: the
// install made it 0700 and wrote the target's path into its note, which only this user can have
// written. Anything else that carries the prefix (another user may rename a folder of this one's
// into it, where the folder allows that) is not the sweep's to remove.
bool is_own_leftover(int dir, const struct stat& info, const std::string& target) {
  if ((info.st_mode & 07777) != 0700)
    return false;
  struct stat note {};
  if (::fstatat(dir, kTargetName.data(), &note, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(note.st_mode) || note.st_uid != ::getuid() || note.st_nlink != 1) {
    return false;
  }
  return read_small_file(dir, kTargetName.data()) == target;
}

// Whether the directory open as `dir` holds nothing.
bool is_empty(int dir) {
  const auto names = entry_names(dir);
  return names && names->empty();
}

void sweep_directory(const fs::path& where, const std::string& target) {
  const int parent = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0)
    return;
  DIR* d = ::fdopendir(parent);
  if (d == nullptr) {
    ::close(parent);
    return;
  }
  struct stat parent_info {};
  if (::fstat(::dirfd(d), &parent_info) != 0) {
    ::closedir(d);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kDirectoryPrefix))
      names.emplace_back(e->d_name);
  }
  for (const std::string& name : names) {
    Fd fd(::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
      continue;
    struct stat info {};
    // Only this user's own directories on this file system (never a mount point), and only
    // those whose install has ended: a running install holds the lock.
    if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::getuid() ||
        info.st_dev != parent_info.st_dev || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(fd.get(), &info) != 0 || info.st_nlink == 0) {
      continue;
    }
    // An install stopped before it wrote its note leaves its directory empty; removing an
    // empty directory loses nothing, whoever named it.
    if (is_own_leftover(fd.get(), info, target)) {
      if (!settle_backup(fd.get()) || !remove_contents(fd.get()))
        continue;
    } else if (!is_empty(fd.get())) {
      continue;
    }
    // The contents went through the descriptor, which stays on the directory that was checked
    // whatever is renamed meanwhile; the name is removed only while it is still that directory,
    // and an rmdir takes nothing but an empty one.
    struct stat now {};
    if (::fstatat(::dirfd(d), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == info.st_dev && now.st_ino == info.st_ino) {
      (void)::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR);
    }
  }
  ::closedir(d);
}

// Hard links are missing on some file systems (FAT on removable media); there the old program
// is moved aside instead, as late as possible.
bool links_unsupported(int err) {
  return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOSYS;
}

struct TargetFacts {
  mode_t mode;  // the program's permission bits
  dev_t device; // the file system of its directory entry
};

Result<TargetFacts> read_target(const fs::path& target) {
  struct stat target_info {};
  if (::stat(target.c_str(), &target_info) != 0)
    return os_error(errno);
  // Moving a directory aside and deleting the private directory afterwards would delete it.
  if (S_ISDIR(target_info.st_mode))
    return os_error(EISDIR);
  // The renames act on the directory entry, which matters when the target is a symbolic link.
  struct stat entry_info {};
  if (::lstat(target.c_str(), &entry_info) != 0)
    return os_error(errno);
  return TargetFacts{static_cast<mode_t>(target_info.st_mode & 07777), entry_info.st_dev};
}

// A new locked directory in the first of the target's candidate places that is on `device`.
Result<LockedDirectory> directory_on(dev_t device, const fs::path& target) {
  for (const fs::path& candidate : temp_candidates(target)) {
    auto made = make_unique_directory(candidate);
    if (!made || made->info.st_dev == device)
      return made;
    ::rmdir(made->path.c_str());
  }
  return fail("temp directory is not on the same mount point as the AppImage");
}

// Makes the backup a second link to the old program. Gives false where the file system has no
// hard links; the old program is then moved to the backup only when the new file is complete.
Result<bool> link_backup(const fs::path& target, const fs::path& backup, const StepHook& hook) {
  if (::link(target.c_str(), backup.c_str()) != 0) {
    const int err = errno;
    if (!links_unsupported(err))
      return os_error(err);
    return false;
  }
  if (auto s = step(hook, InstallStep::kBackupMade); !s)
    return std::move(s).error();
  return true;
}

// Writes the new program: the archive's program when the package is an archive, or else the
// package itself with the old program's permission bits.
Status write_new_file(NewFile& file, std::string_view package, mode_t old_mode,
                      const StepHook& hook) {
  if (!is_gzip(package))
    return write_plain(file, package, old_mode, hook);
  auto found = write_from_archive(file, package, hook);
  if (!found)
    return std::move(found).error();
  if (!*found)
    return fail("binary for the current target not found in the archive");
  return {};
}

// Renames the complete new file over the target. Without a linked backup the old program is
// moved to the backup first, the directory is kept while it holds the only copy, and the old
// program goes back when anything fails before the new one is in place.
Status replace_target(const fs::path& target, const fs::path& new_file, const fs::path& backup,
                      bool linked, PrivateDirectory& dir, const StepHook& hook) {
  if (!linked) {
    if (::rename(target.c_str(), backup.c_str()) != 0)
      return os_error(errno);
    dir.keep(true);
    if (auto s = step(hook, InstallStep::kBackupMade); !s) {
      if (::rename(backup.c_str(), target.c_str()) != 0)
        return os_error(errno);
      dir.keep(false);
      return s;
    }
  }
  if (::rename(new_file.c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (!linked) {
      if (::rename(backup.c_str(), target.c_str()) != 0)
        return os_error(errno);
      dir.keep(false);
    }
    return os_error(err);
  }
  dir.keep(false);
  sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  return {};
}

} // namespace

namespace detail {

Status install_appimage(const fs::path& target, std::string_view package, const StepHook& hook) {
  const auto facts = read_target(target);
  if (!facts)
    return facts.error();
  if (auto s = step(hook, InstallStep::kMetadataRead); !s)
    return s;

  auto made = directory_on(facts->device, target);
  if (!made)
    return std::move(made).error();
  std::optional<PrivateDirectory> dir(std::move(*made));
  if (auto s = step(hook, InstallStep::kDirectoryCreated); !s)
    return s;
  if (::chmod(dir->path().c_str(), 0700) != 0)
    return os_error(errno);
  if (auto s = write_target_note(dir->path(), target); !s)
    return s;
  if (auto s = step(hook, InstallStep::kDirectoryPrivate); !s)
    return s;

  const fs::path backup = dir->path() / kBackupName;
  const auto linked = link_backup(target, backup, hook);
  if (!linked)
    return linked.error();
  NewFile file(dir->path() / kNewName);
  if (auto s = write_new_file(file, package, facts->mode, hook); !s)
    return s;
  if (auto s = step(hook, InstallStep::kNewFileComplete); !s)
    return s;
  if (auto s = replace_target(target, file.path(), backup, *linked, *dir, hook); !s)
    return s;
  if (auto s = step(hook, InstallStep::kReplaced); !s)
    return s;

  dir.reset();
  return step(hook, InstallStep::kCleanedUp);
}

} // namespace detail

Status install_appimage(const fs::path& target, std::string_view package) {
  return detail::install_appimage(target, package, {});
}

void sweep_leftovers(const fs::path& target) {
  // The note holds the path as the install wrote it.
  std::error_code ec;
  const fs::path absolute = fs::absolute(target, ec);
  if (ec)
    return;
  for (const fs::path& where : temp_candidates(target))
    sweep_directory(where, absolute.string());
}

} // namespace corvane::updater
