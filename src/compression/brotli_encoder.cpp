#include <brotli/encode.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "compression/encoder.hpp"

namespace velmora::compression {
namespace {

// At most a 256 KiB window: on what this server compresses as it streams
// (the executable, above all) a 1 MiB window gains 0.3% and costs three
// times the memory per answer.
constexpr int MAX_WINDOW_BITS = 18;
// From a stated size of 1 MiB on, quality 4 switches to a hash table of
// 4 MiB; on executables that is slower and compresses no better.
constexpr std::uint32_t MAX_SIZE_HINT = (1u << 20) - 1;

// The most libbrotlienc (1.0.9) holds at quality 4 for each window size
// (10 to 18 bits), in KiB: its peak over text, executables, random bytes,
// zeros and data of many short matches, of every length the window is
// chosen for (unbounded for the largest), plus a quarter. Half a megabyte of
// it is the hash table, whatever the input; the rest grows with the window.
// A unit test holds the library to these figures.
constexpr std::size_t HELD_KIB[] = {704, 768, 768, 896, 1024, 1600, 2240, 2624, 5568};
static_assert(std::size(HELD_KIB) == MAX_WINDOW_BITS - BROTLI_MIN_WINDOW_BITS + 1);

class BrotliEncoder final : public Encoder {
public:
    BrotliEncoder(int quality, std::optional<std::size_t> size_hint)
        : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (!state_) throw std::bad_alloc();
        const BrotliSettings settings = brotli_settings(size_hint);
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(settings.window_bits));
        if (settings.size_hint) BrotliEncoderSetParameter(state_, BROTLI_PARAM_SIZE_HINT, *settings.size_hint);
    }
    ~BrotliEncoder() override { BrotliEncoderDestroyInstance(state_); }

    bool compress(const char*& in, std::size_t& in_len, char*& out, std::size_t& out_len, bool finish) override {
        auto* next_in = reinterpret_cast<const std::uint8_t*>(in);
        auto* next_out = reinterpret_cast<std::uint8_t*>(out);
        std::size_t avail_in = in_len, avail_out = out_len;
        BROTLI_BOOL ok =
            BrotliEncoderCompressStream(state_, finish ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS, &avail_in,
                                        &next_in, &avail_out, &next_out, nullptr);
        in += in_len - avail_in;
        in_len = avail_in;
        out += out_len - avail_out;
        out_len = avail_out;
        if (!ok) return false;
        if (finish && BrotliEncoderIsFinished(state_)) done_ = true;
        return true;
    }

    bool finished() const override { return done_; }
    std::string error() const override { return "brotli encoder: compression failed"; }

private:
    BrotliEncoderState* state_;
    bool done_ = false;
};

}  // namespace

BrotliSettings brotli_settings(std::optional<std::size_t> size_hint) {
    if (!size_hint) return {MAX_WINDOW_BITS, std::nullopt};
    return {window_bits_for(*size_hint, BROTLI_MIN_WINDOW_BITS, MAX_WINDOW_BITS),
            static_cast<std::uint32_t>(std::min<std::size_t>(*size_hint, MAX_SIZE_HINT))};
}

std::size_t brotli_memory(std::optional<std::size_t> size_hint) {
    return HELD_KIB[brotli_settings(size_hint).window_bits - BROTLI_MIN_WINDOW_BITS] << 10;
}

std::unique_ptr<Encoder> make_brotli_encoder(int quality, std::optional<std::size_t> size_hint) {
    return std::make_unique<BrotliEncoder>(quality, size_hint);
}

}  // namespace velmora::compression
