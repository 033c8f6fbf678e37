#include "compression/compression.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "compression/compressed_once.hpp"

#include "support/decode.hpp"

namespace velmora {
namespace {

http::Headers accept(std::initializer_list<const char*> lines) {
    http::Headers h;
    for (const char* l : lines) h.add("accept-encoding", l);
    return h;
}

TEST(ChooseEncoding, FollowsQualityThenPreference) {
    struct Case {
        std::initializer_list<const char*> lines;
        Encoding want;
    };
    const Case cases[] = {
        {{}, Encoding::identity},
        {{"gzip, deflate, br, zstd"}, Encoding::br},
        {{"x-gzip"}, Encoding::gzip},
        {{"br;q=0.5, gzip;q=0.8"}, Encoding::gzip},
        {{"identity;q=1, gzip;q=0.5"}, Encoding::identity},
        {{"gzip;q=0.001"}, Encoding::gzip},
        {{"gzip;q=1.001"}, Encoding::identity},
        {{"gzip;q=0.0000"}, Encoding::identity},
        {{"br;q=1.000, gzip"}, Encoding::br},
        {{"gzip;Q=0.2, br;q=0.1"}, Encoding::gzip},
        {{"br\x7f", "gzip"}, Encoding::gzip},           // a line with a control byte is skipped whole
        {{"br;q=0.9", "gzip;q=0.95"}, Encoding::gzip},  // lines are pooled
        {{"gzip;q=0.5;x=1"}, Encoding::identity},
        {{"gzip\t;\tq=0.5"}, Encoding::gzip},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const char* l : c.lines) label += std::string(l) + " | ";
        EXPECT_EQ(choose_encoding(accept(c.lines)), c.want) << label;
    }
}

http::Response response(std::string body, std::initializer_list<std::pair<const char*, const char*>> headers) {
    http::Response r;
    for (auto [n, v] : headers) r.headers.add(n, v);
    r.body = http::Body::from_string(std::move(body));
    return r;
}

const std::string TEXT(100, 'x');

TEST(ApplyEncoding, DecidesPerResponse) {
    struct Case {
        const char* label;
        http::Response r;
        bool compressed;
        bool vary_added;
    };
    std::vector<Case> cases;
    cases.push_back({"text", response(TEXT, {{"content-type", "text/plain"}}), true, true});
    cases.push_back({"no content-type", response(TEXT, {}), true, true});
    cases.push_back({"31 bytes", response(std::string(31, 'x'), {}), false, false});
    cases.push_back({"32 bytes", response(std::string(32, 'x'), {}), true, true});
    cases.push_back({"svg", response(TEXT, {{"content-type", "image/svg+xml"}}), true, true});
    cases.push_back({"svg+charset", response(TEXT, {{"content-type", "image/svg+xml; charset=utf-8"}}), false, false});
    cases.push_back({"jpeg", response(TEXT, {{"content-type", "image/jpeg"}}), false, false});
    cases.push_back({"IMAGE/PNG (case)", response(TEXT, {{"content-type", "IMAGE/PNG"}}), true, true});
    cases.push_back({"grpc", response(TEXT, {{"content-type", "application/grpc+proto"}}), false, false});
    cases.push_back({"sse", response(TEXT, {{"content-type", "text/event-stream"}}), false, false});
    cases.push_back({"encoded", response(TEXT, {{"content-encoding", "identity"}}), false, false});
    cases.push_back({"range", response(TEXT, {{"content-range", "bytes 0-99/200"}}), false, false});
    cases.push_back({"vary present", response(TEXT, {{"vary", "Origin, ACCEPT-ENCODING"}}), true, false});
    cases.push_back({"other vary", response(TEXT, {{"vary", "origin"}}), true, true});
    for (auto& c : cases) {
        auto before_vary = c.r.headers.count("vary");
        auto out = apply_encoding(std::move(c.r), Encoding::br);
        EXPECT_EQ(out.headers.contains("content-encoding") && out.headers.find("content-encoding")->value == "br",
                  c.compressed)
            << c.label;
        EXPECT_EQ(out.headers.count("vary") - before_vary, c.vary_added ? 1u : 0u) << c.label;
    }
}

// A body of unknown length that says how long it is only in a header.
class Unknown final : public http::BodyStream {
public:
    Chunk read(char*, std::size_t) override { return {0, Status::end}; }
};

TEST(ApplyEncoding, SizeFromContentLengthWhenBodyLengthIsUnknown) {
    const std::pair<const char*, bool> cases[] = {
        {"31", false}, {"+31", false}, {"32", true}, {"0x10", true}, {"-1", true}, {"", true}, {"abc", true},
    };
    for (auto [value, compressed] : cases) {
        http::Response r;
        r.headers.add("content-length", value);
        r.headers.add("accept-ranges", "bytes");
        r.body = http::Body(std::make_unique<Unknown>());
        auto out = apply_encoding(std::move(r), Encoding::gzip);
        EXPECT_EQ(out.headers.contains("content-encoding"), compressed) << value;
        EXPECT_EQ(!out.headers.contains("content-length") && !out.headers.contains("accept-ranges"), compressed)
            << value;
    }
    auto identity = apply_encoding(response(TEXT, {{"content-length", "100"}}), Encoding::identity);
    EXPECT_FALSE(identity.headers.contains("content-encoding"));
    EXPECT_TRUE(identity.headers.contains("content-length"));
    EXPECT_EQ(identity.headers.find("vary")->value, "accept-encoding");
}

using test_support::gunzip;
using test_support::unbrotli;

// Reads the whole stream `capacity` bytes at a time; counts the pieces.
std::string drain(http::BodyStream& s, std::size_t capacity, int& pieces) {
    std::string out;
    std::vector<char> buf(capacity);
    for (;;) {
        auto c = s.read(buf.data(), buf.size());
        if (c.status == http::BodyStream::Status::error) return "<error: " + s.error_message() + ">";
        out.append(buf.data(), c.size);
        if (c.size) ++pieces;
        if (c.status == http::BodyStream::Status::end) return out;
    }
}

TEST(CompressStream, RoundTripsThroughTheRealDecodersInSmallSteps) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "piece " + std::to_string(i * 7919 % 10007) + " ";
    for (Encoding e : {Encoding::gzip, Encoding::br}) {
        for (auto [piece, capacity] : {std::pair<std::size_t, std::size_t>{7, 5}, {4096, 64}, {16384, 16384}}) {
            auto stream = compress_stream(http::Body::from_string(text), e, piece);
            int pieces = 0;
            std::string packed = drain(*stream, capacity, pieces);
            std::string back = e == Encoding::gzip ? gunzip(packed) : unbrotli(packed);
            EXPECT_TRUE(back == text) << encoding_name(e) << " piece=" << piece << " capacity=" << capacity
                                      << " packed=" << packed.size() << " back=" << back.size();
        }
        int pieces = 0;
        auto empty = compress_stream(http::Body(), e);
        std::string packed = drain(*empty, 100, pieces);
        EXPECT_EQ(e == Encoding::gzip ? gunzip(packed) : unbrotli(packed), "");
    }
}

// Noisy text of a given length, handed out in pieces; says how much was read.
class Counting final : public http::BodyStream {
public:
    explicit Counting(std::size_t total) : left_(total) {}
    Chunk read(char* out, std::size_t cap) override {
        std::size_t n = std::min(cap, left_);
        for (std::size_t i = 0; i < n; ++i) {
            x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
            out[i] = static_cast<char>('a' + (x_ >> 59));
        }
        left_ -= n;
        read_ += n;
        return {n, left_ ? Status::more : Status::end};
    }
    std::size_t read_ = 0;

private:
    std::size_t left_;
    std::uint64_t x_ = 1;
};

TEST(CompressStream, OutputLeavesBeforeTheInputIsUsedUp) {
    for (Encoding e : {Encoding::gzip, Encoding::br}) {
        auto inner = std::make_unique<Counting>(8 << 20);
        Counting* counting = inner.get();
        auto stream = compress_stream(http::Body(std::move(inner)), e);
        std::vector<char> buf(16384);
        auto first = stream->read(buf.data(), buf.size());
        EXPECT_GT(first.size, 0u);
        // Brotli at quality 4 gathers about a megabyte before its first block.
        EXPECT_LE(counting->read_, std::size_t{2} << 20) << encoding_name(e);
    }
}

class Breaks final : public http::BodyStream {
public:
    Chunk read(char* out, std::size_t cap) override {
        if (calls_++ == 3) return {0, Status::error};
        std::fill(out, out + cap, 'z');
        return {cap, Status::more};
    }
    std::string error_message() const override { return "inner broke"; }

private:
    int calls_ = 0;
};

TEST(CompressStream, InnerFailureEndsTheCompressedBodyWithThatError) {
    for (Encoding e : {Encoding::gzip, Encoding::br}) {
        auto stream = compress_stream(http::Body(std::make_unique<Breaks>()), e, 1000);
        int pieces = 0;
        EXPECT_EQ(drain(*stream, 1 << 20, pieces), "<error: inner broke>");
    }
}

}  // namespace
}  // namespace velmora

namespace velmora::compression {
namespace {

std::string bytes_of(const http::Body& body) {
    std::string out;
    for (std::size_t i = 0; i < body.piece_count(); ++i) out += body.piece(i);
    return out;
}

TEST(CompressedOnce, MakesEachFormOnceOffTheCallersThread) {
    static const std::string plain = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "llms line " + std::to_string(i % 37) + "\n";
        return s;
    }();
    auto forms = CompressedOnce::create(plain);
    // The first ask finds nothing ready and has the form made meanwhile.
    EXPECT_FALSE(forms->get("br"));
    std::optional<http::Body> br;
    for (int i = 0; i < 2000 && !br; ++i) {
        br = forms->get("br");
        if (!br) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(br);
    EXPECT_EQ(test_support::unbrotli(bytes_of(*br)), plain);
    // Ready forms are the very same bytes every time.
    EXPECT_EQ(forms->get("br")->piece(0).data(), br->piece(0).data());

    auto gz = forms->get_now("gzip");
    ASSERT_TRUE(gz);
    EXPECT_EQ(test_support::gunzip(bytes_of(*gz)), plain);
    EXPECT_FALSE(forms->get("deflate"));
    EXPECT_FALSE(forms->get_now("identity"));
}

}  // namespace
}  // namespace velmora::compression
