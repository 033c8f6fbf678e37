#include "http/small_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace velmora::http {
namespace {

// The allocator behind the slots, counting what reaches it.
struct Behind {
    int mallocs = 0, frees = 0, callocs = 0, reallocs = 0;
    nghttp2_mem mem{this,
                    [](std::size_t n, void* self) {
                        ++static_cast<Behind*>(self)->mallocs;
                        return std::malloc(n);
                    },
                    [](void* p, void* self) {
                        if (p) ++static_cast<Behind*>(self)->frees;
                        std::free(p);
                    },
                    [](std::size_t c, std::size_t n, void* self) {
                        ++static_cast<Behind*>(self)->callocs;
                        // A product that wraps fails, as glibc's calloc does
                        // (a sanitizer's would stop the test instead).
                        if (n != 0 && c > SIZE_MAX / n) return static_cast<void*>(nullptr);
                        return std::calloc(c, n);
                    },
                    [](void* p, std::size_t n, void* self) {
                        ++static_cast<Behind*>(self)->reallocs;
                        return std::realloc(p, n);
                    }};
};

void* take(nghttp2_mem* m, std::size_t n) {
    return m->malloc(n, m->mem_user_data);
}
void give(nghttp2_mem* m, void* p) {
    m->free(p, m->mem_user_data);
}

// Runs `body` on a thread of its own, whose slots start unused.
template <class F>
void on_fresh_thread(F body) {
    std::thread(body).join();
}

// A stream's blocks come from the thread's slots and go back to them; the
// next stream gets the same ones, and nothing reaches malloc.
TEST(SmallBlocks, AFreedSlotIsTheNextOneOfItsSize) {
    on_fresh_thread([] {
        Behind behind;
        SmallBlocks blocks;
        nghttp2_mem* m = blocks.wrap(&behind.mem);
        void* a = take(m, 200);
        void* b = take(m, 400);
        void* c = take(m, 1024);
        EXPECT_TRUE(SmallBlocks::is_slot(a) && SmallBlocks::is_slot(b) && SmallBlocks::is_slot(c));
        EXPECT_EQ(SmallBlocks::in_use(), 3u);
        std::memset(c, 1, 1024);  // the whole slot is its own
        give(m, a);
        give(m, b);
        give(m, c);
        give(m, nullptr);
        EXPECT_EQ(SmallBlocks::in_use(), 0u);
        EXPECT_EQ(take(m, 100), a);
        EXPECT_EQ(take(m, 512), b);
        EXPECT_EQ(take(m, 700), c);
        EXPECT_EQ(behind.mallocs + behind.frees, 0);
        void* large = take(m, 1025);
        EXPECT_FALSE(SmallBlocks::is_slot(large));
        give(m, large);
        EXPECT_EQ(behind.mallocs, 1);
        EXPECT_EQ(behind.frees, 1);
    });
}

// A thread has so many slots of each size and no more: past them blocks
// come from behind, and a burst leaves no more slots in use than it took.
TEST(SmallBlocks, PastItsSlotsEveryBlockComesFromBehind) {
    on_fresh_thread([] {
        Behind behind;
        SmallBlocks blocks;
        nghttp2_mem* m = blocks.wrap(&behind.mem);
        std::vector<void*> taken;
        std::set<void*> distinct;
        for (std::size_t i = 0; i < SmallBlocks::SLOTS[0] + 10; ++i) {
            taken.push_back(take(m, 64));
            distinct.insert(taken.back());
        }
        EXPECT_EQ(distinct.size(), taken.size());
        EXPECT_EQ(SmallBlocks::in_use(), SmallBlocks::SLOTS[0]);
        EXPECT_EQ(behind.mallocs, 10);
        for (void* p : taken) give(m, p);
        EXPECT_EQ(SmallBlocks::in_use(), 0u);
        EXPECT_EQ(behind.frees, 10);
    });
}

// calloc zeroes a reused slot; realloc keeps the bytes when a block grows
// past its slot, and a slot that still fits stays.
TEST(SmallBlocks, CallocAndReallocKeepTheirPromises) {
    on_fresh_thread([] {
        Behind behind;
        SmallBlocks blocks;
        nghttp2_mem* m = blocks.wrap(&behind.mem);
        void* dirty = take(m, 256);
        std::memset(dirty, 0xab, 256);
        give(m, dirty);
        auto* zeroed = static_cast<unsigned char*>(m->calloc(4, 64, m->mem_user_data));
        EXPECT_EQ(static_cast<void*>(zeroed), dirty);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(zeroed[i], 0) << i;
        std::memset(zeroed, 7, 256);
        EXPECT_EQ(m->realloc(zeroed, 200, m->mem_user_data), zeroed) << "still fits";
        auto* grown = static_cast<unsigned char*>(m->realloc(zeroed, 600, m->mem_user_data));
        EXPECT_NE(static_cast<void*>(grown), static_cast<void*>(zeroed));
        for (int i = 0; i < 256; ++i) ASSERT_EQ(grown[i], 7) << i;
        auto* large = static_cast<unsigned char*>(m->realloc(grown, 5000, m->mem_user_data));
        EXPECT_FALSE(SmallBlocks::is_slot(large));
        for (int i = 0; i < 256; ++i) ASSERT_EQ(large[i], 7) << i;
        EXPECT_EQ(SmallBlocks::in_use(), 0u);
        give(m, large);
        void* huge = m->calloc(1000, 1000, m->mem_user_data);
        EXPECT_FALSE(SmallBlocks::is_slot(huge));
        EXPECT_EQ(behind.callocs, 1);
        give(m, huge);
        // A count and size whose product wraps is no small block.
        EXPECT_EQ(m->calloc(SIZE_MAX / 8 + 1, 16, m->mem_user_data), nullptr);
        void* nothing = m->calloc(5, 0, m->mem_user_data);
        EXPECT_FALSE(SmallBlocks::is_slot(nothing));
        give(m, nothing);
        EXPECT_EQ(behind.callocs, 3);
        EXPECT_EQ(SmallBlocks::in_use(), 0u);
    });
}

// A slot freed by another thread (a connection destroyed at shutdown) is
// left alone: neither thread hands it out again.
TEST(SmallBlocks, ASlotFreedElsewhereIsNotReused) {
    Behind behind;
    SmallBlocks blocks;
    nghttp2_mem* m = blocks.wrap(&behind.mem);
    void* mine = nullptr;
    on_fresh_thread([&] { mine = take(m, 100); });
    ASSERT_TRUE(SmallBlocks::is_slot(mine));
    auto never_again = [&] {
        std::vector<void*> taken;
        for (std::size_t i = 0; i <= SmallBlocks::SLOTS[0]; ++i) {
            taken.push_back(take(m, 100));
            EXPECT_NE(taken.back(), mine) << i;
        }
        for (void* p : taken) give(m, p);
    };
    on_fresh_thread([&] {
        give(m, mine);
        EXPECT_EQ(SmallBlocks::in_use(), 0u);
        never_again();
    });
    EXPECT_EQ(behind.frees, static_cast<int>(1)) << "only the block past the slots reached the allocator behind";
    on_fresh_thread(never_again);
}

}  // namespace
}  // namespace velmora::http
