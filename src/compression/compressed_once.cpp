#include "compression/compressed_once.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include "compression/encoder.hpp"
#include "core/blocking_pool.hpp"

namespace velmora::compression {
namespace {

std::optional<std::string> gzip_best(std::string_view in) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Quality 11 costs milliseconds on a document but about 20 ms per KB on
// media that is compressed already (the 80 KB audio clip: 1.7 s of a core at
// every start, for 1% less than quality 5 gives). Larger bodies get the
// quality the page's forms use.
constexpr std::size_t BEST_QUALITY_UP_TO = 64 * 1024;
constexpr int LARGE_BODY_QUALITY = 5;

std::optional<std::string> brotli_best(std::string_view in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    std::size_t size = out.size();
    const int quality = in.size() <= BEST_QUALITY_UP_TO ? BROTLI_MAX_QUALITY : LARGE_BODY_QUALITY;
    // A window no larger than the body loses nothing and spares setting up
    // tables for 4 MB of input.
    const int window = window_bits_for(in.size(), BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS);
    if (out.empty() || !BrotliEncoderCompress(quality, window, BROTLI_MODE_TEXT, in.size(),
                                              reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace

CompressedOnce::Form* CompressedOnce::form_for(http::Encoding encoding) {
    switch (encoding) {
    case http::Encoding::gzip: return &gzip_;
    case http::Encoding::br: return &br_;
    case http::Encoding::identity: return nullptr;
    }
    return nullptr;
}

void CompressedOnce::make(Form& form, bool gzip) {
    auto bytes = gzip ? gzip_best(plain_) : brotli_best(plain_);
    if (!bytes) {
        form.state.store(State::failed, std::memory_order_release);  // answers stay streamed
        return;
    }
    form.bytes = std::move(*bytes);
    form.state.store(State::ready, std::memory_order_release);
}

std::optional<http::Body> CompressedOnce::get(http::Encoding encoding) {
    Form* form = form_for(encoding);
    if (!form) return std::nullopt;
    State state = form->state.load(std::memory_order_acquire);
    if (state == State::ready) return http::Body(http::BorrowedBody{form->bytes});
    if (state == State::absent && form->state.compare_exchange_strong(state, State::pending)) {
        const bool gzip = form == &gzip_;
        blocking_pool().post([self = shared_from_this(), form, gzip] { self->make(*form, gzip); });
    }
    return std::nullopt;
}

void CompressedOnce::make_all() {
    for (Form* form : {&gzip_, &br_}) {
        State state = State::absent;
        if (form->state.compare_exchange_strong(state, State::pending)) make(*form, form == &gzip_);
    }
}

void answer_from(CompressedOnce& forms, http::Response& response) {
    response.encoded = [forms = &forms](http::Encoding encoding) { return forms->get(encoding); };
}

}  // namespace velmora::compression
