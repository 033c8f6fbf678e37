/*
 * Exercises response compression from end to end: picking an encoding from accept-encoding lines,
 * deciding per response whether to compress, encoding a body as it is read, and charging encoders
 * against a shared memory budget. Responses and body streams made here go through the code under
 * test, and what comes out is unpacked by independent decoders and compared with the input. The
 * memory tests run brotli and zlib directly through counting allocators and hold the measured
 * peaks against the charges the product computes. EncoderBudget::used() is state shared between
 * tests, so they compare it with a value taken beforehand and must drop their responses before the
 * last comparison.
 */
#include "compression/compression.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compression/compressed_once.hpp"
#include "compression/encoder.hpp"
#include "compression/encoder_budget.hpp"

#include "support/decode.hpp"
#include "support/helpers.hpp"

namespace velmora {
namespace {

// Every string becomes a header field of its own, so a case can send several lines; an empty list
// sends no accept-encoding at all. The HeaderText made from a view points at the caller's bytes,
// which are literals here.
http::Headers accept(std::initializer_list<std::string_view> lines) {
    http::Headers h;
    for (std::string_view l : lines) h.add("accept-encoding", http::HeaderText(l));
    return h;
}

TEST(ChooseEncoding, FollowsQualityThenPreference) {
    struct Case {
        // The list holds only pointers to its elements. Brace-initialising the table keeps those
        // elements alive as long as cases itself.
        std::initializer_list<std::string_view> lines;
        Encoding want;
    };
    // With equal qualities br beats gzip, while q=0.5 against q=0.8 hands it to gzip. An unnamed
    // identity loses even to gzip at 0.001, but a named one competes by its quality. A quality
    // above 1 or an extra parameter voids the entry. In the Q=0.2 case br would win if the
    // upper-case Q voided gzip.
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
        for (std::string_view l : c.lines) label += std::string(l) + " | ";
        EXPECT_EQ(choose_encoding(accept(c.lines)), c.want) << label;
    }
}

// The body is held in memory, so its length is known without a content-length header. Names and
// values are kept as views, so callers have to pass text that outlives the response.
http::Response response(std::string body,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> headers) {
    http::Response r;
    for (auto [n, v] : headers) r.headers.add(http::HeaderText(n), http::HeaderText(v));
    r.body = http::Body::from_string(std::move(body));
    return r;
}

// Well above the 32-byte minimum, so in the cases that use it the headers decide and not the size.
const std::string TEXT(100, 'x');

TEST(ApplyEncoding, DecidesPerResponse) {
    struct Case {
        const char* label;
        http::Response r;
        bool compressed;
        // Kept apart from compressed because a response that already names accept-encoding in vary
        // is compressed without gaining another field.
        bool vary_added;
    };
    // Pushing moves the responses in; a braced list could only copy them.
    std::vector<Case> cases;
    cases.push_back({"text", response(TEXT, {{"content-type", "text/plain"}}), true, true});
    cases.push_back({"no content-type", response(TEXT, {}), true, true});
    // 31 and 32 bytes sit on either side of the smallest body worth compressing. The shorter one
    // gets no vary either, since its form doesn't depend on what the client accepts.
    cases.push_back({"31 bytes", response(std::string(31, 'x'), {}), false, false});
    cases.push_back({"32 bytes", response(std::string(32, 'x'), {}), true, true});
    // SVG is the image type that is still compressed. The exception matches the whole header
    // value, so the charset parameter in the next case turns it back into an ordinary image.
    cases.push_back({"svg", response(TEXT, {{"content-type", "image/svg+xml"}}), true, true});
    cases.push_back({"svg+charset", response(TEXT, {{"content-type", "image/svg+xml; charset=utf-8"}}), false, false});
    cases.push_back({"jpeg", response(TEXT, {{"content-type", "image/jpeg"}}), false, false});
    // Types are compared with case, so this value is not recognised as an image and is compressed
    // like text.
    cases.push_back({"IMAGE/PNG (case)", response(TEXT, {{"content-type", "IMAGE/PNG"}}), true, true});
    cases.push_back({"grpc", response(TEXT, {{"content-type", "application/grpc+proto"}}), false, false});
    cases.push_back({"sse", response(TEXT, {{"content-type", "text/event-stream"}}), false, false});
    // The presence of content-encoding decides, not its value: even identity leaves the body
    // alone.
    cases.push_back({"encoded", response(TEXT, {{"content-encoding", "identity"}}), false, false});
    // The header states offsets into the full uncompressed form, here bytes 0 to 99 of 200, which
    // compressed bytes would no longer match.
    cases.push_back({"range", response(TEXT, {{"content-range", "bytes 0-99/200"}}), false, false});
    cases.push_back({"vary present", response(TEXT, {{"vary", "Origin, ACCEPT-ENCODING"}}), true, false});
    cases.push_back({"other vary", response(TEXT, {{"vary", "origin"}}), true, true});
    for (auto& c : cases) {
        // Taken before the move, after which c.r must not be read. The difference counts added
        // fields: "other vary" goes from one field to two, so the new name is a separate field and
        // is not joined to the old value.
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
    // The test never reads the body, so a stream that ends at once will do; what matters is that
    // it cannot tell its length.
    Chunk read(char*, std::size_t) override { return {0, Status::end}; }
};

TEST(ApplyEncoding, SizeFromContentLengthWhenBodyLengthIsUnknown) {
    // "+31" is read as 31 and falls below the minimum. "0x10" and "-1" are not read as 16 or as a
    // negative number: they count as no length at all, and a body of unknown length is compressed.
    const std::pair<std::string_view, bool> cases[] = {
        {"31", false}, {"+31", false}, {"32", true}, {"0x10", true}, {"-1", true}, {"", true}, {"abc", true},
    };
    for (auto [value, compressed] : cases) {
        http::Response r;
        r.headers.add("content-length", http::HeaderText(value));
        // Once the body is compressed, both the stated length and the offer of byte ranges
        // describe bytes that are no longer sent, so the two fields have to go together.
        r.headers.add("accept-ranges", "bytes");
        r.body = http::Body(std::make_unique<Unknown>());
        auto out = apply_encoding(std::move(r), Encoding::gzip);
        EXPECT_EQ(out.headers.contains("content-encoding"), compressed) << value;
        EXPECT_EQ(!out.headers.contains("content-length") && !out.headers.contains("accept-ranges"), compressed)
            << value;
    }
    // Choosing identity leaves the bytes and their length as they were, yet vary is still added:
    // another client could get a compressed form of the same answer, and caches must know it.
    auto identity = apply_encoding(response(TEXT, {{"content-length", "100"}}), Encoding::identity);
    EXPECT_FALSE(identity.headers.contains("content-encoding"));
    EXPECT_TRUE(identity.headers.contains("content-length"));
    EXPECT_EQ(identity.headers.find("vary")->value, "accept-encoding");
}

using test_support::gunzip;
using test_support::unbrotli;

std::string unbrotli_or_gunzip(Encoding e, const std::string& bytes) {
    return e == Encoding::br ? unbrotli(bytes) : gunzip(bytes);
}

// Reads the whole stream `capacity` bytes at a time; counts the pieces.
std::string drain(http::BodyStream& s, std::size_t capacity, int& pieces) {
    std::string out;
    std::vector<char> buf(capacity);
    for (;;) {
        auto c = s.read(buf.data(), buf.size());
        // A failure comes back as text, so a comparison with the expected bytes fails with the
        // reason in it. Bytes gathered before the failure are dropped.
        if (c.status == http::BodyStream::Status::error) return "<error: " + s.error_message() + ">";
        // Appended before the status is checked for the end, because the last bytes may arrive
        // together with Status::end.
        out.append(buf.data(), c.size);
        if (c.size) ++pieces;
        if (c.status == http::BodyStream::Status::end) return out;
    }
}

TEST(CompressStream, RoundTripsThroughTheRealDecodersInSmallSteps) {
    std::string text;
    // The numbers jump about (0, 7919, 5831, ...) and repeat only after 10007 steps, so the text
    // shrinks without being trivial. About 28,000 steps are needed, which keeps the product well
    // inside an int.
    for (int i = 0; text.size() < 300000; ++i) text += "piece " + std::to_string(i * 7919 % 10007) + " ";
    for (Encoding e : {Encoding::gzip, Encoding::br}) {
        // The second number bounds one read. At 5 bytes nearly all encoder output has to be handed
        // out over many calls, which shows whether bytes are lost or repeated in between.
        for (auto [piece, capacity] : {std::pair<std::size_t, std::size_t>{7, 5}, {4096, 64}, {16384, 16384}}) {
            auto stream = compress_stream(http::Body::from_string(text), e, piece);
            int pieces = 0;
            std::string packed = drain(*stream, capacity, pieces);
            std::string back = e == Encoding::gzip ? gunzip(packed) : unbrotli(packed);
            // Compared inside EXPECT_TRUE so that a failure prints sizes and not 300,000 bytes of
            // text twice.
            EXPECT_TRUE(back == text) << encoding_name(e) << " piece=" << piece << " capacity=" << capacity
                                      << " packed=" << packed.size() << " back=" << back.size();
        }
        int pieces = 0;
        // Even an empty body has to give a complete stream that the decoders accept, not zero
        // bytes of output.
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
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
            // The top five bits give 32 byte values from 97 to 128, hence at most five bits of
            // information per byte: the encoders can't shrink this to almost nothing and must
            // produce output early.
            x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
            out[i] = static_cast<char>('a' + (x_ >> 59));
        }
        left_ -= n;
        read_ += n;
        // The end is reported along with the last bytes, not by an extra empty read.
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
        // Taken before ownership moves into the stream; it stays valid for as long as the stream
        // lives.
        Counting* counting = inner.get();
        auto stream = compress_stream(http::Body(std::move(inner)), e);
        std::vector<char> buf(16384);
        // One read has to go on taking input until the encoder yields something. An encoder that
        // gathered the whole body first would have read all 8 MiB by now, against the 2 MiB
        // allowed below.
        auto first = stream->read(buf.data(), buf.size());
        EXPECT_GT(first.size, 0u);
        // Brotli at quality 4 gathers about a megabyte before its first block.
        EXPECT_LE(counting->read_, std::size_t{2} << 20) << encoding_name(e);
    }
}

class Breaks final : public http::BodyStream {
public:
    Chunk read(char* out, std::size_t cap) override {
        // Calls 0, 1 and 2 deliver data and the fourth fails, so the encoder already holds input
        // when the error arrives.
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
        // The inner stream's own message must come through the compressing stream unchanged. A
        // normal end here would pass a cut-off body off as a whole one.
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

// What an encoder really holds: every byte the library allocates, counted
// through its allocator hooks, with the encoder set up as the product sets it
// up and fed in the pieces the transports use.
struct Meter {
    std::size_t now = 0;
    std::size_t peak = 0;
};

// The free hook gets a pointer but no size, so the size is stored in front of the block. With
// eight-byte size_t the 16 extra bytes equal the two slots skipped on return, which keeps the
// alignment malloc gives. Those 16 bytes are not counted, and a failed allocation counts nothing.
void* metered_alloc(void* opaque, std::size_t n) {
    auto* m = static_cast<Meter*>(opaque);
    auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
    if (!p) return nullptr;
    p[0] = n;
    m->now += n;
    m->peak = std::max(m->peak, m->now);
    return p + 2;
}

void metered_free(void* opaque, void* q) {
    if (!q) return;
    // Steps back over the same two slots to reach the stored size and the address malloc returned.
    // The peak stays where it was.
    auto* p = static_cast<std::size_t*>(q) - 2;
    static_cast<Meter*>(opaque)->now -= p[0];
    std::free(p);
}

// The input step for brotli and the size of the output buffer for both encoders.
constexpr std::size_t PIECE = 16 * 1024;

std::size_t brotli_peak(std::string_view body, std::optional<std::size_t> hint) {
    Meter meter;
    BrotliEncoderState* s = BrotliEncoderCreateInstance(metered_alloc, metered_free, &meter);
    // Taken from the product's own function, so the measurement follows any change to its
    // settings. An empty hint stands for a body of unknown length.
    const compression::BrotliSettings settings = compression::brotli_settings(hint);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 4);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(settings.window_bits));
    if (settings.size_hint) BrotliEncoderSetParameter(s, BROTLI_PARAM_SIZE_HINT, *settings.size_hint);
    std::vector<std::uint8_t> out(PIECE);
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min(PIECE, body.size() - at);
        // The final step must be known before the call, since it switches the operation to FINISH.
        // A body of 20,000 bytes goes in as 16,384 and then 3,616 with last set; an empty body
        // still gets one finishing step.
        const bool last = at + n == body.size();
        auto* in = reinterpret_cast<const std::uint8_t*>(body.data() + at);
        std::size_t in_left = n;
        // The output is thrown away by resetting the buffer on every turn. Ordinary steps repeat
        // until their input is taken; the last one repeats until the encoder has also written out
        // all it holds.
        do {
            std::uint8_t* o = out.data();
            std::size_t room = out.size();
            EXPECT_TRUE(BrotliEncoderCompressStream(s, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                                    &in_left, &in, &room, &o, nullptr));
        } while (in_left > 0 || (last && !BrotliEncoderIsFinished(s)));
        at += n;
        if (last) break;
    }
    BrotliEncoderDestroyInstance(s);
    // Reading the peak after the encoder is destroyed is fine, because freeing lowers only the
    // current count.
    return meter.peak;
}

std::size_t gzip_peak(std::string_view body, std::optional<std::size_t> hint) {
    Meter meter;
    z_stream z{};
    // One factor is widened first, so the product is computed in size_t and cannot wrap at 32
    // bits.
    z.zalloc = [](void* o, uInt items, uInt size) { return metered_alloc(o, std::size_t{items} * size); };
    z.zfree = metered_free;
    z.opaque = &meter;
    // Adding 16 to the window bits asks zlib for the gzip wrapper in place of its own.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, compression::gzip_window_bits(hint) + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<Bytef> out(PIECE);
    // zlib's field is not const by default, but deflate does not write to its input. The whole
    // body can go in at once because deflate allocates its memory in deflateInit2, so feeding in
    // pieces would not change the peak.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    int rc = Z_OK;
    // Z_OK means the output buffer filled up before the end, so it is emptied and the call
    // repeated. Any real error leaves the loop and fails the check for Z_STREAM_END.
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, Z_FINISH);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    deflateEnd(&z);
    return meter.peak;
}

// Bodies of `size` bytes of the kinds that cost an encoder most or least.
std::vector<std::string> bodies(std::size_t size) {
    // Seeded with the size, so a given size yields the same bodies on every run and a failure can
    // be repeated.
    std::mt19937_64 random(size);
    std::string text, noise, numbers, zeros(size, '\0');
    while (text.size() < size)
        text += "Le serveur répond en HTTP/2 à " + std::to_string(random() % 1000) + " clients; ";
    noise.resize(size);
    for (char& c : noise) c = static_cast<char>(random());
    while (numbers.size() < size) numbers += std::to_string(random() % 100000) + ",";
    // The loops overshoot by part of a phrase; cutting gives the exact size. The cut may split a
    // two-byte letter, which doesn't matter to encoders that work on bytes.
    text.resize(size);
    numbers.resize(size);
    // The order counts: the budget tests below pick text as element 0 and noise as element 1.
    return {text, noise, numbers, zeros};
}

TEST(EncoderMemory, TheBudgetsChargeCoversWhatAnEncoderHoldsAndLittleMore) {
    // Known lengths across every window size, and bodies of unknown length,
    // which get the largest window.
    struct Case {
        std::size_t size;
        bool stated;
    };
    const Case cases[] = {{32, true},      {939, true},     {4096, true},     {20'000, true},   {65'536, true},
                          {100'000, true}, {262'144, true}, {2u << 20, true}, {2u << 20, false}};
    for (const Case& c : cases) {
        const std::optional<std::size_t> hint = c.stated ? std::optional(c.size) : std::nullopt;
        std::size_t br = 0, gz = 0;
        // The charge is fixed before the content is known, so it is held against the costliest of
        // the four kinds.
        for (const std::string& body : bodies(c.size)) {
            br = std::max(br, brotli_peak(body, hint));
            gz = std::max(gz, gzip_peak(body, hint));
        }
        SCOPED_TRACE(::testing::Message() << c.size << " bytes" << (c.stated ? "" : ", length unknown")
                                          << ": brotli held " << br << ", gzip held " << gz);
        // Together with the checks below, this puts the charge between the measured peak and twice
        // that: an encoder that held 300 kB must be charged 300 to 600 kB.
        EXPECT_LE(br, compression::brotli_memory(hint));
        EXPECT_LE(gz, compression::gzip_memory(hint));
        // Charged far beyond what it holds, a small answer would keep others
        // from being compressed for nothing.
        EXPECT_LE(compression::brotli_memory(hint), 2 * br);
        EXPECT_LE(compression::gzip_memory(hint), 2 * gz);
    }
}

// Every answer compressed as it streams gives its share of the encoder
// budget back, however it ends: read to the end, dropped half-way (a client
// that left), or dropped unread (a HEAD answer).
TEST(EncoderBudget, EveryAnswerGivesItsShareBack) {
    enum class End { read_through, dropped_half_way, dropped_unread };
    const std::pair<const char*, End> ends[] = {
        {"read to the end", End::read_through},
        {"dropped half-way", End::dropped_half_way},
        {"dropped unread", End::dropped_unread},
    };
    const std::string body = bodies(400'000)[1];  // noise: as long compressed
    for (Encoding e : {Encoding::br, Encoding::gzip})
        for (auto [name, end] : ends) {
            SCOPED_TRACE(::testing::Message() << encoding_name(e) << ", " << name);
            const std::size_t before = compression::EncoderBudget::used();
            {
                // The inner scope destroys the answer before the last check, which is how the two
                // dropped cases give their share back.
                auto out = apply_encoding(response(body, {}), e);
                ASSERT_TRUE(out.headers.contains("content-encoding"));
                ASSERT_TRUE(out.body.is_stream());
                // The share is taken when the answer is made, before a byte is read; otherwise the
                // unread case would have nothing to return.
                EXPECT_GT(compression::EncoderBudget::used(), before);
                std::vector<char> buf(16 * 1024);
                if (end == End::read_through) {
                    int pieces = 0;
                    EXPECT_EQ(unbrotli_or_gunzip(e, drain(*out.body.stream(), buf.size(), pieces)), body);
                    // Given back once the encoder is gone, before the
                    // transport lets go of the answer.
                    EXPECT_EQ(compression::EncoderBudget::used(), before);
                } else if (end == End::dropped_half_way) {
                    std::size_t produced = 0;
                    // At 16 KiB a read this takes at least two reads, and stops far short of the
                    // end, as 400,000 bytes of noise don't shrink. The encoder is thus in
                    // mid-stream when the answer is dropped.
                    while (produced < 20'000) {
                        auto c = out.body.stream()->read(buf.data(), buf.size());
                        ASSERT_EQ(c.status, http::BodyStream::Status::more);
                        produced += c.size;
                    }
                }
            }
            EXPECT_EQ(compression::EncoderBudget::used(), before);
        }
}

// Past the budget an answer goes out uncompressed, and nothing is charged.
TEST(EncoderBudget, AnAnswerPastTheBudgetIsSentAsItIs) {
    const std::string body = bodies(2u << 20)[0];
    const std::size_t at_start = compression::EncoderBudget::used();
    // Keeps the answers alive and unread, so their shares add up until one is refused.
    std::vector<http::Response> held;
    std::size_t compressed = 0;
    // The bound ends the test even if no answer is ever refused; compressed would then reach 64
    // and fail the check after the loop.
    while (held.size() < 64) {
        const std::size_t before = compression::EncoderBudget::used();
        held.push_back(apply_encoding(response(body, {}), Encoding::br));
        if (!held.back().headers.contains("content-encoding")) {
            EXPECT_EQ(compression::EncoderBudget::used(), before);
            EXPECT_TRUE(held.back().body.size() == body.size());
            break;
        }
        ++compressed;
        EXPECT_LE(compression::EncoderBudget::used(), compression::EncoderBudget::LIMIT);
    }
    EXPECT_GT(compressed, 0u);
    EXPECT_LT(compressed, 64u);
    // Dropping all the answers at once must return exactly what they took, the refused one having
    // taken nothing.
    held.clear();
    EXPECT_EQ(compression::EncoderBudget::used(), at_start);
}

TEST(CompressedOnce, MakesEachFormOnceOffTheCallersThread) {
    // Static storage keeps the text alive past the end of the test, whatever another thread is
    // still doing with it.
    static const std::string plain = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "llms line " + std::to_string(i % 37) + "\n";
        return s;
    }();
    auto forms = CompressedOnce::create(plain);
    // The first ask finds nothing ready and has the form made meanwhile.
    EXPECT_FALSE(forms->get(Encoding::br));
    std::optional<http::Body> br;
    // Asks again every 5 ms, for about ten seconds at most, since get returns at once whether or
    // not the form is ready.
    for (int i = 0; i < 2000 && !br; ++i) {
        br = forms->get(Encoding::br);
        if (!br) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(br);
    EXPECT_EQ(test_support::unbrotli(bytes_of(*br)), plain);
    // Ready forms are the very same bytes every time.
    EXPECT_EQ(forms->get(Encoding::br)->piece(0).data(), br->piece(0).data());

    auto gz = test_support::made_now(*forms, Encoding::gzip);
    ASSERT_TRUE(gz);
    EXPECT_EQ(test_support::gunzip(bytes_of(*gz)), plain);
    // Identity has no compressed form, so asking gives nothing, even through the helper that got
    // the gzip form.
    EXPECT_FALSE(forms->get(Encoding::identity));
    EXPECT_FALSE(test_support::made_now(*forms, Encoding::identity));
}

}  // namespace
}  // namespace velmora::compression
