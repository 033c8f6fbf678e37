// One compressor behind a small interface, one file per algorithm.
#pragma once

#include <cstddef>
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

// The smallest n in [low, high] with 2^n >= size.
int window_bits_for(std::size_t size, int low, int high);

}  // namespace velmora::compression
