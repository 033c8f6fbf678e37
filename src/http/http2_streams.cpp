/*
 * Holds a connection's streams from the first header field to the end of the answer, and keeps
 * finished ones per thread for reuse. take_field charges each field and stores it, set_phase gives
 * back head and answer bytes and keeps the slot count as phases change, and close settles a
 * stream, unlinks it and picks its next holder: the thread's pool, the retired list or the
 * orphans. Held bytes are counted on the stream, on the connection and in a budget for the
 * process, and the three must move together.
 */
#include "http/http2_streams.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "http/head_budget.hpp"
#include "http/header_names.hpp"

namespace velmora::http::h2 {
namespace {

// The sanitizer builds (the tests' and the fuzzer's) stop at a move that
// may_move forbids; a release leaves such a stream as it is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool STOP_AT_A_WRONG_MOVE = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test is nested because a compiler without
// that macro could not parse the call in the same condition.
constexpr bool STOP_AT_A_WRONG_MOVE = true;
#else
constexpr bool STOP_AT_A_WRONG_MOVE = false;
#endif
#else
constexpr bool STOP_AT_A_WRONG_MOVE = false;
#endif

// The head is the connection's to hold until a handler takes it.
constexpr bool holds_head(StreamPhase p) {
    return p == StreamPhase::receiving || p == StreamPhase::queued;
}

// The answer has begun: its stream's close is the connection's last answer.
constexpr bool answered(StreamPhase p) {
    return p == StreamPhase::sending || p == StreamPhase::sent || p == StreamPhase::failed;
}

}  // namespace

// A body counts only when the response owns its bytes. A header with a 12 byte name and a 9 byte
// value costs 53.
std::size_t held_answer_cost(const Response& response) {
    std::size_t bytes = 0;
    for (const Header& h : response.headers) bytes += h.name.size() + h.value.size() + 32;
    if (response.body.owns_bytes()) bytes += response.body.bytes().size();
    return bytes;
}

// Resets only the counters, flags and framing state. The request, response, error and head text
// were already emptied by StreamPool::give, and the links by unlink.
void Stream::reuse(std::int32_t stream_id) {
    id = stream_id;
    phase = StreamPhase::receiving;
    began = Clock::now();
    header_bytes = fields = body_bytes = answer_bytes = taken = 0;
    data = {};
    settled = handler_running = gone = false;
}

// Appends only within the spare capacity, because growing head_text would move it and leave
// earlier borrowed views dangling. With 500 of 512 bytes used, a 20 byte value gets a string of
// its own, yet still counts in head_text_wanted, so the next reserve can be larger.
HeaderText Stream::keep_text(std::string_view value) {
    head_text_wanted += value.size();
    if (head_text.capacity() - head_text.size() < value.size()) return HeaderText::owned(std::string(value));
    const std::size_t at = head_text.size();
    head_text.append(value);
    return HeaderText::borrowed(std::string_view(head_text).substr(at, value.size()));
}

namespace {

struct KeptStreams {
    std::array<std::unique_ptr<Stream>, StreamPool::KEPT> streams;
    std::size_t count = 0;
    ~KeptStreams();
};

// Set once the thread's kept streams are gone (at its exit): a stream freed
// after that is deleted.
thread_local bool kept_streams_gone = false;
thread_local KeptStreams kept_streams;

KeptStreams::~KeptStreams() {
    // Runs before the array is destroyed, so the streams' own destructors already see the flag
    // set.
    kept_streams_gone = true;
}

// The room a new stream's head text starts with: a browser's head without
// its cookies. A stream whose head wanted more gets that much, within
// StreamPool::KEPT_HEAD_TEXT, when it is reused.
constexpr std::size_t HEAD_TEXT_ROOM = 512;

}  // namespace

// The flag is tested first, so that kept_streams is not touched after its destruction.
std::unique_ptr<Stream> StreamPool::take(std::int32_t id) {
    if (kept_streams_gone || kept_streams.count == 0) {
        auto s = std::make_unique<Stream>(id);
        s->head_text.reserve(HEAD_TEXT_ROOM);
        return s;
    }
    std::unique_ptr<Stream> s = std::move(kept_streams.streams[--kept_streams.count]);
    s->reuse(id);
    return s;
}

void StreamPool::give(std::unique_ptr<Stream> s) {
    if (!s) return;
    if (kept_streams_gone || kept_streams.count == KEPT) return;
    // What the old request and answer hold goes now, not when the stream is
    // next used: body owners, shared segments, callbacks.
    s->response = Response{};
    // The headers go before head_text is cleared, since their texts may be views into it.
    s->request.headers.clear();
    s->request.method.clear();
    s->request.target.clear();
    if (s->request.target.capacity() > KEPT_HEAD_TEXT) std::string().swap(s->request.target);
    s->error = std::string();
    s->head_text.clear();
    // A head that wanted 200 bytes asks for HEAD_TEXT_ROOM; a very large one is cut to
    // KEPT_HEAD_TEXT. A buffer above that limit is freed first, as clear and reserve would keep
    // its capacity.
    const std::size_t room = std::min(std::max(s->head_text_wanted, HEAD_TEXT_ROOM), KEPT_HEAD_TEXT);
    if (s->head_text.capacity() > KEPT_HEAD_TEXT) std::string().swap(s->head_text);
    s->head_text.reserve(room);
    s->head_text_wanted = 0;
    kept_streams.streams[kept_streams.count++] = std::move(s);
}

std::size_t StreamPool::kept() {
    return kept_streams_gone ? 0 : kept_streams.count;
}

void StreamList::push(std::unique_ptr<Stream> s) {
    Stream* p = s.release();
    p->prev = nullptr;
    p->next = first_;
    if (first_) first_->prev = p;
    first_ = p;
}

// The stream must be in this list: one without a prev is taken to be the first, and first_ is
// overwritten.
std::unique_ptr<Stream> StreamList::unlink(Stream& s) {
    if (s.prev) s.prev->next = s.next;
    else first_ = s.next;
    if (s.next) s.next->prev = s.prev;
    s.prev = s.next = nullptr;
    return std::unique_ptr<Stream>(&s);
}

Stream& Streams::open(std::int32_t id) {
    std::unique_ptr<Stream> s = StreamPool::take(id);
    Stream& opened = *s;
    streams_.push(std::move(s));
    return opened;
}

void Streams::set_phase(Stream& s, StreamPhase next) {
    const StreamPhase was = s.phase;
    if (!may_move(was, next)) [[unlikely]] {
        if (STOP_AT_A_WRONG_MOVE) std::abort();
        return;
    }
    s.phase = next;
    // Moving from receiving to queued keeps the head charged; the first move out of both gives it
    // back.
    if (holds_head(was) && !holds_head(next)) release_head(s);
    if (next == StreamPhase::refused) {
        s.request.headers.clear();
        s.request.method.clear();
        s.request.target.clear();
    }
    // A slot is taken on entering handling and kept through sending. Any other move out of those
    // two frees it: handling to closed calls finished(false), sending to closed finished(true).
    if (was == StreamPhase::handling && next == StreamPhase::sending) {
        slots_.sending();
    } else {
        if (was == StreamPhase::handling || was == StreamPhase::sending) slots_.finished(was == StreamPhase::sending);
        if (next == StreamPhase::handling) slots_.started();
    }
    if (next == StreamPhase::closed) {
        release_answer(s);
        if (answered(was)) idle_since_ = Clock::now();
    }
}

// The process budget is asked last, so a refusal by an earlier check leaves nothing to give back
// there. The byte counts change only once all checks pass.
Streams::Field Streams::keep_field(Stream& s, std::size_t bytes) {
    if (s.header_bytes + bytes > MAX_HEADER_BYTES || ++s.fields > MAX_HEADER_FIELDS) return Field::too_large;
    if (held_head_bytes_ + bytes > MAX_CONNECTION_HEADER_BYTES) return Field::connection_full;
    if (!HeadBudget::take(bytes)) return Field::process_full;
    s.header_bytes += bytes;
    held_head_bytes_ += bytes;
    return Field::kept;
}

Streams::Field Streams::take_field(Stream& s, std::string_view name, std::string_view value) {
    // What the field costs to hold, or its size as RFC 9113 §6.5.2 counts
    // it, whichever is more: an indexed field is one byte on the wire and a
    // Header in memory.
    const Field field = keep_field(s, std::max(name.size() + value.size() + 32, held_cost(name.size(), value.size())));
    if (field != Field::kept) return field;
    // nghttp2 has already checked the pseudo-headers and the lower case of
    // the names (RFC 9113 §8.3).
    if (name == ":method") s.request.method = value;
    else if (name == ":path") s.request.target = value;
    else if (name == ":authority") s.request.headers.add("host", s.keep_text(value));
    else if (!name.starts_with(':')) {
        // A known name takes no room in head_text. Other pseudo-headers, such as :scheme, are
        // charged above but not stored.
        const std::string_view known = known_request_header_name(name);
        s.request.headers.add(known.empty() ? s.keep_text(name) : HeaderText(known), s.keep_text(value));
    }
    return Field::kept;
}

// Must be called once per DATA frame, as it adds to the total. Session::on_frame_send later reads
// body_bytes to recognise a refused body.
bool Streams::body_too_large(std::int32_t id, std::size_t length) {
    Stream* s = find(id);
    if (!s || s->phase != StreamPhase::receiving) return false;
    s->body_bytes += length;
    return s->body_bytes > MAX_REQUEST_BODY;
}

bool Streams::hold_request(Stream& s) {
    if (!AnswerBudget::take(HELD_REQUEST_COST)) return false;
    s.answer_bytes += HELD_REQUEST_COST;
    held_answer_bytes_ += HELD_REQUEST_COST;
    return true;
}

// Adds to the same answer_bytes as hold_request, so release_answer returns both charges at once.
void Streams::hold_answer(Stream& s) {
    const std::size_t adds = held_answer_cost(s.response);
    AnswerBudget::add(adds);
    s.answer_bytes += adds;
    held_answer_bytes_ += adds;
}

bool Streams::admit(Stream& s) {
    if (slots_.admit(s.id)) return true;
    set_phase(s, StreamPhase::queued);
    return false;
}

// A waiting id may belong to a stream since closed or refused; those are skipped.
Stream* Streams::next_admitted() {
    while (const std::optional<std::int32_t> id = slots_.next()) {
        Stream* s = find(*id);
        if (s && s->phase == StreamPhase::queued) return s;
    }
    return nullptr;
}

void Streams::drop_unhandled() {
    streams_.each([this](Stream& s) {
        if (holds_head(s.phase)) set_phase(s, StreamPhase::refused);
    });
    slots_.forget_waiting();
}

void Streams::close(std::int32_t id, bool cleanly) {
    Stream* s = streams_.find(id);
    if (!s) return;
    // Settling comes first because the outcome is read from the phase, which the next line
    // overwrites.
    settle(*s, cleanly);
    set_phase(*s, StreamPhase::closed);
    std::unique_ptr<Stream> closed = streams_.unlink(*s);
    // A payload of its may still be in the batch being written.
    if (closed->data.framed > 0) retired_.push(std::move(closed));
    else retire(std::move(closed));
}

// A running handler may still use the stream, so it waits among the orphans until unpin.
void Streams::retire(std::unique_ptr<Stream> s) {
    if (s->handler_running) {
        s->gone = true;
        orphans_.push(std::move(s));
    } else {
        StreamPool::give(std::move(s));
    }
}

// False means the stream has gone to the pool, and the caller must not touch it again.
bool Streams::unpin(Stream& s) {
    s.handler_running = false;
    if (!s.gone) return true;
    StreamPool::give(orphans_.unlink(s));
    return false;
}

void Streams::clear() {
    // Charges go back before the streams do, since StreamPool::give returns no budget.
    cut_off();
    while (Stream* s = streams_.first()) retire(streams_.unlink(*s));
    retired_.clear();
}

void Streams::cut_off() {
    streams_.each([this](Stream& s) {
        settle(s, false);
        release_head(s);
        release_answer(s);
    });
}

bool Streams::sending(std::int32_t stream_id) const {
    // Stream 0 stands for the whole connection, so one sending stream is enough.
    if (stream_id == 0) return slots_.any_sending();
    const Stream* s = streams_.find(stream_id);
    return s && s->phase == StreamPhase::sending;
}

Streams::Owed Streams::owed() const {
    Owed owed;
    streams_.each([&owed](const Stream& s) {
        if (s.phase == StreamPhase::sending) owed.answer_waits = true;
        else if (s.phase == StreamPhase::receiving) owed.oldest_head = std::min(owed.oldest_head, s.began);
    });
    return owed;
}

// Reports the outcome at most once. A sent answer closed cleanly keeps the default outcome, the
// same answer closed with an error is aborted, and a failed one is a body_error however it closed.
void Streams::settle(Stream& s, bool closed_cleanly) {
    if (s.phase == StreamPhase::receiving || s.phase == StreamPhase::handling || s.settled) return;
    s.settled = true;
    if (!s.response.on_sent) return;
    SendOutcome outcome;
    if (s.phase == StreamPhase::failed) outcome = {SendOutcome::Kind::body_error, std::move(s.error)};
    else if (s.phase != StreamPhase::sent || !closed_cleanly) outcome = {SendOutcome::Kind::aborted, {}};
    // The callback is moved out before the call, so whatever it captured is freed on return.
    auto on_sent = std::move(s.response.on_sent);
    s.response.on_sent = nullptr;
    on_sent(outcome);
}

void Streams::release_head(Stream& s) {
    held_head_bytes_ -= s.header_bytes;
    HeadBudget::give(s.header_bytes);
    // Zeroing makes a second release harmless, as when close follows cut_off.
    s.header_bytes = 0;
}

void Streams::release_answer(Stream& s) {
    held_answer_bytes_ -= s.answer_bytes;
    AnswerBudget::give(s.answer_bytes);
    s.answer_bytes = 0;
}

}  // namespace velmora::http::h2
