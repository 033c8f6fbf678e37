#include "http/memory_return.hpp"

#include <malloc.h>

#include <cstdlib>

namespace velmora::http {
namespace {

// glibc shrinks a thread's heap only from free(), after a freed block of at
// least 64 KiB (its FASTBIN_CONSOLIDATION_THRESHOLD), merged with its free
// neighbours or not. A block this size is well past it, and still comes
// from the heap, not from a mapping of its own (OWN_MAPPING_FROM).
constexpr std::size_t SHRINKS_THE_HEAP = 256 * 1024;

// Blocks from this size on are mappings of their own, given back when
// freed: a large file read whole, never a request's usual blocks. Left to
// itself glibc raises it to the largest mapped block freed so far, and the
// free end a heap keeps to twice that, below which return_free_memory
// would shrink nothing.
constexpr int OWN_MAPPING_FROM = 1 << 20;
// The free end of a heap that free() leaves as it is, as glibc's own rule
// (twice the above): a request's large blocks come and go without a page
// fault each time.
constexpr int KEPT_AT_THE_END = 2 << 20;

}  // namespace

void hold_allocator_thresholds() {
    ::mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_FROM);
    ::mallopt(M_TRIM_THRESHOLD, KEPT_AT_THE_END);
}

void return_free_memory() {
    // Every free page inside every heap goes back, and the end of the main
    // thread's heap.
    ::malloc_trim(0);
    // But malloc_trim leaves the end of a worker's heap (its top chunk) as
    // it is, and a burst's last frees gather there: megabytes that only
    // free() gives back, once a large block is freed on that heap. So one
    // is, on the calling thread, with nothing kept at the end meanwhile
    // (the setting is the process's: another thread's free() may shrink
    // its heap too, which is as well). The pointer is volatile so that the
    // pair is not optimised away.
    ::mallopt(M_TRIM_THRESHOLD, 0);
    void* volatile block = std::malloc(SHRINKS_THE_HEAP);
    std::free(block);
    ::mallopt(M_TRIM_THRESHOLD, KEPT_AT_THE_END);
}

}  // namespace velmora::http
