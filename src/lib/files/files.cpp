#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace corvane::files {

namespace {

// strerror_r comes in two flavours; both give the description in the user's language.
[[maybe_unused]] const char* description(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* description(const char* text, const char*) {
  return text;
}

// Closes a descriptor on the failure paths; the success paths close it themselves to see the
// result.
class FdGuard {
public:
  explicit FdGuard(int fd) noexcept : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int release() noexcept { return std::exchange(fd_, -1); }

private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Writes of more than 2 GiB at once are cut short by the kernel anyway.
    size_t chunk = std::min<size_t>(bytes.size(), size_t{1} << 30);
    ssize_t n = ::write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(os_error_text(errno));
    }
    if (n == 0)
      return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// After EINTR the descriptor is gone all the same, and the data was handed over.
Status close_checked(FdGuard& guard) {
  if (::close(guard.release()) != 0 && errno != EINTR)
    return fail(os_error_text(errno));
  return {};
}

Status no_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return fail("file name contained an unexpected NUL byte");
  return {};
}

} // namespace

std::string os_error_text(int error) {
  char buffer[256] = {};
  const char* text = description(strerror_r(error, buffer, sizeof buffer), buffer);
  std::string out = text ? text : "Unknown error " + std::to_string(error);
  return out + " (os error " + std::to_string(error) + ")";
}

namespace {

// Writes `bytes` to a new file of this process's own in the folder of `path`, brings it to the
// disk and renames it over `path`: a crash or a full disk leaves the old content or the new,
// never a part, and a symbolic link at `path` is replaced, never followed. `mode` is given to
// the new file; without it, the file has 0666 less the umask. `create_error` tells why the new
// file could not be made, when that is what failed.
Status replace_through_temp(const std::string& path, std::string_view bytes,
                            std::optional<mode_t> mode, int& create_error) {
  create_error = 0;
  // A short name, whatever the length of the target's, in the same folder so the rename stays
  // on one file system; O_EXCL keeps it from following or taking over anything already there.
  static std::atomic<unsigned> counter{0};
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string temp = folder + ".corvane-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    create_error = errno;
    return fail(os_error_text(errno));
  }
  FdGuard guard(fd);
  Status written = write_all(fd, bytes);
  if (written && mode && ::fchmod(fd, *mode) != 0)
    written = fail(os_error_text(errno));
  if (written && ::fsync(fd) != 0)
    written = fail(os_error_text(errno));
  if (written)
    written = close_checked(guard);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0)
    written = fail(os_error_text(errno));
  if (!written)
    ::unlink(temp.c_str());
  return written;
}

// Writes into the file at `path` itself, which must not be a symbolic link.
Status write_in_place(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return fail(os_error_text(errno));
  FdGuard guard(fd);
  if (auto s = write_all(fd, bytes); !s)
    return s;
  return close_checked(guard);
}

} // namespace

Status write_file(const std::string& path, std::string_view bytes) {
  if (auto s = no_nul(path); !s)
    return s;
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
    return fail(os_error_text(EISDIR));
  // A device or a pipe is written to, as it cannot be replaced by a file.
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    return write_in_place(path, bytes);
  const bool regular = exists && S_ISREG(existing.st_mode);
  std::optional<mode_t> mode;
  if (regular)
    mode = existing.st_mode & 0777;
  int create_error = 0;
  Status replaced = replace_through_temp(path, bytes, mode, create_error);
  // A folder that takes no new file may still hold a file that may be written: that file
  // itself is written then, never a link in its place.
  if (!replaced && regular &&
      (create_error == EACCES || create_error == EPERM || create_error == EROFS)) {
    return write_in_place(path, bytes);
  }
  return replaced;
}

Status replace_file(const std::string& path, std::string_view bytes) {
  if (auto s = no_nul(path); !s)
    return s;
  int create_error = 0;
  return replace_through_temp(path, bytes, std::nullopt, create_error);
}

} // namespace corvane::files
