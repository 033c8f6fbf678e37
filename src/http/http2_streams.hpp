// The streams of one HTTP/2 connection, from the server's side, and what
// they hold: each stream's phase, changed in one place (Streams::set_phase)
// that does the accounting that goes with it: the head's bytes, the answer
// slots, the answer's bytes and the connection's idleness. It knows nothing
// of nghttp2: the connection tells it what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/answer_slots.hpp"
#include "http/connection.hpp"
#include "http/message.hpp"

namespace velmora::http::h2 {

// Guards memory against a client that sends endless header blocks.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
// The heads a connection holds before their handlers take them (arriving,
// or queued behind the answers in progress), across its streams. Past it a
// new stream is refused (REFUSED_STREAM, which a client may retry): 128
// streams of 64 KiB heads would otherwise hold 8 MiB. A browser with large
// cookies stays far below it.
constexpr std::size_t MAX_CONNECTION_HEADER_BYTES = 1024 * 1024;
// The fields one request head may carry, pseudo-header fields included.
// Browsers send about twenty and a proxy adds a handful; Apache's default
// limit is 100. Without a cap a head of one-byte indexed fields would hold
// a hundred bytes of memory for each byte on the wire.
constexpr std::size_t MAX_HEADER_FIELDS = 100;
// No handler reads a request body: this much of one is taken (a small
// form's worth); past it the stream is answered 413 and reset.
constexpr std::size_t MAX_REQUEST_BODY = 64 * 1024;

// What one request field costs to hold: its Header in the request's list,
// twice over for the room a growing vector keeps, and each text too long
// for the string's own room on the heap (rounded to the allocator's 16
// bytes, with its word of bookkeeping).
constexpr std::size_t held_cost(std::size_t namelen, std::size_t valuelen) {
    constexpr std::size_t in_place = 15;  // libstdc++'s short-string room
    auto heap = [](std::size_t n) -> std::size_t { return n <= in_place ? 0 : (n + 1 + 15) / 16 * 16 + 16; };
    return 2 * sizeof(Header) + heap(namelen) + heap(valuelen);
}

// What a complete request costs to hold until its stream closes, before
// what its answer adds (held_answer_cost): its Stream, nghttp2's stream and
// the item that queues its DATA, measured at 1.6 KiB for a small answer
// whose window is closed; a queued request holds about as much.
constexpr std::size_t HELD_REQUEST_COST = 2048;

// What an answer adds while it is held: its fields (counted as RFC 9113
// §6.5.2 counts them, as nghttp2 keeps them until HEADERS is written) and
// the body bytes it owns alone; constant bytes and shared segments live
// anyway.
std::size_t held_answer_cost(const Response& response);

// One stream's phase, from the server's side.
enum class StreamPhase {
    receiving,  // request headers (and any body) arriving
    queued,     // the request is complete and waits for an answer slot
    handling,   // the service has the request
    sending,    // the response is submitted; nghttp2 pulls its body
    sent,       // the whole answer is with nghttp2
    failed,     // the body failed while it was produced; the stream is reset
    refused,    // its head would hold too much, or its body is too large; the stream is reset
    closed,     // nghttp2 closed the stream
};

// The moves a stream may make; every other is a fault of the caller.
constexpr bool may_move(StreamPhase from, StreamPhase to) {
    using P = StreamPhase;
    if (to == P::closed) return from != P::closed;
    switch (from) {
    case P::receiving: return to == P::queued || to == P::handling || to == P::refused;
    case P::queued: return to == P::handling || to == P::refused;
    case P::handling: return to == P::sending;
    case P::sending: return to == P::sent || to == P::failed;
    default: return false;
    }
}

// Where the next DATA frame of a body of known length begins: bytes put in
// frames so far, which borrow them, and the piece and offset they end at.
struct DataCursor {
    std::size_t framed = 0;
    std::size_t piece = 0;
    std::size_t offset = 0;  // into that piece
};

// Created when a request's headers begin, closed when nghttp2 closes the
// stream (or with the connection), then kept for the thread's next stream
// (see StreamPool). While a handler reads its request it stays, closed or
// not, until the handler is done.
struct Stream {
    explicit Stream(std::int32_t stream_id = 0) : id(stream_id) { request.version = Version::http2; }

    std::int32_t id;
    StreamPhase phase = StreamPhase::receiving;  // see Streams::set_phase
    Clock::time_point began = Clock::now();      // its head's time limit runs from here
    Request request;                             // read in place by its handler
    std::size_t header_bytes = 0;                // held by the head until a handler takes it
    std::size_t fields = 0;                      // in the head, see MAX_HEADER_FIELDS
    std::size_t body_bytes = 0;                  // of the request's body, see MAX_REQUEST_BODY
    std::size_t answer_bytes = 0;                // held from the request's end, see AnswerBudget
    Response response;                           // from `sending` on
    DataCursor data;                             // a body of known length
    std::size_t taken = 0;                       // a streamed body: bytes read from it (nghttp2 copies them)
    std::string error;                           // why the body failed
    bool settled = false;                        // the layers have been told how the answer ended
    bool handler_running = false;                // its handler reads `request`: it stays until unpinned
    bool gone = false;                           // closed or cut off while its handler ran

    // The request's field values, one after another: the request's headers
    // view them. Only appended to within its room, so the views stay put;
    // a value past the room is the header's own copy.
    std::string head_text;
    std::size_t head_text_wanted = 0;  // what the head would have taken: the room for the next one

    // Its place in one of its connection's lists (open, retired, orphaned).
    Stream* prev = nullptr;
    Stream* next = nullptr;

    // Back to a new stream's state; what the old one held goes (the room of
    // its strings and lists stays, within bounds).
    void reuse(std::int32_t stream_id);
    // A field's value kept for the request.
    HeaderText keep_text(std::string_view value);
};

// Streams a thread's connections no longer use, for its next ones: a stream
// costs no allocation once a thread has served a few. At most KEPT are
// kept, whatever the peers do; the rest are freed.
class StreamPool {
public:
    static constexpr std::size_t KEPT = 64;
    // The head text room a kept stream keeps at most.
    static constexpr std::size_t KEPT_HEAD_TEXT = 4096;

    static std::unique_ptr<Stream> take(std::int32_t id);
    static void give(std::unique_ptr<Stream> s);
    // How many the calling thread keeps.
    static std::size_t kept();
};

// A list of streams linked through the streams themselves: taking a stream
// in or out costs no allocation.
class StreamList {
public:
    StreamList() = default;
    StreamList(const StreamList&) = delete;
    StreamList& operator=(const StreamList&) = delete;
    ~StreamList() { clear(); }

    void push(std::unique_ptr<Stream> s);
    std::unique_ptr<Stream> unlink(Stream& s);
    Stream* first() const { return first_; }
    bool empty() const { return first_ == nullptr; }
    Stream* find(std::int32_t id) const {
        for (Stream* s = first_; s; s = s->next)
            if (s->id == id) return s;
        return nullptr;
    }
    template <class F>
    void each(F f) const {
        for (Stream* s = first_; s;) {
            Stream* next = s->next;
            f(*s);
            s = next;
        }
    }
    // Every stream goes back to the pool.
    void clear() {
        while (first_) StreamPool::give(unlink(*first_));
    }

private:
    Stream* first_ = nullptr;
};

class Streams {
public:
    explicit Streams(std::size_t answer_slots) : slots_(answer_slots) {}
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    ~Streams() { cut_off(); }

    // A request's headers begin.
    Stream& open(std::int32_t id);
    Stream* find(std::int32_t id) { return streams_.find(id); }

    // The one place a stream's phase changes (see may_move), with what goes
    // with it: a head is held until a handler takes it or the stream is
    // refused; an answer holds a slot from its handler's start until the
    // last of it is with the session, or it fails, or its stream closes; what
    // the request and its answer hold goes back when the stream closes; and
    // the connection's idleness runs again from the close of a stream whose
    // answer had begun.
    void set_phase(Stream& s, StreamPhase next);

    // One more field of a stream's head: kept, or why not. Past either
    // bound of the connection or the process the stream is to be refused;
    // past the stream's own the head is in error.
    enum class Field { kept, too_large, connection_full, process_full };
    Field keep_field(Stream& s, std::size_t bytes);
    // A field as it arrives, kept in the request when there is room.
    Field take_field(Stream& s, std::string_view name, std::string_view value);

    // A DATA frame of `length` bytes on a stream: true when it takes the
    // request's body past MAX_REQUEST_BODY (the stream is to be refused).
    bool body_too_large(std::int32_t id, std::size_t length);

    // A complete request: false when the process has no room to hold it.
    bool hold_request(Stream& s);
    // The answer is made: what it adds is held whatever the budget says (it
    // was admitted with room for its request), and refuses the streams that
    // follow.
    void hold_answer(Stream& s);

    // A complete request, held: true when its answer may start now (the
    // caller moves it to `handling`); otherwise it is queued.
    bool admit(Stream& s);
    // The oldest queued request when a slot is free for it, passing over
    // those whose streams closed while they waited.
    Stream* next_admitted();
    // The connection is ending: requests not yet handled never will be.
    void drop_unhandled();

    // nghttp2 closed the stream; `cleanly`: without an error.
    void close(std::int32_t id, bool cleanly);
    // The connection is gone: every answer is settled as cut off and what
    // the streams hold goes back. They stay while a write borrows their
    // bytes.
    void cut_off();
    // Then, once no write borrows them. A stream whose handler still runs
    // stays until the handler is done (unpin).
    void clear();
    // Streams closed while their payload may be in the batch being written:
    // only between writes.
    void drop_retired() { retired_.clear(); }

    // A handler starts reading the stream's request: the stream stays until
    // unpin, however it closes meanwhile.
    void pin(Stream& s) { s.handler_running = true; }
    // The handler is done with it: true when the stream is still open (the
    // answer is to be sent); otherwise it was closed or cut off meanwhile
    // and goes now.
    bool unpin(Stream& s);

    // Whether an answer is being sent on `stream_id`, or on any stream for
    // the connection's own window (stream 0).
    bool sending(std::int32_t stream_id) const;

    // What the peer owes, for the connection's deadline.
    struct Owed {
        bool answer_waits = false;                                 // an answer is being sent
        Clock::time_point oldest_head = Clock::time_point::max();  // of the heads still arriving
    };
    Owed owed() const;

    bool empty() const { return streams_.empty(); }
    // Streams kept only for a handler still running, closed meanwhile.
    bool orphans() const { return !orphans_.empty(); }
    std::size_t held_head_bytes() const { return held_head_bytes_; }
    std::size_t held_answer_bytes() const { return held_answer_bytes_; }
    // Idleness runs from the last answer, whatever the peer sends since.
    Clock::time_point idle_since() const { return idle_since_; }
    const AnswerSlots& slots() const { return slots_; }

    // Tells the layers, once, how an answer ended: complete only when all
    // of it went out and the stream closed without an error.
    static void settle(Stream& s, bool closed_cleanly);

private:
    void release_head(Stream& s);
    void release_answer(Stream& s);
    // A stream leaves the open ones for good.
    void retire(std::unique_ptr<Stream> s);

    StreamList orphans_;  // closed while their handlers ran
    StreamList retired_;
    StreamList streams_;  // open
    AnswerSlots slots_;
    std::size_t held_head_bytes_ = 0;    // see MAX_CONNECTION_HEADER_BYTES
    std::size_t held_answer_bytes_ = 0;  // see AnswerBudget
    Clock::time_point idle_since_ = Clock::now();
};

}  // namespace velmora::http::h2
