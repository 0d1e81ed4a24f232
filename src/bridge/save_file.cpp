#include "bridge/save_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base64/base64.hpp"
#include "shell/dialogs/dialogs.hpp"

namespace corvane::bridge {

namespace {

// strerror_r comes in two flavours; both give the description in the user's language.
[[maybe_unused]] const char* description(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* description(const char* text, const char*) {
  return text;
}

// Closes a descriptor on the failure paths; the success path closes it itself to see the result.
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

} // namespace

std::string os_error_text(int error) {
  char buffer[256] = {};
  const char* text = description(strerror_r(error, buffer, sizeof buffer), buffer);
  std::string out = text ? text : "Unknown error " + std::to_string(error);
  return out + " (os error " + std::to_string(error) + ")";
}

Status write_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos)
    return fail("file name contained an unexpected NUL byte");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(os_error_text(errno));
  FdGuard guard(fd);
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
  guard.release();
  // A file system that reports a failed write only on close (NFS, full quotas) loses the data;
  // that must not read as success. After EINTR the descriptor is gone all the same.
  if (::close(fd) != 0 && errno != EINTR)
    return fail(os_error_text(errno));
  return {};
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0)
        lower = 0x90;
      if (b == 0xF4)
        upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char lo = k == 0 ? lower : 0x80, hi = k == 0 ? upper : 0xBF;
      if (j >= n || static_cast<unsigned char>(bytes[j]) < lo ||
          static_cast<unsigned char>(bytes[j]) > hi) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(bytes.substr(i, j - i));
    } else {
      // The bytes read so far form one maximal ill-formed sequence; the byte that broke it
      // starts afresh.
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

shell::Task save_file(shell::AppHandle app, std::string name, std::string data,
                      shell::Responder responder) {
  auto bytes = base64::decode(data);
  // The text can be large and the dialog may stay open for long: only the bytes are kept.
  data = std::string();
  if (!bytes) {
    responder.reject(bytes.error().message);
    co_return;
  }
  auto [sender, receiver] = shell::Oneshot<shell::Dialogs::SaveAnswer>::make(app.tasks());
  app.facility<shell::Dialogs>().save_file(std::move(name), std::move(sender));
  std::optional<shell::Dialogs::SaveAnswer> answer = co_await receiver;
  if (!answer) {
    responder.reject("channel closed");
    co_return;
  }
  if (!answer->has_value()) {
    responder.resolve(nullptr);
    co_return;
  }
  auto path = shell::Dialogs::local_path((*answer)->get());
  if (!path) {
    responder.reject(path.error().message);
    co_return;
  }
  std::string written = *path;
  std::string content = std::move(bytes).value();
  auto write = app.tasks().blocking([&written, &content] { return write_file(written, content); });
  Status status = co_await write;
  if (!status) {
    responder.reject(status.error().message);
    co_return;
  }
  responder.resolve(lossy_utf8(written));
}

} // namespace corvane::bridge
