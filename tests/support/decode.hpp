// The real decoders (zlib, libbrotlidec) over a whole compressed body, for
// tests that check what encoders and splices produce.
#pragma once

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace velmora::test_support {

// One whole gzip member, its CRC-32 and length checked, and nothing after it.
inline std::string gunzip(const std::string& in) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::string out(8 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    const bool whole = z.avail_in == 0;
    inflateEnd(&z);
    return rc == Z_STREAM_END && whole ? out : "<gzip stream broken>";
}

// One whole Brotli stream.
inline std::string unbrotli(const std::string& in) {
    std::string out(8 << 20, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "<brotli stream broken>";
    out.resize(size);
    return out;
}

}  // namespace velmora::test_support
