#include "http/http1_answer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::http {
namespace {

constexpr std::string_view DATE = "Sun, 06 Nov 1994 08:49:37 GMT";

class SizedStream : public BodyStream {
public:
    explicit SizedStream(std::optional<std::size_t> size) : size_(size) {}
    Chunk read(char*, std::size_t) override { return {0, Status::end}; }
    std::optional<std::size_t> length() const override { return size_; }

private:
    std::optional<std::size_t> size_;
};

// The whole head for each kind of answer, version and wish to close: the
// length, chunks or the close that frames the body, the connection field,
// and the fields a handler may not set left out.
TEST(AnswerHead, FramingVersionAndConnection) {
    enum class Made { text, none, sized_stream, unsized_stream, huge_stream };
    struct Case {
        unsigned status;
        Made body;
        Version version;
        bool close_asked;
        std::string_view fields;  // after the date
        bool closes;
    };
    const Case cases[] = {
        {200, Made::text, Version::http11, false, "content-length: 5\r\n", false},
        {200, Made::text, Version::http11, true, "content-length: 5\r\nconnection: close\r\n", true},
        {200, Made::text, Version::http10, false, "content-length: 5\r\nconnection: keep-alive\r\n", false},
        {200, Made::text, Version::http10, true, "content-length: 5\r\nconnection: close\r\n", true},
        {200, Made::none, Version::http11, false, "content-length: 0\r\n", false},
        {200, Made::sized_stream, Version::http11, false, "content-length: 1234\r\n", false},
        {200, Made::huge_stream, Version::http11, false, "content-length: 18446744073709551615\r\n", false},
        {200, Made::unsized_stream, Version::http11, false, "transfer-encoding: chunked\r\n", false},
        {200, Made::unsized_stream, Version::http11, true, "transfer-encoding: chunked\r\nconnection: close\r\n", true},
        // HTTP/1.0 knows no chunks: the close ends the body.
        {200, Made::unsized_stream, Version::http10, false, "connection: close\r\n", true},
        {204, Made::text, Version::http11, false, "", false},
        {304, Made::sized_stream, Version::http10, false, "connection: keep-alive\r\n", false},
        {304, Made::unsized_stream, Version::http10, false, "connection: keep-alive\r\n", false},
        {404, Made::text, Version::http11, false, "content-length: 5\r\n", false},
    };
    for (const Case& c : cases) {
        Response r;
        r.status = c.status;
        r.headers.add("content-type", "text/plain");
        // The transport's own fields, whatever a handler says.
        r.headers.add("content-length", "99");
        r.headers.add("connection", "upgrade");
        r.headers.add("transfer-encoding", "gzip");
        r.headers.add("keep-alive", "timeout=5");
        r.headers.add("x-after", "kept");
        switch (c.body) {
        case Made::text: r.body = Body::from_string("hello"); break;
        case Made::none: break;
        case Made::sized_stream: r.body = Body(std::make_unique<SizedStream>(1234)); break;
        case Made::huge_stream:
            r.body = Body(std::make_unique<SizedStream>(std::numeric_limits<std::uint64_t>::max()));
            break;
        case Made::unsized_stream: r.body = Body(std::make_unique<SizedStream>(std::nullopt)); break;
        }
        std::string head = "what was here before";
        const bool closes = write_answer_head(head, r, c.version, c.close_asked, DATE);
        const std::string status_line =
            "HTTP/1.1 " + std::to_string(c.status) + " " + std::string(reason_phrase(c.status)) + "\r\n";
        const std::string expected = status_line + "date: " + std::string(DATE) +
                                     "\r\ncontent-type: text/plain\r\nx-after: kept\r\n" + std::string(c.fields) +
                                     "\r\n";
        const std::string shown = std::to_string(c.status) + " body " + std::to_string(static_cast<int>(c.body)) +
                                  (c.version == Version::http10 ? " 1.0" : " 1.1") + (c.close_asked ? " close" : "");
        EXPECT_EQ(head, expected) << shown;
        EXPECT_EQ(closes, c.closes) << shown;
    }
}

// Its room is sized before it is written: many long fields fit exactly.
TEST(AnswerHead, ManyLongFields) {
    Response r;
    std::string expected = "HTTP/1.1 200 OK\r\ndate: " + std::string(DATE) + "\r\n";
    for (int i = 0; i < 200; ++i) {
        std::string name = "x-field-" + std::to_string(i);
        std::string value(i * 7, static_cast<char>('a' + i % 26));
        expected += name + ": " + value + "\r\n";
        r.headers.add(HeaderText::owned(std::move(name)), HeaderText::owned(std::move(value)));
    }
    expected += "content-length: 0\r\n\r\n";
    std::string head;
    EXPECT_FALSE(write_answer_head(head, r, Version::http11, false, DATE));
    EXPECT_EQ(head, expected);
}

// The transport's own answers to what it cannot read: each with its status
// line, a date, no body, and the close.
TEST(RejectionHead, EachStatus) {
    struct Case {
        unsigned status;
        std::string_view status_line;
    };
    const Case cases[] = {
        {400, "HTTP/1.1 400 Bad Request\r\n"},
        {413, "HTTP/1.1 413 Payload Too Large\r\n"},
        {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const Case& c : cases) {
        std::string head = "what was here before";
        write_rejection_head(head, c.status, DATE);
        EXPECT_EQ(head, std::string(c.status_line) + "date: " + std::string(DATE) +
                            "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    }
}

// A piece read behind the room for its size line: framed as a chunk, or
// left plain, with nothing of the room left over.
TEST(FramePiece, ChunkedAndPlain) {
    struct Case {
        std::size_t size;
        bool chunked;
        std::string_view line;  // in front of the piece; "\r\n" follows a chunk
    };
    const Case cases[] = {
        {1, true, "1\r\n"},        {15, true, "f\r\n"}, {16, true, "10\r\n"}, {16384, true, "4000\r\n"},
        {65535, true, "ffff\r\n"}, {0, true, ""},       {5, false, ""},       {0, false, ""},
    };
    for (const Case& c : cases) {
        const std::string before = "HEAD\r\n";
        const std::string piece(c.size, 'p');
        std::string out = before + std::string(CHUNK_LINE_ROOM, '?') + piece + "spare room";
        frame_piece(out, before.size(), c.size, c.chunked);
        const std::string after = c.chunked && c.size > 0 ? "\r\n" : "";
        EXPECT_EQ(out, before + std::string(c.line) + piece + after) << c.size << (c.chunked ? " chunked" : "");
    }
    EXPECT_EQ(LAST_CHUNK, "0\r\n\r\n");
}

// A segmented body over the given pieces.
Body segmented(std::vector<std::string> pieces) {
    struct Owner {
        std::vector<std::string> bytes;
        std::vector<std::string_view> views;
    };
    auto owner = std::make_shared<Owner>();
    owner->bytes = std::move(pieces);
    for (const std::string& p : owner->bytes) owner->views.emplace_back(p);
    return Body(SegmentedBody{owner, owner->views.data(), owner->views.size()});
}

// The head and the body's pieces, in order, as few buffers: runs of small
// pieces joined, large pieces sent from where they are.
TEST(GatherAnswer, SmallPiecesJoinedLargeOnesKept) {
    struct Case {
        std::size_t head;
        std::vector<std::size_t> pieces;  // none: no body
        std::vector<std::size_t> parts;   // the sizes of the buffers
        std::vector<bool> in_place;       // whether each buffer points into the head or body, not the copy
    };
    const Case cases[] = {
        {100, {}, {100}, {false}},
        {2000, {}, {2000}, {true}},
        {100, {50}, {150}, {false}},
        {100, {50, 2000, 10, 20, 3000}, {150, 2000, 30, 3000}, {false, true, false, true}},
        {100, {0, 1023, 0, 1024}, {1123, 1024}, {false, true}},
        {1024, {1024, 1}, {1024, 1024, 1}, {true, true, false}},
    };
    for (const Case& c : cases) {
        const std::string head(c.head, 'h');
        std::vector<std::string> pieces;
        std::string whole = head;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            pieces.emplace_back(c.pieces[i], static_cast<char>('a' + i));
            whole += pieces.back();
        }
        const Body body = segmented(pieces);
        std::string joined = "stale";
        std::vector<boost::asio::const_buffer> parts(3);
        gather_answer(head, c.pieces.empty() ? nullptr : &body, joined, parts);
        std::string sent;
        std::vector<std::size_t> sizes;
        std::vector<bool> in_place;
        for (const auto& part : parts) {
            sent.append(static_cast<const char*>(part.data()), part.size());
            sizes.push_back(part.size());
            const char* at = static_cast<const char*>(part.data());
            in_place.push_back(!(at >= joined.data() && at < joined.data() + joined.size()));
        }
        const std::string shown = "head " + std::to_string(c.head) + ", " + std::to_string(c.pieces.size()) + " pieces";
        EXPECT_EQ(sent, whole) << shown;
        EXPECT_EQ(sizes, c.parts) << shown;
        EXPECT_EQ(in_place, c.in_place) << shown;
    }
}

}  // namespace
}  // namespace velmora::http
