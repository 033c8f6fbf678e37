/*
 * Checks the page buffer used for reading: its size is rounded up to whole pages, repeated calls
 * of get return one address, and release drops the contents but keeps that address.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "http/frame_pages.hpp"

namespace velmora::http {
namespace {

TEST(ReadPages, IsWholePagesAtLeastAsLargeAsAsked) {
    const std::size_t page = page_size();
    const struct {
        // One byte over a page takes a second page, and one byte under four pages still takes
        // four.
        std::size_t asked, size;
    } cases[] = {{1, page}, {page, page}, {page + 1, 2 * page}, {4 * page, 4 * page}, {4 * page - 1, 4 * page}};
    for (const auto& c : cases) {
        ReadPages pages(c.asked);
        EXPECT_EQ(pages.size(), c.size) << c.asked << " bytes asked";
        char* p = pages.get();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % page, 0u) << "not on a page boundary";
        EXPECT_EQ(pages.get(), p) << "made again";
    }
}

// Given back, the pages stay the connection's: the next read finds them,
// zeroed, at the same address.
TEST(ReadPages, ReleasedPagesComeBackZeroedInPlace) {
    ReadPages pages(3 * page_size());
    char* p = pages.get();
    std::memset(p, 'x', pages.size());
    pages.release();
    ASSERT_EQ(pages.get(), p);
    for (std::size_t i = 0; i < pages.size(); i += 512) ASSERT_EQ(p[i], 0) << "byte " << i << " kept";
    // Written once more to show that the pages can be used again after release, not just read.
    std::memset(p, 'y', pages.size());
    EXPECT_EQ(p[pages.size() - 1], 'y');
}

}  // namespace
}  // namespace velmora::http
