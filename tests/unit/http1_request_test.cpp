#include "http/http1_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http.hpp>

namespace velmora::http {
namespace {

namespace bhttp = boost::beast::http;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A long line as its two ends.
std::string brief(std::string_view s) {
    if (s.size() <= 60) return std::string(s);
    return std::string(s.substr(0, 20)) + "..." + std::string(s.substr(s.size() - 30));
}

// What goes before the parser: empty lines dropped up to the bound, counted
// across reads, and a later minor version of the request line read as 1.1.
TEST(PrepareRequestHead, EmptyLinesAndMinorVersion) {
    struct Case {
        std::string in;
        int empty_lines_before;
        std::size_t dropped;
        int empty_lines_after;
        std::string rest;  // the bytes from the first one kept
    };
    // The request line is looked for in its first 8 KiB.
    const std::string long_target = "GET /" + std::string(8 * 1024 - 15, 'a') + " HTTP/1.2\r\n";
    const std::string longest_target = "GET /" + std::string(8 * 1024 - 16, 'a') + " HTTP/1.2\r\n";
    const std::string longest_read = "GET /" + std::string(8 * 1024 - 16, 'a') + " HTTP/1.1\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, 0, 0, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"\r\n\r\nGET / HTTP/1.1\r\n", 0, 4, 2, "GET / HTTP/1.1\r\n"},
        // Past the bound the lines stay, and the parser refuses them.
        {repeat("\r\n", 9) + "GET / HTTP/1.1\r\n", 0, 16, 8, "\r\nGET / HTTP/1.1\r\n"},
        {"\r\n\r\nGET / HTTP/1.1\r\n", 7, 2, 8, "\r\nGET / HTTP/1.1\r\n"},
        {"\r\n\r\n", 0, 4, 2, ""},
        {"\r", 0, 0, 0, "\r"},  // half a line: the rest comes with the next read
        {"\n\r\nGET", 0, 0, 0, "\n\r\nGET"},
        // Later minor versions are 1.1; others stand for the parser to judge.
        {"GET / HTTP/1.2\r\n", 0, 0, 0, "GET / HTTP/1.1\r\n"},
        {"GET / HTTP/1.9\r\nHost: a\r\n", 0, 0, 0, "GET / HTTP/1.1\r\nHost: a\r\n"},
        {"\r\nGET / HTTP/1.3\r\n", 0, 2, 1, "GET / HTTP/1.1\r\n"},
        {"X HTTP/1.5\r\n", 0, 0, 0, "X HTTP/1.1\r\n"},
        {" HTTP/1.5\r\n", 0, 0, 0, " HTTP/1.1\r\n"},
        {"HTTP/1.5\r\n", 0, 0, 0, "HTTP/1.5\r\n"},  // too short to end in " HTTP/1.x"
        {"GET / HTTP/1.0\r\n", 0, 0, 0, "GET / HTTP/1.0\r\n"},
        {"GET / HTTP/2.0\r\n", 0, 0, 0, "GET / HTTP/2.0\r\n"},
        {"GET / HTTP/1.12\r\n", 0, 0, 0, "GET / HTTP/1.12\r\n"},
        {"GET / HTTP/1.a\r\n", 0, 0, 0, "GET / HTTP/1.a\r\n"},
        {"GET / HTTP/1.2", 0, 0, 0, "GET / HTTP/1.2"},  // the line has not ended yet
        {"GET / HTTP/1.1\r\nX: HTTP/1.2\r\n", 0, 0, 0, "GET / HTTP/1.1\r\nX: HTTP/1.2\r\n"},
        {long_target, 0, 0, 0, long_target},  // its end is past the request line's bound
        {longest_target, 0, 0, 0, longest_read},
    };
    for (const Case& c : cases) {
        std::string bytes = c.in;
        int empty_lines = c.empty_lines_before;
        const std::size_t dropped = prepare_request_head(bytes.data(), bytes.size(), empty_lines);
        const std::string shown = brief(c.in);
        EXPECT_EQ(dropped, c.dropped) << shown;
        EXPECT_EQ(empty_lines, c.empty_lines_after) << shown;
        const std::string kept = bytes.substr(dropped);
        EXPECT_TRUE(kept == c.rest) << shown << ": kept " << brief(kept) << ", not " << brief(c.rest);
    }
}

// Only the bytes given are looked at, however many lines went before them:
// a line end just past them is not there yet.
TEST(PrepareRequestHead, LooksNoFurtherThanTheBytesGiven) {
    for (const std::string_view before : {"", "\r\n", "\r\n\r\n\r\n"}) {
        std::string bytes = std::string(before) + "GET / HTTP/1.2\r\n";
        int empty_lines = 0;
        const std::size_t dropped = prepare_request_head(bytes.data(), bytes.size() - 2, empty_lines);
        EXPECT_EQ(dropped, before.size());
        EXPECT_EQ(bytes.substr(dropped), "GET / HTTP/1.2\r\n") << before.size() << " bytes before";
    }
}

// The transfer codings a server can trust: exactly one `chunked`, last,
// and only from an HTTP/1.1 client; and exactly one Host from one.
TEST(FramingCheck, TransferCodingsAndHosts) {
    struct Case {
        std::vector<std::string_view> transfer_encodings;  // one field each
        int hosts;
        unsigned version;
        bool faulty;
    };
    const Case cases[] = {
        {{}, 1, 11, false},
        {{}, 0, 11, true},
        {{}, 2, 11, true},
        {{}, 0, 10, false},
        {{}, 1, 10, false},
        {{}, 2, 10, true},
        {{"chunked"}, 1, 11, false},
        {{"Chunked"}, 1, 11, false},
        {{"gzip, chunked"}, 1, 11, false},
        {{"gzip", "chunked"}, 1, 11, false},
        {{" , chunked , "}, 1, 11, false},  // empty list members are no codings
        {{"chunked,"}, 1, 11, false},
        {{"chunked", ""}, 1, 11, false},
        {{"chunked, gzip"}, 1, 11, true},
        {{"chunked", "gzip"}, 1, 11, true},
        {{"chunked, chunked"}, 1, 11, true},
        {{"chunked", "chunked"}, 1, 11, true},
        {{"identity"}, 1, 11, true},
        {{"chunkedx"}, 1, 11, true},
        {{""}, 1, 11, true},  // named, yet no chunked
        {{"chunked"}, 1, 10, true},
        {{"chunked"}, 0, 11, true},
    };
    for (const Case& c : cases) {
        FramingCheck check;
        for (int i = 0; i < c.hosts; ++i) check.host();
        std::string shown;
        for (std::string_view te : c.transfer_encodings) {
            check.transfer_encoding(te);
            shown.append("[").append(te).append("]");
        }
        EXPECT_EQ(check.faulty(c.version), c.faulty)
            << "transfer-encoding " << shown << ", hosts " << c.hosts << ", version " << c.version;
    }
}

// The check over heads as the parser gives them: field names in any case,
// other fields ignored.
TEST(FramingCheck, OverParsedHeads) {
    struct Case {
        std::string_view head;
        bool faulty;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nhOST: a\r\nX-Host: b\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nX-Host: b\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nHost: a\r\nX-Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", false},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        bhttp::request_parser<bhttp::empty_body> parser;
        boost::beast::error_code ec;
        parser.put(boost::asio::buffer(c.head.data(), c.head.size()), ec);
        ASSERT_TRUE(parser.is_header_done()) << c.head << ": " << ec.message();
        EXPECT_EQ(framing_is_faulty(parser.get()), c.faulty) << c.head;
    }
}

TEST(OriginForm, AbsoluteTargetsAreRoutedByPathAndQuery) {
    struct Case {
        std::string_view target, routed;
    };
    const Case cases[] = {
        {"/", "/"},
        {"/fr/?a=b", "/fr/?a=b"},
        {"/x?u=http://a/b", "/x?u=http://a/b"},  // a path with a scheme in its query
        {"http://example.test/robots.txt", "/robots.txt"},
        {"HTTPS://example.test/a/b?c", "/a/b?c"},
        {"http://example.test", "/"},
        {"http://example.test?q=1", "/?q=1"},
        {"http://example.test:8080/a", "/a"},
        {"ftp://example.test/a", "ftp://example.test/a"},
        {"*", "*"},
        {"http", "http"},  // a scheme's name, with no "://" after it
        {"https", "https"},
        {"example.test:443", "example.test:443"},
    };
    for (const Case& c : cases) EXPECT_EQ(origin_form(c.target), c.routed) << c.target;
}

// What a failed read is answered with: the limits by their own statuses,
// any other fault the peer made by 400, and nothing where nobody would read it.
TEST(RejectionStatus, ByWhatEndedTheRead) {
    struct Case {
        boost::system::error_code ec;
        std::optional<unsigned> status;
    };
    const Case cases[] = {
        {bhttp::error::header_limit, 431},
        {bhttp::error::body_limit, 413},
        {bhttp::error::bad_method, 400},
        {bhttp::error::bad_version, 400},
        {bhttp::error::bad_chunk, 400},
        {bhttp::error::bad_transfer_encoding, 400},
        {bhttp::error::bad_content_length, 400},
        {bhttp::error::end_of_stream, std::nullopt},
        {bhttp::error::partial_message, std::nullopt},
        {boost::asio::error::operation_aborted, std::nullopt},
        {boost::asio::error::connection_reset, std::nullopt},
        {boost::asio::error::eof, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(rejection_status(c.ec), c.status) << c.ec.message();
}

TEST(RequestVersion, OnlyOnePointZeroIsOld) {
    EXPECT_EQ(request_version(10), Version::http10);
    EXPECT_EQ(request_version(11), Version::http11);
}

}  // namespace
}  // namespace velmora::http
