#include <brotli/encode.h>

#include <algorithm>
#include <new>

#include "compression/encoder.hpp"

namespace velmora::compression {
namespace {

class BrotliEncoder final : public Encoder {
public:
    BrotliEncoder(int quality, std::optional<std::size_t> size_hint)
        : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
        if (!state_) throw std::bad_alloc();
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
        // At most a 1 MiB window: a larger one gains little on what this
        // server compresses and costs megabytes of state per answer.
        constexpr int MAX_WINDOW_BITS = 20;
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, MAX_WINDOW_BITS);
        if (size_hint) {
            BrotliEncoderSetParameter(
                state_, BROTLI_PARAM_LGWIN,
                static_cast<std::uint32_t>(window_bits_for(*size_hint, BROTLI_MIN_WINDOW_BITS, MAX_WINDOW_BITS)));
            BrotliEncoderSetParameter(state_, BROTLI_PARAM_SIZE_HINT,
                                      static_cast<std::uint32_t>(std::min<std::size_t>(*size_hint, 1u << 30)));
        }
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

std::unique_ptr<Encoder> make_brotli_encoder(int quality, std::optional<std::size_t> size_hint) {
    return std::make_unique<BrotliEncoder>(quality, size_hint);
}

}  // namespace velmora::compression
