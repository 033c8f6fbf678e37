#include "http/memory_return.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <thread>
#include <vector>

namespace velmora::http {
namespace {

TEST(MemoryReturn, AfterASweepOfConnections) {
    struct Case {
        const char* name;
        BurstWatch was;
        std::size_t open;
        BurstWatch now;
        bool burst_over;
    };
    const Case cases[] = {
        {"a worker that has had no connection yet", {}, 0, {0, 0}, false},
        {"quiet, nothing closed", {10, 0}, 10, {10, 0}, false},
        {"a new peak", {10, 0}, 900, {900, 0}, false},
        {"a new peak is never the end of a burst", {0, 0}, 1000, {1000, 0}, false},
        {"a few closed", {1000, 0}, 990, {1000, 0}, false},
        {"many closed but most still open", {1000, 0}, 744, {1000, 0}, false},
        {"half closed but fewer than the bound", {400, 0}, 200, {400, 0}, false},
        {"just short of the count", {511, 0}, 256, {511, 0}, false},
        {"the count and half closed: the rest are its tail", {512, 0}, 256, {256, 256}, true},
        {"all closed after a burst", {300, 0}, 0, {0, 0}, true},
        {"half open, the count closed", {1000, 0}, 500, {500, 500}, true},
        {"just over half open", {1000, 0}, 501, {1000, 0}, false},
        {"small bursts never trim", {255, 0}, 0, {255, 0}, false},
        // What the tail of a burst frees after memory went back goes back
        // too, at each halving, however few it is.
        {"the tail halved", {256, 256}, 128, {128, 128}, true},
        {"the tail not yet halved", {256, 256}, 129, {256, 256}, false},
        {"the last of the tail closed", {3, 3}, 0, {0, 0}, true},
        {"one left of the tail", {3, 3}, 1, {1, 1}, true},
        {"the last one stays", {1, 1}, 1, {1, 1}, false},
        {"the tail grew into a new burst", {256, 256}, 900, {900, 256}, false},
    };
    for (const Case& c : cases) {
        const ConnectionsSweep swept = after_sweep(c.was, c.open);
        EXPECT_EQ(swept.watch.peak, c.now.peak) << c.name;
        EXPECT_EQ(swept.watch.tail, c.now.tail) << c.name;
        EXPECT_EQ(swept.burst_over, c.burst_over) << c.name;
    }
}

TEST(MemoryReturn, HeadsFallenFromTheirPeak) {
    constexpr std::size_t MiB = 1 << 20;
    struct Case {
        const char* name;
        std::size_t peak, now;
        bool fell;
    };
    const Case cases[] = {
        {"never held any", 0, 0, false},
        {"held at the peak", 40 * MiB, 40 * MiB, false},
        {"fallen by the drop but over half", 20 * MiB, 11 * MiB, false},
        {"half, but by less than the drop", 10 * MiB, 5 * MiB, false},
        {"half, and by the drop", 16 * MiB, 8 * MiB, true},
        {"all given back", 9 * MiB, 0, true},
        {"just short of the drop", 8 * MiB - 1, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(heads_fell_from_peak(c.peak, c.now, TRIM_AFTER_HEAD_BYTES), c.fell) << c.name;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool OWN_ALLOCATOR = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool OWN_ALLOCATOR = true;
#else
constexpr bool OWN_ALLOCATOR = false;
#endif
#else
constexpr bool OWN_ALLOCATOR = false;
#endif

// The heap's memory, every arena's, as glibc counts it.
std::size_t heap_bytes() {
    return ::mallinfo2().arena;
}

// What a burst leaves at the end of a worker's heap: many small blocks
// freed, which glibc keeps aside unmerged until malloc_trim merges them into
// the heap's free end, which malloc_trim itself never shrinks on a thread's
// heap. The memory must still go back, below the end a heap keeps and above.
TEST(MemoryReturn, TheEndOfAWorkersHeapGoesBack) {
    if (OWN_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
    // As the server sets them, whatever large blocks the other tests freed.
    hold_allocator_thresholds();
    for (const std::size_t blocks : {16u * 1024, 64u * 1024}) {  // 1.5 and 6 MiB of 96-byte blocks
        std::size_t before = 0, grown = 0, after = 0;
        std::thread worker([&] {
            std::vector<void*> held(blocks);
            before = heap_bytes();
            for (void*& b : held) b = std::malloc(96);
            grown = heap_bytes();
            for (void* b : held) std::free(b);
            return_free_memory();
            after = heap_bytes();
        });
        worker.join();
        ASSERT_GE(grown, before + blocks * 96);
        EXPECT_LT(after, before + (512u << 10))
            << blocks << " blocks: grown by " << (grown - before) << " bytes, still held " << (after - before);
    }
}

}  // namespace
}  // namespace velmora::http
