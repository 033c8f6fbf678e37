// The nghttp2 session of one HTTP/2 connection and its frame handlers: the
// bytes read go through the frame table (http2_frames) on their way in, and
// every event nghttp2 reports is turned into what the stream table
// (http2_streams) and the connection must do. The connection keeps the
// socket, the time limits and its own phase; this side never does I/O.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <string_view>

#include "http/frame_budget.hpp"
#include "http/http2_frames.hpp"
#include "http/http2_streams.hpp"
#include "http/small_blocks.hpp"

namespace velmora::http::h2 {

// What the frame handlers ask of their connection.
class SessionOwner {
public:
    // GOAWAY for an error or a limit sent or queued: nothing more is read.
    virtual bool ended() const = 0;
    // No GOAWAY of ours yet: frames on closed streams are still judged.
    virtual bool accepting() const = 0;
    // The shutdown notice is out and its PING awaited.
    virtual bool draining() const = 0;
    // Ends the connection with a GOAWAY carrying `code`.
    virtual void end(std::uint32_t code, std::string_view why) = 0;
    // The graceful stop's final GOAWAY.
    virtual void final_goaway() = 0;
    // A stream whose head would hold too much is reset; one whose body is
    // too large is answered 413.
    virtual void refuse(Stream& s, std::string_view why) = 0;
    virtual void refuse_body(Stream& s) = 0;
    // A request is complete.
    virtual void accept_request(Stream& s) = 0;
    // The session has frames to send.
    virtual void wake_writer() = 0;

protected:
    ~SessionOwner() = default;
};

class Session {
public:
    Session(SessionOwner& owner, Streams& streams) : owner_(owner), streams_(streams) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (session_) nghttp2_session_del(session_);
    }

    // Makes the server session, with `mem` its allocator, and queues our
    // SETTINGS; false when nghttp2 cannot.
    bool start(nghttp2_mem* mem, std::uint32_t max_concurrent_streams);
    nghttp2_session* get() const { return session_; }

    // Hands bytes to the session; a frame the table judges before nghttp2 is
    // judged once nghttp2 has acted on every frame before it.
    void receive(std::string_view bytes) {
        scan_.pass(
            bytes, [this](std::string_view fed) { return feed(fed); },
            [this](const FrameHead& frame) { return judge(frame); });
    }

    // Takes tokens for a frame that did no work (see FrameBudget). False
    // once the peer has run the bucket dry: the connection is then ended
    // with GOAWAY(ENHANCE_YOUR_CALM).
    bool charge(double tokens = 1);

private:
    bool feed(std::string_view bytes);
    bool judge(const FrameHead& frame);
    bool apply(const Verdict& verdict);
    int fail(std::uint32_t code, std::string_view why);
    // The stream of the request header block being decoded, if `id` is its.
    Stream* heading(std::int32_t id) const { return id == heading_id_ ? heading_ : nullptr; }

    static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* user_data);
    static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data);
    static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t flags,
                         void* user_data);
    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data);
    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data);
    static int on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t error_code,
                               void* user_data);

    SessionOwner& owner_;
    Streams& streams_;
    SmallBlocks blocks_;  // the session's allocator, in front of the connection's
    nghttp2_session* session_ = nullptr;
    FrameScanner scan_;  // where the peer's bytes stand in its frames
    StreamIds ids_;
    FrameBudget budget_;
    // A header block arrives whole, with no other frame inside it (RFC 9113
    // §4.3), so its fields need not look their stream up in nghttp2's map
    // one by one: the stream its HEADERS opened is kept here from the
    // block's first field to its end, or to the stream's close. Known by
    // its id, which is never used twice on a connection.
    Stream* heading_ = nullptr;
    std::int32_t heading_id_ = 0;
};

}  // namespace velmora::http::h2
