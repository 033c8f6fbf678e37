// nghttp2 makes a few small blocks for every stream (the stream, the items
// that queue its HEADERS and DATA, the copy of its answer's fields) and
// frees them when the stream closes. This allocator serves them from the
// thread's own slots, a free list per size, so a request costs malloc
// nothing; every other block, and every block once the thread's slots are
// all taken, goes to the allocator it wraps (see FramePages).
//
// The slots of every thread lie in one region reserved at the first use,
// so a block is known as a slot by its address alone. A slot freed on a
// thread other than its own (a connection destroyed by another thread at
// shutdown) is left unused rather than shared between threads.
#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstddef>

namespace velmora::http {

class SmallBlocks {
public:
    // The slot sizes, and how many of each one thread has: enough for the
    // streams a few busy connections have open at once, and 160 KiB of
    // address space a thread, touched only as far as it is used.
    static constexpr std::array<std::size_t, 3> SIZES{256, 512, 1024};
    static constexpr std::array<std::size_t, 3> SLOTS{256, 128, 32};
    // Threads with slots of their own; any beyond use the wrapped allocator.
    static constexpr std::size_t THREADS = 256;

    SmallBlocks() = default;
    SmallBlocks(const SmallBlocks&) = delete;
    SmallBlocks& operator=(const SmallBlocks&) = delete;

    // The allocator for a session: `inner` serves what the slots do not. It
    // must outlive this object, which must outlive the session.
    nghttp2_mem* wrap(nghttp2_mem* inner) {
        inner_ = inner;
        return &mem_;
    }

    // For tests: the calling thread's slots in use, of every size.
    static std::size_t in_use();
    // Whether `p` is one of the slots.
    static bool is_slot(const void* p);

private:
    static void* on_malloc(std::size_t n, void* self);
    static void on_free(void* p, void* self);
    static void* on_calloc(std::size_t count, std::size_t n, void* self);
    static void* on_realloc(void* p, std::size_t n, void* self);

    nghttp2_mem* inner_ = nullptr;
    nghttp2_mem mem_{this, on_malloc, on_free, on_calloc, on_realloc};
};

}  // namespace velmora::http
