/*
 * Checks the HTTP rules that do not depend on the transport: how body_framing turns a response's
 * status and body into a stated length, a stream or no content, which field names belong to the
 * transport, and how dates are written. The framing cases wrap a text or a SizedStream in a
 * Response, and the stream's length() alone tells a known size from an open end. The date tests
 * compare format_http_date with fixed texts, then use it to check http_date against the clock.
 */
#include "http/transport_rules.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::http {
namespace {

// A stream that knows its length (a file) or not (a compressor).
class SizedStream : public BodyStream {
public:
    explicit SizedStream(std::optional<std::size_t> size) : size_(size) {}
    // Ends at once without a byte: the framing is judged by length(), so the promised 1234 bytes
    // are never produced.
    Chunk read(char*, std::size_t) override { return {0, Status::end}; }
    std::optional<std::size_t> length() const override { return size_; }

private:
    std::optional<std::size_t> size_;
};

// One rule for both transports: which answers state a length, which none,
// and which are streamed to their end.
TEST(BodyFraming, FromStatusAndBody) {
    using Kind = BodyFraming::Kind;
    enum class Made { text, empty, sized_stream, unsized_stream };
    struct Case {
        unsigned status;
        Made body;
        Kind kind;
        std::size_t length;
    };
    // The status outranks the body: a 304 with a stream of 1234 bytes is no_content. An empty body
    // with 200 is still a stated length, of 0.
    const Case cases[] = {
        {200, Made::text, Kind::length, 5},
        {200, Made::empty, Kind::length, 0},
        {200, Made::sized_stream, Kind::length, 1234},
        {200, Made::unsized_stream, Kind::stream, 0},
        {404, Made::text, Kind::length, 5},
        {500, Made::unsized_stream, Kind::stream, 0},
        // No content whatever the handler gave: no length, no chunks.
        {204, Made::text, Kind::no_content, 0},
        {304, Made::sized_stream, Kind::no_content, 0},
        {304, Made::unsized_stream, Kind::no_content, 0},
        {103, Made::empty, Kind::no_content, 0},
    };
    for (const Case& c : cases) {
        Response r;
        r.status = c.status;
        switch (c.body) {
        case Made::text: r.body = Body::from_string("hello"); break;
        case Made::empty: r.body = Body::from_string(""); break;
        case Made::sized_stream: r.body = Body(std::make_unique<SizedStream>(1234)); break;
        case Made::unsized_stream: r.body = Body(std::make_unique<SizedStream>(std::nullopt)); break;
        }
        const BodyFraming framing = body_framing(r);
        SCOPED_TRACE("status " + std::to_string(c.status) + ", body " + std::to_string(static_cast<int>(c.body)));
        EXPECT_EQ(framing.kind, c.kind);
        // The length is compared only where one is stated; the 0 in the other rows just fills the
        // column.
        if (c.kind == Kind::length) {
            EXPECT_EQ(framing.length, c.length);
        }
    }
}

TEST(TransportsFields, AreTheFramingAndTheConnectionsOwn) {
    for (const char* name : {"content-length", "connection", "transfer-encoding", "keep-alive"})
        EXPECT_TRUE(is_transports_field(name)) << name;
    // content-type and content-encoding begin like content-length, so matching by prefix would
    // fail here.
    for (const char* name : {"content-type", "cache-control", "vary", "content-encoding", "upgrade-insecure-requests"})
        EXPECT_FALSE(is_transports_field(name)) << name;
}

TEST(HttpDate, ImfFixdate) {
    struct Case {
        std::time_t t;
        const char* text;
    };
    // Besides the epoch, the rows cover 29 February in a century year that is a leap year, and a
    // time beyond 2147483647, where a signed 32-bit count of seconds ends.
    const Case cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  // RFC 9110's own example
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        // The date is exactly 29 characters with no terminating zero, so the string below is built
        // with an explicit size.
        char out[29];
        format_http_date(c.t, out);
        EXPECT_EQ(std::string(out, sizeof out), c.text) << c.t;
    }
}

TEST(HttpDate, IsNow) {
    char expected[29];
    // Read before the call, because the second may turn in between: if this is 100, http_date may
    // rightly give 100 or 101, and both are accepted.
    const std::time_t before = std::time(nullptr);
    const std::string got(http_date());
    format_http_date(before, expected);
    char next[29];
    format_http_date(before + 1, next);
    EXPECT_TRUE(got == std::string(expected, 29) || got == std::string(next, 29)) << got;
}

}  // namespace
}  // namespace velmora::http
