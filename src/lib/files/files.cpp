#include "files/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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

Status write_file(const std::string& path, std::string_view bytes) {
  if (auto s = no_nul(path); !s)
    return s;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(os_error_text(errno));
  FdGuard guard(fd);
  if (auto s = write_all(fd, bytes); !s)
    return s;
  return close_checked(guard);
}

Status replace_file(const std::string& path, std::string_view bytes) {
  if (auto s = no_nul(path); !s)
    return s;
  // A name of this process's own beside the target, so the rename stays on one file system;
  // O_EXCL keeps it from following or taking over anything already there.
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(os_error_text(errno));
  FdGuard guard(fd);
  Status written = write_all(fd, bytes);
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

} // namespace corvane::files
