// The settings the forms compressed once are made at, and what an answer
// compressed as it streams is charged of the encoder budget.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>

#include "compression/compressed_once.hpp"
#include "compression/compression.hpp"
#include "compression/encoder.hpp"
#include "compression/encoder_budget.hpp"
#include "support/helpers.hpp"

namespace velmora {
namespace {

std::string bytes_of(const http::Body& body) {
    std::string out;
    for (std::size_t i = 0; i < body.piece_count(); ++i) out += body.piece(i);
    return out;
}

// Text of many different words: Brotli's qualities compress it to
// different lengths.
std::string words(std::size_t size) {
    std::mt19937 random(7);
    static const char* const WORDS[] = {"serveur", "answer", "خادم", "Brotli", "window", "fenêtre", "قالب", "page"};
    std::string out;
    while (out.size() < size) out += std::string(WORDS[random() % 8]) + std::to_string(random() % 5000) + ' ';
    out.resize(size);
    return out;
}

std::string brotli_at(std::string_view in, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    std::size_t size = out.size();
    const int window = compression::window_bits_for(in.size(), BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS);
    EXPECT_TRUE(BrotliEncoderCompress(quality, window, BROTLI_MODE_TEXT, in.size(),
                                      reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Up to 64 KiB a constant body's Brotli form is made at quality 11, which
// costs milliseconds there; past it, at quality 5, which is where quality
// 11 began to cost a core for seconds at every start.
TEST(CompressedOnce, BrotliFormAtTheBestQualityUpTo64KiBAndAtQuality5Past) {
    const std::pair<std::size_t, int> cases[] = {{939, 11}, {64 * 1024, 11}, {64 * 1024 + 1, 5}, {100'000, 5}};
    for (auto [size, quality] : cases) {
        SCOPED_TRACE(::testing::Message() << size << " bytes");
        const std::string plain = words(size);
        const std::string other = brotli_at(plain, quality == 11 ? 5 : 11);
        const std::string expected = brotli_at(plain, quality);
        ASSERT_NE(expected, other);
        auto forms = compression::CompressedOnce::create(plain);
        const std::optional<http::Body> br = test_support::made_now(*forms, http::Encoding::br);
        ASSERT_TRUE(br);
        const std::string made = bytes_of(*br);
        EXPECT_TRUE(made == expected) << made.size() << " bytes, at quality " << quality << " " << expected.size()
                                      << (made == other ? ": made at the other quality" : "");
    }
}

// A body that is read (a file, a stream) as it is compressed.
class Streamed final : public http::BodyStream {
public:
    explicit Streamed(std::size_t size) : left_(size), size_(size) {}
    Chunk read(char* out, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, left_);
        std::fill_n(out, n, 'a');
        left_ -= n;
        return {n, left_ == 0 ? Status::end : Status::more};
    }
    std::optional<std::size_t> length() const override { return size_; }

private:
    std::size_t left_;
    std::size_t size_;
};

// Charged the most its encoder holds for the body's length, and for a
// stream also the 16 KiB piece it is read into; all of it given back with
// the answer.
TEST(EncoderBudget, AnAnswerIsChargedItsEncoderAndTheBufferItsStreamIsReadInto) {
    constexpr std::size_t PIECE = 16 * 1024;
    for (http::Encoding encoding : {http::Encoding::br, http::Encoding::gzip})
        for (std::size_t size : {std::size_t{1000}, std::size_t{300'000}})
            for (bool stream : {false, true}) {
                SCOPED_TRACE(::testing::Message() << http::encoding_name(encoding) << ", " << size << " bytes"
                                                  << (stream ? " streamed" : " in memory"));
                const std::size_t encoder =
                    encoding == http::Encoding::br ? compression::brotli_memory(size) : compression::gzip_memory(size);
                const std::size_t before = compression::EncoderBudget::used();
                {
                    http::Response r;
                    r.body = stream ? http::Body(std::make_unique<Streamed>(size))
                                    : http::Body::from_string(std::string(size, 'a'));
                    const http::Response out = apply_encoding(std::move(r), encoding);
                    ASSERT_TRUE(out.headers.contains("content-encoding"));
                    EXPECT_EQ(compression::EncoderBudget::used() - before, encoder + (stream ? PIECE : 0));
                }
                EXPECT_EQ(compression::EncoderBudget::used(), before);
            }
}

// An answer taken from a form made once holds no encoder: it is charged
// nothing, and the budget is as it was however many such answers go out.
TEST(EncoderBudget, AnAnswerFromAReadyFormIsChargedNothing) {
    const std::string plain = words(10'000);
    auto forms = compression::CompressedOnce::create(plain);
    forms->make_all();
    const std::size_t before = compression::EncoderBudget::used();
    for (http::Encoding encoding : {http::Encoding::br, http::Encoding::gzip}) {
        http::Response r;
        r.body = http::BorrowedBody{plain};
        compression::answer_from(*forms, r);
        const http::Response out = apply_encoding(std::move(r), encoding);
        ASSERT_TRUE(out.headers.contains("content-encoding"));
        ASSERT_FALSE(out.body.is_stream());
        EXPECT_EQ(compression::EncoderBudget::used(), before) << http::encoding_name(encoding);
    }
    EXPECT_EQ(compression::EncoderBudget::used(), before);
}

// The budget fills to its last byte, and not one past it.
TEST(EncoderBudget, TakesUpToItsLimitExactly) {
    const std::size_t room = compression::EncoderBudget::LIMIT - compression::EncoderBudget::used();
    ASSERT_GT(room, 1u);
    EXPECT_FALSE(compression::EncoderBudget::take(room + 1));
    ASSERT_TRUE(compression::EncoderBudget::take(room - 1));
    EXPECT_TRUE(compression::EncoderBudget::take(1));
    EXPECT_EQ(compression::EncoderBudget::used(), compression::EncoderBudget::LIMIT);
    EXPECT_FALSE(compression::EncoderBudget::take(1));
    EXPECT_TRUE(compression::EncoderBudget::take(0));
    compression::EncoderBudget::give(room);
    EXPECT_EQ(compression::EncoderBudget::LIMIT - compression::EncoderBudget::used(), room);
}

// The encoders a streamed answer gets, fed as the layer feeds them (16 KiB
// pieces, the last with the finish), set up as the encoder budget's figures
// were measured: Brotli quality 4 with the window and size hint its
// settings give, gzip level 6 with its window and memory level 8.
std::string reference_stream(http::Encoding encoding, std::string_view in) {
    constexpr std::size_t PIECE = 16 * 1024;
    std::string out;
    if (encoding == http::Encoding::br) {
        BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        const compression::BrotliSettings settings = compression::brotli_settings(in.size());
        BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 4);
        BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(settings.window_bits));
        if (settings.size_hint) BrotliEncoderSetParameter(s, BROTLI_PARAM_SIZE_HINT, *settings.size_hint);
        for (std::size_t at = 0;;) {
            const std::size_t n = std::min(PIECE, in.size() - at);
            const bool last = at + n == in.size();
            auto* next = reinterpret_cast<const std::uint8_t*>(in.data() + at);
            std::size_t left = n;
            do {
                std::size_t room = 0;
                EXPECT_TRUE(BrotliEncoderCompressStream(s, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                                        &left, &next, &room, nullptr, nullptr));
                std::size_t size = 0;
                const std::uint8_t* produced = BrotliEncoderTakeOutput(s, &size);
                out.append(reinterpret_cast<const char*>(produced), size);
            } while (left > 0 || BrotliEncoderHasMoreOutput(s) || (last && !BrotliEncoderIsFinished(s)));
            at += n;
            if (last) break;
        }
        BrotliEncoderDestroyInstance(s);
        return out;
    }
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, compression::gzip_window_bits(in.size()) + 16, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    out.resize(deflateBound(&z, in.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(StreamedEncoders, AreSetUpAsTheirShareOfTheBudgetWasMeasured) {
    for (http::Encoding encoding : {http::Encoding::br, http::Encoding::gzip})
        for (std::size_t size : {std::size_t{939}, std::size_t{100'000}, std::size_t{1u << 20}}) {
            SCOPED_TRACE(::testing::Message() << http::encoding_name(encoding) << ", " << size << " bytes");
            const std::string plain = words(size);
            http::Response r;
            r.body = http::Body::from_string(plain);
            http::Response out = apply_encoding(std::move(r), encoding);
            ASSERT_TRUE(out.body.is_stream());
            std::string made;
            std::vector<char> buf(16 * 1024);
            for (;;) {
                const auto chunk = out.body.stream()->read(buf.data(), buf.size());
                ASSERT_NE(chunk.status, http::BodyStream::Status::error);
                made.append(buf.data(), chunk.size);
                if (chunk.status == http::BodyStream::Status::end) break;
            }
            const std::string expected = reference_stream(encoding, plain);
            EXPECT_TRUE(made == expected) << made.size() << " bytes, set up as measured " << expected.size();
        }
}

}  // namespace
}  // namespace velmora
