// One compressor behind a small interface, one file per algorithm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::compression {

class Encoder {
public:
    virtual ~Encoder() = default;
    // Consumes from [in, in + in_len) and writes into [out, out + out_len),
    // advancing both. With `finish` the encoder also flushes and ends its
    // stream once the input is used up. Returns false on failure.
    virtual bool compress(const char*& in, std::size_t& in_len, char*& out, std::size_t& out_len, bool finish) = 0;
    // True once the end of the compressed stream has been written.
    virtual bool finished() const = 0;
    virtual std::string error() const = 0;
};

// With `size_hint` (the input's length, when known) the encoders size their
// windows to the input: a 1 KB answer need not allocate a 4 MB Brotli ring
// buffer. The output stays decodable by any decoder.

// gzip member (RFC 1952) at the given zlib level.
std::unique_ptr<Encoder> make_gzip_encoder(int level, std::optional<std::size_t> size_hint = std::nullopt);
// Brotli stream (RFC 7932) at the given quality.
std::unique_ptr<Encoder> make_brotli_encoder(int quality, std::optional<std::size_t> size_hint = std::nullopt);

// What the Brotli encoder is told for an input of `size_hint` bytes.
struct BrotliSettings {
    int window_bits;                         // BROTLI_PARAM_LGWIN
    std::optional<std::uint32_t> size_hint;  // BROTLI_PARAM_SIZE_HINT
};
BrotliSettings brotli_settings(std::optional<std::size_t> size_hint);
int gzip_window_bits(std::optional<std::size_t> size_hint);

// The most memory an encoder made for an input of `size_hint` bytes holds at
// once (quality 4 for Brotli, zlib's default memory level for gzip): what a
// share of the encoder budget must cover.
std::size_t brotli_memory(std::optional<std::size_t> size_hint);
std::size_t gzip_memory(std::optional<std::size_t> size_hint);

// The smallest n in [low, high] with 2^n >= size.
int window_bits_for(std::size_t size, int low, int high);

}  // namespace velmora::compression
