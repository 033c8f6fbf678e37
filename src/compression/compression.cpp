#include "compression/compression.hpp"

#include <array>
#include <string>
#include <vector>

#include "compression/encoder.hpp"
#include "compression/encoder_budget.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "metrics/counters.hpp"

namespace velmora {
namespace {

constexpr int GZIP_LEVEL = 6;
constexpr int BROTLI_QUALITY = 4;
// Below this the encoding's own overhead outweighs any saving.
constexpr std::size_t MIN_SIZE = 32;
constexpr std::size_t STREAM_INPUT_PIECE = 16 * 1024;

bool is_visible_text(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7e))) return false;
    return true;
}

bool icontains(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (ascii::iequals(haystack.substr(i, needle.size()), needle)) return true;
    return false;
}

std::optional<Encoding> parse_name(std::string_view name) {
    if (ascii::iequals(name, "gzip") || ascii::iequals(name, "x-gzip")) return Encoding::gzip;
    if (ascii::iequals(name, "br")) return Encoding::br;
    if (ascii::iequals(name, "identity")) return Encoding::identity;
    return std::nullopt;  // "*", deflate, compress, zstd... are not ours
}

// "q=0.5" and the like (RFC 9110 §12.4.2), in thousandths; nullopt for any
// other shape.
std::optional<unsigned> parse_quality(std::string_view p) {
    if (p.size() < 3 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') return std::nullopt;
    p.remove_prefix(2);
    if (p[0] != '0' && p[0] != '1') return std::nullopt;
    unsigned value = static_cast<unsigned>(p[0] - '0') * 1000;
    p.remove_prefix(1);
    if (!p.empty()) {
        if (p[0] != '.' || p.size() > 4) return std::nullopt;
        unsigned scale = 100;
        for (char c : p.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            value += static_cast<unsigned>(c - '0') * scale;
            scale /= 10;
        }
    }
    if (value > 1000) return std::nullopt;
    return value;
}

// Ties go to the better compressor.
int preference(Encoding e) {
    switch (e) {
    case Encoding::br: return 2;
    case Encoding::gzip: return 1;
    case Encoding::identity: return 0;
    }
    return 0;
}

std::optional<std::size_t> plain_decimal(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    return v;
}

// What an answer compressed as its body streams is charged of the
// EncoderBudget: its encoder at most, for its body's length, and the buffer
// a streamed body is read into.
std::size_t encoder_charge(Encoding e, const http::Body& body, std::size_t piece) {
    const std::optional<std::size_t> size = body.size();
    const std::size_t encoder = e == Encoding::br ? compression::brotli_memory(size) : compression::gzip_memory(size);
    return encoder + (body.is_stream() ? piece : 0);
}

// Pulls the inner body through an encoder. Each read consumes at most
// `piece` bytes of input, so output leaves as input is read rather than
// after the whole body has been compressed.
class CompressingStream final : public http::BodyStream {
public:
    // `reserved`: the share of the encoder budget this stream holds, given
    // back once its encoder is gone.
    CompressingStream(http::Body inner, Encoding encoding, std::size_t piece, std::size_t reserved = 0)
        : inner_(std::move(inner)), encoding_(encoding), piece_(piece), reserved_(reserved) {
        if (!inner_.is_stream()) pieces_left_ = inner_.piece_count();
    }
    ~CompressingStream() override { release(); }
    CompressingStream(const CompressingStream&) = delete;
    CompressingStream& operator=(const CompressingStream&) = delete;

    Chunk read(char* out, std::size_t capacity) override {
        if (state_ == State::done) return {0, Status::end};
        // Created on first read: a HEAD answer never pays for an encoder.
        if (state_ == State::unstarted) {
            try {
                auto hint = inner_.size();
                encoder_ = encoding_ == Encoding::br ? compression::make_brotli_encoder(BROTLI_QUALITY, hint)
                                                     : compression::make_gzip_encoder(GZIP_LEVEL, hint);
            } catch (const std::exception&) {
                error_ = std::string(encoding_name(encoding_)) + " encoder: out of memory";
                return {0, Status::error};
            }
            state_ = State::reading_input;
        }
        char* cursor = out;
        std::size_t room = capacity;
        while (room == capacity) {  // until some output has been produced
            if (pending_.empty() && state_ == State::reading_input && !refill()) return {0, Status::error};
            const char* in = pending_.data();
            std::size_t in_len = pending_.size();
            // FINISH as soon as the last input is handed over: both encoders
            // accept input with it, and Brotli then takes its one-shot path,
            // which skips clearing tables sized for far larger inputs.
            const bool finish = state_ == State::input_read;
            if (!encoder_->compress(in, in_len, cursor, room, finish)) {
                error_ = encoder_->error();
                return {0, Status::error};
            }
            pending_ = std::string_view(in, in_len);
        }
        if (!encoder_->finished()) return {capacity - room, Status::more};
        // Brotli's state runs to megabytes; give it back now rather than
        // when the transport is done with the response, so that many
        // answers waiting on slow sockets do not each hold one.
        encoder_.reset();
        release();
        state_ = State::done;
        return {capacity - room, Status::end};
    }

    std::string error_message() const override { return error_; }

private:
    void release() {
        if (reserved_ > 0) compression::EncoderBudget::give(reserved_);
        reserved_ = 0;
    }

    // Takes the next input piece; false when the inner body failed.
    bool refill() {
        if (!inner_.is_stream()) {
            while (rest_.empty() && pieces_left_ > 0) rest_ = inner_.piece(inner_.piece_count() - pieces_left_--);
            pending_ = rest_.substr(0, piece_);
            rest_.remove_prefix(pending_.size());
            if (rest_.empty() && pieces_left_ == 0) state_ = State::input_read;
            return true;
        }
        buffer_.resize(piece_);
        auto got = http::read_stream(*inner_.stream(), buffer_.data(), buffer_.size(), taken_, error_);
        if (got.status == Status::error) return false;
        pending_ = std::string_view(buffer_.data(), got.size);
        if (got.status == Status::end) state_ = State::input_read;
        return true;
    }

    http::Body inner_;
    Encoding encoding_;
    std::unique_ptr<compression::Encoder> encoder_;
    std::size_t piece_;
    std::size_t reserved_;         // of the encoder budget
    std::size_t pieces_left_ = 0;  // pieces of a body of known length not yet begun
    std::size_t taken_ = 0;        // bytes read from an inner stream
    std::string_view rest_;        // unread part of the current piece
    std::string_view pending_;     // input handed out but not yet consumed
    std::vector<char> buffer_;
    enum class State {
        unstarted,      // no read yet: no encoder
        reading_input,  // the encoder takes the inner body piece by piece
        input_read,     // all of it is handed over: the encoder finishes
        done,           // the encoder is gone and its share of the budget given back
    } state_ = State::unstarted;
    std::string error_;
};

}  // namespace

Encoding choose_encoding(const http::Headers& headers) {
    std::optional<Encoding> best;
    unsigned best_q = 0;
    for (const http::Header& h : headers) {
        if (h.name != "accept-encoding" || !is_visible_text(h.value)) continue;
        std::string_view rest = h.value;
        for (;;) {
            auto comma = rest.find(',');
            std::string_view entry = ascii::trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (!entry.empty()) {
                auto semi = entry.find(';');
                auto name = parse_name(ascii::trim(entry.substr(0, semi)));
                std::optional<unsigned> q = 1000;
                if (semi != std::string_view::npos) q = parse_quality(ascii::trim(entry.substr(semi + 1)));
                if (name && q && *q > 0 &&
                    (!best || *q > best_q || (*q == best_q && preference(*name) > preference(*best)))) {
                    best = name;
                    best_q = *q;
                }
            }
            if (comma == std::string_view::npos) break;
        }
    }
    return best.value_or(Encoding::identity);
}

bool worth_compressing(std::optional<std::size_t> size, std::string_view type) {
    if (size && *size < MIN_SIZE) return false;
    // SVG is text and compresses well; other images are compressed already.
    return type == "image/svg+xml" || !(type.starts_with("application/grpc") || type.starts_with("image/") ||
                                        type.starts_with("text/event-stream"));
}

namespace {

// Every answer is counted by the coding it leaves with.
void count_as_is() {
    metrics::answer_coded(metrics::Coding::identity, metrics::Form::plain);
}

}  // namespace

http::Response apply_encoding(http::Response response, Encoding encoding) {
    auto& headers = response.headers;
    if (headers.contains("content-encoding") || headers.contains("content-range")) {
        count_as_is();
        return response;
    }

    std::optional<std::size_t> size = response.body.size();
    if (!size)
        if (const http::Header* cl = headers.find("content-length")) size = plain_decimal(cl->value);
    std::string_view type;
    if (const http::Header* ct = headers.find("content-type"); ct && is_visible_text(ct->value)) type = ct->value;
    if (!worth_compressing(size, type)) {
        count_as_is();
        return response;
    }

    bool varies = false;
    for (const http::Header& h : headers)
        if (h.name == "vary" && icontains(h.value, "accept-encoding")) varies = true;
    if (!varies) headers.add("vary", "accept-encoding");

    if (encoding == Encoding::identity) {
        count_as_is();
        return response;
    }
    // A producer that has this coding ready (the page, spliced from
    // segments compressed once) saves compressing the body here.
    std::optional<http::Body> ready;
    if (response.encoded) ready = response.encoded(encoding);
    const std::size_t reserved = ready ? 0 : encoder_charge(encoding, response.body, STREAM_INPUT_PIECE);
    if (reserved > 0 && !compression::EncoderBudget::take(reserved)) {
        log::event(log::Level::debug, "compression", "the encoder budget is spent: answer sent uncompressed",
                   {{"encoding", encoding_name(encoding)}, {"charge_kib", std::to_string(reserved >> 10)}});
        count_as_is();
        return response;
    }
    metrics::answer_coded(encoding == Encoding::br ? metrics::Coding::br : metrics::Coding::gzip,
                          !ready                     ? metrics::Form::streamed
                          : ready->piece_count() > 1 ? metrics::Form::spliced
                                                     : metrics::Form::once);
    headers.erase("accept-ranges");
    headers.erase("content-length");
    headers.set("content-encoding", http::HeaderText(encoding_name(encoding)));
    response.body = ready ? std::move(*ready)
                          : http::Body(std::make_unique<CompressingStream>(std::move(response.body), encoding,
                                                                           STREAM_INPUT_PIECE, reserved));
    response.encoded = nullptr;
    return response;
}

// Declared for tests and benchmarks only (tests/support/helpers.hpp): outside
// the layer, with no share of the budget.
std::unique_ptr<http::BodyStream> compress_stream(http::Body body, Encoding encoding, std::size_t input_piece) {
    return std::make_unique<CompressingStream>(std::move(body), encoding, input_piece);
}

}  // namespace velmora
