#include <zlib.h>

#include <new>

#include "compression/encoder.hpp"

namespace velmora::compression {
namespace {

// zlib's default: a 64 KiB hash table and a 64 KiB buffer of pending
// symbols, whatever the window.
constexpr int MEM_LEVEL = 8;

class GzipEncoder final : public Encoder {
public:
    GzipEncoder(int level, int window_bits) {
        // + 16 asks zlib for the gzip wrapper (RFC 1952).
        if (deflateInit2(&z_, level, Z_DEFLATED, window_bits + 16, MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~GzipEncoder() override { deflateEnd(&z_); }

    bool compress(const char*& in, std::size_t& in_len, char*& out, std::size_t& out_len, bool finish) override {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z_.avail_in = static_cast<uInt>(in_len);
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(out_len);
        int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
        std::size_t used = in_len - z_.avail_in;
        std::size_t wrote = out_len - z_.avail_out;
        in += used;
        in_len -= used;
        out += wrote;
        out_len -= wrote;
        if (rc == Z_STREAM_END) {
            done_ = true;
            return true;
        }
        // Z_BUF_ERROR only means "no progress possible now"; not a failure.
        if (rc == Z_OK || rc == Z_BUF_ERROR) return true;
        error_ = z_.msg ? z_.msg : "deflate failed";
        return false;
    }

    bool finished() const override { return done_; }
    std::string error() const override { return "gzip encoder: " + error_; }

private:
    z_stream z_{};
    bool done_ = false;
    std::string error_;
};

}  // namespace

int window_bits_for(std::size_t size, int low, int high) {
    int bits = low;
    while (bits < high && (std::size_t{1} << bits) < size) ++bits;
    return bits;
}

int gzip_window_bits(std::optional<std::size_t> size_hint) {
    // zlib's window is 512 bytes to 32 KiB (9 to 15 bits).
    return size_hint ? window_bits_for(*size_hint, 9, 15) : 15;
}

std::size_t gzip_memory(std::optional<std::size_t> size_hint) {
    // deflateInit2's own account (zconf.h): the window twice over with its
    // chain links, the hash table and the symbol buffer; plus its state.
    return (std::size_t{1} << (gzip_window_bits(size_hint) + 2)) + (std::size_t{1} << (MEM_LEVEL + 9)) + (8u << 10);
}

std::unique_ptr<Encoder> make_gzip_encoder(int level, std::optional<std::size_t> size_hint) {
    return std::make_unique<GzipEncoder>(level, gzip_window_bits(size_hint));
}

}  // namespace velmora::compression
