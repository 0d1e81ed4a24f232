// glibc gained arc4random_buf in 2.36. The libarchive that the AppImage carries (built on a
// glibc 2.36 system) calls it, and the AppImage build drops that call's symbol version so that
// hosts with glibc 2.35 still load the library: there the name resolves to this definition.
// Hosts with a newer glibc resolve it to glibc's own, which comes first in the lookup order.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void arc4random_buf(void* buffer,
                                                                      std::size_t size) noexcept {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // Like glibc's, this never reports failure: without randomness there is no safe answer.
      std::abort();
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}
