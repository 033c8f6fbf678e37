#include "compression/splice.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "compression/encoder.hpp"

namespace velmora::compression {
namespace {

// RFC 1952 §2.3: magic, DEFLATE, no flags, no time, no extra flags, Unix.
constexpr std::string_view GZIP_HEADER{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10};

void put_le32(char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The 13 byte values that never occur in UTF-8 (RFC 3629 §3).
constexpr std::array<std::uint8_t, 13> NON_UTF8{0xc0, 0xc1, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
                                                0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

// A de Bruijn sequence over those bytes: every ordered pair occurs exactly
// once, so no two placeholders (nor two places in one) share a pair of
// bytes, and Brotli, whose shortest copy is two bytes, finds nothing to copy.
const std::string& placeholder_bytes() {
    static const std::string sequence = [] {
        constexpr int k = static_cast<int>(NON_UTF8.size());
        std::string out;
        // The standard construction from Lyndon words, for pairs (n = 2).
        std::vector<int> a(2 * k, 0);
        auto db = [&](auto& self, int t, int p) -> void {
            if (t > 2) {
                if (2 % p == 0)
                    for (int j = 1; j <= p; ++j) out.push_back(static_cast<char>(NON_UTF8[a[j]]));
                return;
            }
            a[t] = a[t - p];
            self(self, t + 1, p);
            for (int j = a[t - p] + 1; j < k; ++j) {
                a[t] = j;
                self(self, t + 1, t);
            }
        };
        db(db, 1, 1);
        out.push_back(out.front());  // the cycle's last pair, laid out straight
        return out;
    }();
    return sequence;
}

// An uncompressed meta-block header (RFC 7932 §9.2) for 1 to 65536 bytes:
// ISLAST 0, MNIBBLES 4, MLEN - 1, ISUNCOMPRESSED 1, then zero bits up to the
// byte boundary.
std::string uncompressed_meta_block_header(std::size_t length) {
    const std::uint32_t bits = (static_cast<std::uint32_t>(length - 1) << 3) | (1u << 19);
    return {static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
            static_cast<char>((bits >> 16) & 0xff)};
}

struct BrotliState {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    ~BrotliState() {
        if (state) BrotliEncoderDestroyInstance(state);
    }
};

// Feeds `input` and runs `op`, returning everything the encoder writes.
std::optional<std::string> brotli_step(BrotliEncoderState* s, std::string_view input, BrotliEncoderOperation op) {
    std::string out;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t avail_in = input.size();
    for (;;) {
        std::size_t avail_out = 0;
        if (!BrotliEncoderCompressStream(s, op, &avail_in, &next_in, &avail_out, nullptr, nullptr)) return std::nullopt;
        std::size_t size = 0;
        const std::uint8_t* produced = BrotliEncoderTakeOutput(s, &size);
        out.append(reinterpret_cast<const char*>(produced), size);
        if (avail_in == 0 && !BrotliEncoderHasMoreOutput(s)) {
            if (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(s)) continue;
            return out;
        }
    }
}

}  // namespace

void SplicedAnswer::add_copy(std::string_view framing, std::string_view bytes) {
    char* at = scratch.data() + used;
    std::memcpy(at, framing.data(), framing.size());
    if (!bytes.empty()) std::memcpy(at + framing.size(), bytes.data(), bytes.size());
    const std::size_t n = framing.size() + bytes.size();
    used += n;
    add({at, n});
}

std::optional<GzipSplice> GzipSplice::prepare(std::span<const std::string_view> segments, int level) {
    if (segments.empty() || segments.size() > MAX_FIELDS + 1) return std::nullopt;
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    GzipSplice splice;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string_view seg = segments[i];
        const bool last = i + 1 == segments.size();
        // The header goes out with the first segment: one piece fewer in
        // every answer.
        const std::size_t head = i == 0 ? GZIP_HEADER.size() : 0;
        std::string out(head + deflateBound(&zs, seg.size()) + 16, '\0');
        GZIP_HEADER.copy(out.data(), head);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(seg.data()));
        zs.avail_in = static_cast<uInt>(seg.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + head);
        zs.avail_out = static_cast<uInt>(out.size() - head);
        // A full flush ends byte-aligned and forgets the history, so the
        // next segment never refers back across the field between them.
        const int rc = deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
        // An empty segment right after a flush leaves nothing to do, which
        // zlib reports as Z_BUF_ERROR.
        const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK || (rc == Z_BUF_ERROR && seg.empty());
        if (!ok || zs.avail_in != 0) return std::nullopt;
        out.resize(out.size() - zs.avail_out);
        splice.compressed_.push_back(std::move(out));
        splice.crcs_.push_back(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(seg.data()), static_cast<uInt>(seg.size()))));
        splice.lengths_.push_back(seg.size());
        const uLong op = crc32_combine_gen(static_cast<z_off_t>(seg.size()));
        auto& shift = splice.shifts_.emplace_back();
        // Linear: each entry is the sum of those of its bits, and only the
        // 32 single bits need zlib.
        for (std::size_t byte = 0; byte < 4; ++byte) {
            shift[byte][0] = 0;
            for (std::uint32_t v = 1; v < shift[byte].size(); ++v) {
                const std::uint32_t low = v & (0u - v);  // the lowest bit set
                shift[byte][v] = v == low ? static_cast<std::uint32_t>(crc32_combine_op(uLong{v} << (8 * byte), 0, op))
                                          : shift[byte][v ^ low] ^ shift[byte][low];
            }
        }
    }
    return splice;
}

void GzipSplice::assemble(std::span<const std::string_view> fields, SplicedAnswer& out) const {
    uLong crc = crcs_[0];
    std::size_t total = lengths_[0];
    out.add(compressed_[0]);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view f = fields[i];
        if (!f.empty()) {
            // RFC 1951 §3.2.4: a stored block, not the last: BFINAL 0 and
            // BTYPE 00 padded to the byte, then LEN and its complement.
            const auto len = static_cast<std::uint16_t>(f.size());
            const char header[5] = {0, static_cast<char>(len & 0xff), static_cast<char>(len >> 8),
                                    static_cast<char>(~len & 0xff), static_cast<char>((~len >> 8) & 0xff)};
            out.add_copy({header, sizeof header}, f);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(f.data()), static_cast<uInt>(f.size()));
            total += f.size();
        }
        const CrcShift& shift = shifts_[i + 1];
        crc = shift[0][crc & 0xff] ^ shift[1][(crc >> 8) & 0xff] ^ shift[2][(crc >> 16) & 0xff] ^
              shift[3][(crc >> 24) & 0xff] ^ crcs_[i + 1];
        total += lengths_[i + 1];
        out.add(compressed_[i + 1]);
    }
    char trailer[8];
    put_le32(trailer, static_cast<std::uint32_t>(crc));
    put_le32(trailer + 4, static_cast<std::uint32_t>(total));  // ISIZE: the length modulo 2^32
    out.add_copy({trailer, sizeof trailer});
}

std::size_t GzipSplice::memory() const {
    std::size_t n = shifts_.capacity() * sizeof(CrcShift);
    for (const auto& c : compressed_) n += c.capacity();
    return n;
}

std::optional<BrotliSplice> BrotliSplice::prepare(std::span<const std::string_view> segments,
                                                  std::span<const std::size_t> field_lengths, int quality) {
    if (segments.empty() || segments.size() > MAX_FIELDS + 1 || field_lengths.size() + 1 != segments.size())
        return std::nullopt;
    std::size_t total = 0;
    for (auto s : segments) total += s.size();
    for (auto n : field_lengths) {
        if (n > MAX_FIELD_BYTES) return std::nullopt;
        total += n;
    }

    BrotliState encoder;
    if (!encoder.state) return std::nullopt;
    auto* s = encoder.state;
    BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(s, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_DISABLE_LITERAL_CONTEXT_MODELING, 1);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(total));
    // A window no larger than the text: the decoder's buffer follows it.
    BrotliEncoderSetParameter(
        s, BROTLI_PARAM_LGWIN,
        static_cast<std::uint32_t>(window_bits_for(total, BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS)));

    BrotliSplice splice;
    const std::string& placeholders = placeholder_bytes();
    std::size_t next_placeholder = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        auto piece = brotli_step(s, segments[i], last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH);
        if (!piece) return std::nullopt;
        splice.compressed_.push_back(std::move(*piece));
        if (last) break;
        const std::size_t n = field_lengths[i];
        splice.headers_.push_back(n ? uncompressed_meta_block_header(n) : std::string());
        if (n == 0) continue;
        // Each field gets its own stretch of the sequence, so no pair of
        // bytes repeats across the fields either.
        if (next_placeholder + n > placeholders.size()) return std::nullopt;
        const std::string_view placeholder(placeholders.data() + next_placeholder, n);
        next_placeholder += n;
        // Its meta-blocks are dropped: the field's own bytes take their place.
        if (!brotli_step(s, placeholder, BROTLI_OPERATION_FLUSH)) return std::nullopt;
    }
    return splice;
}

void BrotliSplice::assemble(std::span<const std::string_view> fields, SplicedAnswer& out) const {
    out.add(compressed_[0]);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].empty()) out.add_copy(headers_[i], fields[i]);
        out.add(compressed_[i + 1]);
    }
}

std::size_t BrotliSplice::memory() const {
    std::size_t n = 0;
    for (const auto& c : compressed_) n += c.capacity();
    for (const auto& h : headers_) n += h.capacity();
    return n;
}

}  // namespace velmora::compression
