#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/handle.hpp"
#include "files/files.hpp"

namespace corvane::updater {
namespace {

namespace fs = std::filesystem;
using detail::InstallStep;
using detail::StepHook;

constexpr std::string_view kBackupName = "current_app.AppImage";
constexpr std::string_view kNewName = "new_app.AppImage";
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
  int get() const noexcept { return fd_; }
  // Reports the close failure that some file systems deliver only here (NFS, quota).
  int close() noexcept {
    if (fd_ < 0) return 0;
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
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status step(const StepHook& hook, InstallStep s) { return hook ? hook(s) : Status{}; }

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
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

Result<fs::path> make_unique_directory(const fs::path& parent) {
  std::string tmpl = (parent / ".corvane-update-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return os_error(errno);
  return fs::path(tmpl);
}

void remove_tree(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The archive's view of a path's extension: the part after the last "." of the final name,
// where a name that only starts with "." has none.
bool has_appimage_extension(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "AppImage";
}

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B && static_cast<unsigned char>(bytes[2]) == 0x08;
}

void free_archive(archive* a) { archive_read_free(a); }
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
    if (fd_->get() < 0) return os_error(errno);
    return {};
  }
  Status write(const char* data, std::size_t size, const StepHook& hook) {
    while (size > 0) {
      const std::size_t n = std::min(size, kChunk);
      if (auto s = write_all(fd_->get(), data, n); !s) return s;
      data += n;
      size -= n;
      if (auto s = step(hook, InstallStep::kChunkWritten); !s) return s;
    }
    return {};
  }
  // Set-user-ID, set-group-ID and sticky bits are never handed on to a downloaded program.
  Status finish(mode_t mode) {
    if (::fchmod(fd_->get(), mode & 0777) != 0) return os_error(errno);
    if (::fsync(fd_->get()) != 0) return os_error(errno);
    if (const int err = fd_->close(); err != 0) return os_error(err);
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::unique_ptr<Fd> fd_;
};

Status write_plain(NewFile& file, std::string_view package, mode_t mode, const StepHook& hook) {
  if (auto s = file.open(); !s) return s;
  if (auto s = file.write(package.data(), package.size(), hook); !s) return s;
  return file.finish(mode);
}

// Unpacks the first regular-file entry with the extension "AppImage". Entries that cannot be
// read, and links or special files of that name (which would make the program file point
// elsewhere), are skipped. Returns false when there is no such entry.
Result<bool> write_from_archive(NewFile& file, std::string_view package, const StepHook& hook) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return os_error(ENOMEM);
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    return false;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL) return false;
    if (rc == ARCHIVE_RETRY) continue;
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr) path = archive_entry_pathname_utf8(entry);
    if (path == nullptr || !has_appimage_extension(path)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }

    if (auto s = file.open(); !s) return std::move(s).error();
    std::vector<char> buffer(kChunk);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) return archive_failure(a);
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
  explicit PrivateDirectory(fs::path path) : path_(std::move(path)) {}
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory() {
    if (!keep_) remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void keep(bool keep) { keep_ = keep; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// Hard links are missing on some file systems (FAT on removable media); there the old program
// is moved aside instead, as late as possible.
bool links_unsupported(int err) {
  return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace

namespace detail {

Status install_appimage(const fs::path& target, std::string_view package, const StepHook& hook) {
  struct stat target_info{};
  if (::stat(target.c_str(), &target_info) != 0) return os_error(errno);
  // Moving a directory aside and deleting the private directory afterwards would delete it.
  if (S_ISDIR(target_info.st_mode)) return os_error(EISDIR);
  // The renames act on the directory entry, which matters when the target is a symbolic link.
  struct stat entry_info{};
  if (::lstat(target.c_str(), &entry_info) != 0) return os_error(errno);
  if (auto s = step(hook, InstallStep::kMetadataRead); !s) return s;

  std::optional<PrivateDirectory> dir;
  for (const fs::path& candidate : temp_candidates(target)) {
    auto made = make_unique_directory(candidate);
    if (!made) return std::move(made).error();
    struct stat dir_info{};
    if (::stat(made->c_str(), &dir_info) == 0 && dir_info.st_dev == entry_info.st_dev) {
      dir.emplace(std::move(*made));
      break;
    }
    ::rmdir(made->c_str());
  }
  if (!dir) return fail("temp directory is not on the same mount point as the AppImage");

  if (auto s = step(hook, InstallStep::kDirectoryCreated); !s) return s;
  if (::chmod(dir->path().c_str(), 0700) != 0) return os_error(errno);
  if (auto s = step(hook, InstallStep::kDirectoryPrivate); !s) return s;

  const mode_t old_mode = target_info.st_mode & 07777;
  const fs::path backup = dir->path() / kBackupName;
  bool linked = true;
  if (::link(target.c_str(), backup.c_str()) != 0) {
    const int err = errno;
    if (!links_unsupported(err)) return os_error(err);
    linked = false;
  } else if (auto s = step(hook, InstallStep::kBackupMade); !s) {
    return s;
  }

  NewFile file(dir->path() / kNewName);
  if (is_gzip(package)) {
    auto found = write_from_archive(file, package, hook);
    if (!found) return std::move(found).error();
    if (!*found) return fail("binary for the current target not found in the archive");
  } else if (auto s = write_plain(file, package, old_mode, hook); !s) {
    return s;
  }
  if (auto s = step(hook, InstallStep::kNewFileComplete); !s) return s;

  if (!linked) {
    if (::rename(target.c_str(), backup.c_str()) != 0) return os_error(errno);
    dir->keep(true);
    if (auto s = step(hook, InstallStep::kBackupMade); !s) {
      if (::rename(backup.c_str(), target.c_str()) != 0) return os_error(errno);
      dir->keep(false);
      return s;
    }
  }

  if (::rename(file.path().c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (!linked) {
      if (::rename(backup.c_str(), target.c_str()) != 0) return os_error(errno);
      dir->keep(false);
    }
    return os_error(err);
  }
  dir->keep(false);
  sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  if (auto s = step(hook, InstallStep::kReplaced); !s) return s;

  dir.reset();
  return step(hook, InstallStep::kCleanedUp);
}

}  // namespace detail

Status install_appimage(const fs::path& target, std::string_view package) {
  return detail::install_appimage(target, package, {});
}

}  // namespace corvane::updater
