/*
 * Checks how a batch of outgoing frames is put together from copied bytes and borrowed ones. One
 * test interleaves the two kinds by hand; the other drives a cursor through a body in pieces at
 * many frame sizes. Both join the resulting buffers to compare content, then compare addresses to
 * prove that payload bytes were not copied.
 */
#include "http/http2_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmora::http::h2 {
namespace {

std::string joined(const std::vector<net::const_buffer>& buffers) {
    std::string out;
    for (const auto& b : buffers) out.append(static_cast<const char*>(b.data()), b.size());
    return out;
}

// Compares addresses, not content, so an equal copy held elsewhere does not pass. A buffer that
// spans two pieces fails too.
bool within(const net::const_buffer& b, std::string_view bytes) {
    const char* p = static_cast<const char*>(b.data());
    return p >= bytes.data() && p + b.size() <= bytes.data() + bytes.size();
}

TEST(FrameBatch, CopiesJoinAndPayloadsAreBorrowed) {
    static const std::string lying = "borrowed bytes";
    FrameBatch batch;
    batch.copy("ab");
    batch.copy("cd");
    batch.borrow(lying);
    batch.copy("ef");
    EXPECT_EQ(batch.size(), 6 + lying.size());
    const auto& buffers = batch.buffers();
    ASSERT_EQ(buffers.size(), 3u) << "copies side by side are one buffer";
    EXPECT_EQ(joined(buffers), "abcd" + lying + "ef");
    EXPECT_EQ(buffers[1].data(), lying.data()) << "not copied";
    batch.clear();
    EXPECT_EQ(batch.size(), 0u);
    EXPECT_TRUE(batch.buffers().empty());
}

// DATA frames of every size over a body in pieces (one of them empty): the
// payloads are the body's own bytes in order, never copied.
TEST(FrameBatch, DataFramesBorrowTheBodysPieces) {
    struct Owned {
        std::array<std::string, 4> texts{"first piece ", "", "second, a longer piece ", "end"};
        std::array<std::string_view, 4> views{};
    };
    auto owned = std::make_shared<Owned>();
    // The views are taken once the strings sit in their final shared place, since a short string
    // may keep its characters inside itself.
    for (std::size_t i = 0; i < owned->texts.size(); ++i) owned->views[i] = owned->texts[i];
    const Body body(SegmentedBody{owned, owned->views.data(), owned->views.size()});
    const std::string whole = owned->texts[0] + owned->texts[2] + owned->texts[3];
    // The pieces hold 12, 0, 23 and 3 bytes, 38 in all. A frame size of 5 gives seven full frames
    // and a last one of 3.
    for (std::size_t frame = 1; frame <= whole.size(); ++frame) {
        SCOPED_TRACE(frame);
        FrameBatch batch;
        DataCursor at;
        std::string expect;
        for (std::size_t sent = 0; sent < whole.size(); sent += frame) {
            const std::size_t n = std::min(frame, whole.size() - sent);
            batch.add_data("123456789", body, at, n);
            expect += "123456789" + whole.substr(sent, n);
        }
        EXPECT_EQ(at.framed, whole.size());
        EXPECT_EQ(at.piece, owned->views.size());
        EXPECT_EQ(batch.size(), expect.size());
        const auto& buffers = batch.buffers();
        EXPECT_EQ(joined(buffers), expect);
        for (const auto& b : buffers) {
            // Skips the nine-byte frame heads; the body's texts hold no digits, so no slice of
            // them is mistaken for one.
            if (b.size() == 9 && std::string_view(static_cast<const char*>(b.data()), 9) == "123456789") continue;
            EXPECT_TRUE(within(b, owned->texts[0]) || within(b, owned->texts[2]) || within(b, owned->texts[3]));
        }
    }
}

}  // namespace
}  // namespace velmora::http::h2
