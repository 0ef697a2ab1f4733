#include <malloc.h>

#include "rt/rt.h"

namespace rt {

void map_large_blocks() noexcept {
  // Setting the threshold also stops the C library from raising it on its
  // own: by default every large block freed raises it to that block's size
  // (up to 32 MiB), and from then on blocks that size are carved out of the
  // allocating thread's arena, where they stay when freed. A whole-file
  // buffer or a document's text built on one pool thread, then another, and
  // so on, would keep one copy per thread for good.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK));
}

}  // namespace rt
