/*
 * Turns what an nghttp2 session has ready, and the answers handlers produce, into batches of bytes
 * for the socket. An answer enters through submit, which stores it in its Stream and hands nghttp2
 * the fields and a body callback. Later, fill pulls frames; while it does, nghttp2 calls read_body
 * for each DATA frame's length or bytes, and send_data when the payload is to be borrowed. The
 * Stream's cursor links these two callbacks, and its phase moves from sending to sent or failed as
 * the body ends.
 */
#include "http/http2_writer.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "http/http2_frames.hpp"
#include "http/transport_rules.hpp"

namespace velmora::http::h2 {
namespace {

// `lasting_*`: the bytes outlive the frame (constants), so nghttp2 need not
// copy them; it copies the others before submit returns.
nghttp2_nv field(std::string_view name, std::string_view value, bool lasting_name = false, bool lasting_value = false) {
    // The casts are there only because nghttp2_nv has non-const pointers; nghttp2 reads through
    // them and does not write.
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      static_cast<std::uint8_t>((lasting_name ? NGHTTP2_NV_FLAG_NO_COPY_NAME : 0) |
                                                (lasting_value ? NGHTTP2_NV_FLAG_NO_COPY_VALUE : 0))};
}

// Every three-digit status as text, for the :status field to name without a
// copy.
constexpr auto STATUS_TEXTS = [] {
    // Indexed by the code less 100: entry 304 has code 404 and holds '4', '0', '4'. There is no
    // terminator, so readers must pass the length.
    std::array<std::array<char, 3>, 900> texts{};
    for (unsigned i = 0; i < texts.size(); ++i) {
        const unsigned code = 100 + i;
        texts[i] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                    static_cast<char>('0' + code % 10)};
    }
    return texts;
}();

// The stream's user data must already be its Stream, since the pointer is used unchecked.
Stream& stream_of(nghttp2_session* session, std::int32_t stream_id) {
    return *static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
}

}  // namespace

// A run of copies stays one piece only while the last piece is a copy that ends where copies_
// ends. Pieces keep offsets instead of pointers because appending may move the string's bytes.
void FrameBatch::copy(std::string_view bytes) {
    if (!pieces_.empty() && !pieces_.back().borrowed.data() &&
        pieces_.back().offset + pieces_.back().size == copies_.size())
        pieces_.back().size += bytes.size();
    else pieces_.push_back(Piece{{}, copies_.size(), bytes.size()});
    copies_.append(bytes);
    size_ += bytes.size();
}

// Frames may start and end anywhere in the pieces. With pieces of 10 and 20 bytes and a length of
// 15 from the start, it borrows 10, steps to piece 1, borrows 5 and leaves offset 5 and framed 15.
// An empty piece is stepped over without being borrowed.
void FrameBatch::add_data(std::string_view header, const Body& body, DataCursor& at, std::size_t length) {
    copy(header);
    std::size_t left = length;
    while (left > 0 && at.piece < body.piece_count()) {
        const std::string_view bytes = body.piece(at.piece);
        const std::size_t take = std::min(left, bytes.size() - at.offset);
        if (take > 0) borrow(bytes.substr(at.offset, take));
        left -= take;
        at.offset += take;
        if (at.offset == bytes.size()) {
            ++at.piece;
            at.offset = 0;
        }
    }
    at.framed += length;
}

// Built only when the batch is complete: the buffers point into copies_, so a later copy or clear
// would invalidate them.
const std::vector<net::const_buffer>& FrameBatch::buffers() {
    buffers_.clear();
    for (const Piece& p : pieces_)
        buffers_.push_back(p.borrowed.data() ? net::buffer(p.borrowed)
                                             : net::buffer(copies_.data() + p.offset, p.size));
    return buffers_;
}

// Must not run while a write is in flight, as it clears the bytes that write reads. The size is
// tested before each pull, so the last frame can carry the batch past WRITE_BATCH.
std::ptrdiff_t FrameWriter::fill(nghttp2_session* session) {
    batch_.clear();
    while (batch_.size() < WRITE_BATCH) {
        const std::size_t before = batch_.size();
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session, &data);
        if (n < 0) return -1;
        if (n > 0) batch_.copy({reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)});
        // Zero bytes returned does not alone mean the session is drained, because send_data may
        // have added frames to the batch during the call. It stops only when neither way added
        // anything.
        if (n == 0 && batch_.size() == before) break;
    }
    return static_cast<std::ptrdiff_t>(batch_.size());
}

void FrameWriter::submit(nghttp2_session* session, Stream& s, Response response) {
    s.response = std::move(response);
    const Response& answer = s.response;
    const bool with_body = body_is_sent(s.request.method, answer.status);
    // Left empty for a status of three digits, which then takes its text from STATUS_TEXTS; a code
    // outside 100 to 999 would index past the table, so it is formatted here.
    const std::string status =
        answer.status >= 100 && answer.status < 1000 ? std::string() : std::to_string(answer.status);
    std::string length;
    // The thread's list of fields, its room kept from answer to answer.
    thread_local std::vector<nghttp2_nv> nva;
    nva.clear();
    if (status.empty()) {
        const auto& text = STATUS_TEXTS[answer.status - 100];
        nva.push_back(field(":status", {text.data(), text.size()}, true, true));
    } else {
        nva.push_back(field(":status", status, true));
    }
    nva.push_back(field("date", http_date(), true));
    for (const Header& h : answer.headers) {
        if (is_transports_field(h.name)) continue;
        nva.push_back(field(h.name, h.value, h.name.lasting(), h.value.lasting()));
    }
    if (const BodyFraming framing = body_framing(answer); framing.kind == BodyFraming::Kind::length) {
        // Assigned to a string declared outside this block because the field only points at its
        // bytes, which must last until the submit below.
        length = std::to_string(framing.length);
        nva.push_back(field("content-length", length, true));
    }

    streams_.hold_answer(s);
    // Comes before the session can pull the body: read_body and send_data move the stream to sent
    // or failed, and may_move allows those only from sending.
    streams_.set_phase(s, StreamPhase::sending);
    nghttp2_data_provider provider{};
    provider.source.ptr = this;
    provider.read_callback = read_body;
    // nghttp2 copies every field not marked lasting, so the strings above
    // need only live until submit returns.
    if (nghttp2_submit_response(session, s.id, nva.data(), nva.size(), with_body ? &provider : nullptr) != 0) {
        // The stream closes with the reset and settles as aborted.
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
        return;
    }
    // Without a provider neither body callback runs, so nothing else would mark the answer as
    // sent.
    if (!with_body) streams_.set_phase(s, StreamPhase::sent);
}

// Works from the stream id alone and leaves the Stream's phase to the caller. With no data
// provider, the header block itself ends the stream.
bool FrameWriter::submit_too_large(nghttp2_session* session, std::int32_t stream_id) {
    nghttp2_nv head[] = {field(":status", "413", true, true), field("date", http_date(), true)};
    return nghttp2_submit_response(session, stream_id, head, std::size(head), nullptr) == 0;
}

ssize_t FrameWriter::read_body(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                               std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& writer = *static_cast<FrameWriter*>(source->ptr);
    Stream& s = stream_of(session, stream_id);
    Body& body = s.response.body;
    if (!body.is_stream()) {
        // Only says how much the frame carries; send_data takes the bytes
        // from the body itself.
        const std::size_t left = *body.size() - s.data.framed;
        // For a body of 20000 bytes and a length of 16384, the first call gives 16384 and the
        // second 3616 with EOF. This relies on send_data advancing framed between calls. An empty
        // body gives 0 with EOF at once.
        const std::size_t n = std::min(length, left);
        *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
        if (n == left) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    BodyStream& stream = *body.stream();
    // An empty piece that is neither end nor error is read past here, so nghttp2 is never given a
    // length of 0 without EOF.
    for (;;) {
        auto piece = read_stream(stream, reinterpret_cast<char*>(buf), length, s.taken, s.error);
        if (piece.status == BodyStream::Status::error) {
            writer.streams_.set_phase(s, StreamPhase::failed);
            // Resets the stream with INTERNAL_ERROR.
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        if (piece.status == BodyStream::Status::end) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            // Streamed bytes are copied into nghttp2's buffer without the NO_COPY flag, so
            // send_data is not called for them and the phase has to change here. The final piece
            // may still carry bytes.
            writer.streams_.set_phase(s, StreamPhase::sent);
            return static_cast<ssize_t>(piece.size);
        }
        if (piece.size > 0) return static_cast<ssize_t>(piece.size);
    }
}

int FrameWriter::send_data(nghttp2_session* session, nghttp2_frame* frame, const std::uint8_t* framehd,
                           std::size_t length, nghttp2_data_source* source, void*) {
    auto& writer = *static_cast<FrameWriter*>(source->ptr);
    Stream& s = stream_of(session, frame->hd.stream_id);
    writer.batch_.add_data({reinterpret_cast<const char*>(framehd), FRAME_HEADER}, s.response.body, s.data, length);
    // At this point the last payload is only in the batch, not yet on the socket, so the body's
    // bytes must still outlive the coming write.
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) writer.streams_.set_phase(s, StreamPhase::sent);
    return 0;
}

}  // namespace velmora::http::h2
