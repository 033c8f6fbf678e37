// Compressed answers for a text made of constant segments with a few short
// fields between them (the home page): the segments are compressed once,
// and a request adds only its fields, so that the answer is still one valid
// gzip member or Brotli stream that decodes to exactly the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::compression {

// The longest field a splice takes, and the most fields between segments.
inline constexpr std::size_t MAX_FIELD_BYTES = 32;
inline constexpr std::size_t MAX_FIELDS = 4;

// One request's spliced answer: views of the prepared segments and of its
// own few bytes, which live in this object (so it must not move while the
// views are in use: keep it on the heap). Its arrays are left unset until
// written, so that making one costs nothing per byte.
struct SplicedAnswer {
    // A prepared segment, then each field (its framing and bytes in one
    // piece) followed by the next segment, then the gzip trailer.
    std::array<std::string_view, 2 * MAX_FIELDS + 2> pieces;
    std::size_t count = 0;
    // The fields' bytes and the per-request framing (stored-block or
    // meta-block headers, the gzip trailer).
    std::array<char, MAX_FIELDS*(MAX_FIELD_BYTES + 8) + 16> scratch;
    std::size_t used = 0;

    void add(std::string_view piece) { pieces[count++] = piece; }
    // Copies `framing` and then `bytes` into the scratch space and adds them
    // as one piece.
    void add_copy(std::string_view framing, std::string_view bytes = {});
};

// gzip (RFC 1952) of the segments, each compressed once as raw DEFLATE ending
// on a full flush: byte-aligned, and nothing after it refers back across a
// field. Each field goes out as a stored block; the CRC-32 is joined from
// per-segment values, never computed over the whole text.
class GzipSplice {
public:
    // Null when zlib fails (out of memory).
    static std::optional<GzipSplice> prepare(std::span<const std::string_view> segments, int level);

    // `fields.size()` must be one less than the number of segments, each at
    // most MAX_FIELD_BYTES long.
    void assemble(std::span<const std::string_view> fields, SplicedAnswer& out) const;

    std::size_t memory() const;

private:
    // One per segment; the first begins with the gzip header, the last ends
    // the DEFLATE stream.
    std::vector<std::string> compressed_;
    std::vector<std::uint32_t> crcs_;
    std::vector<std::size_t> lengths_;
    // Joining a segment's CRC onto the text before it multiplies that text's
    // CRC by a constant of the segment's length, a linear map over GF(2):
    // done per answer by four table lookups, one per byte, where zlib's
    // crc32_combine_op spends some 340 instructions. 4 KiB per segment.
    using CrcShift = std::array<std::array<std::uint32_t, 256>, 4>;
    std::vector<CrcShift> shifts_;
};

// Brotli (RFC 7932) for one combination of field lengths. The encoder sees
// the whole text with each field replaced by a placeholder of its length,
// made of bytes that never occur in UTF-8 and whose pairs never repeat, so
// that no copy can reach into a field and every later distance stays right
// whatever the field holds. The placeholders' meta-blocks are cut out at
// flush points and each field goes out as an uncompressed meta-block;
// literal context modelling is off, so the bytes before a segment do not
// change how it decodes.
class BrotliSplice {
public:
    // Null when the encoder fails, or a length is over MAX_FIELD_BYTES.
    static std::optional<BrotliSplice> prepare(std::span<const std::string_view> segments,
                                               std::span<const std::size_t> field_lengths, int quality);

    // The fields must have the lengths this splice was prepared for.
    void assemble(std::span<const std::string_view> fields, SplicedAnswer& out) const;

    std::size_t memory() const;

private:
    std::vector<std::string> compressed_;  // one per segment, meta-blocks ending on a flush
    std::vector<std::string> headers_;     // one per field: its uncompressed meta-block header
};

}  // namespace velmora::compression
