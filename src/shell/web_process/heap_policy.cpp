#include "shell/web_process/heap_policy.hpp"

#include <malloc.h>

namespace corvane::shell::web_process {

void map_large_blocks_apart() {
  // While it paints its first frames, the engine allocates and frees a few blocks of close to a
  // megabyte each. glibc gives each one a mapping of its own, but once the first is freed it
  // raises that threshold to the block's size, and the next ones come from the heap, where a
  // smaller allocation made after them keeps their pages with the process (3 MiB of the web
  // process in about half of the starts, with the classic scrollbars the program uses without a
  // GPU). Setting the threshold, to glibc's own default, keeps it there: blocks of 128 KiB and
  // more are always mapped apart and given back when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

} // namespace corvane::shell::web_process
