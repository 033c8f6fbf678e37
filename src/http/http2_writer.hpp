// The one writer of an HTTP/2 connection: every ready frame into one
// gathered write, with one write in flight. Frames nghttp2 serialises are
// copied into the batch; the DATA payloads of bodies of known length are not
// copied at all but written from where they lie (add_data), and the streams
// they borrow from live until the write is done (Streams::drop_retired).
// It is also the data provider that submits answers and feeds their bodies.
#pragma once

#include <nghttp2/nghttp2.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/connection.hpp"
#include "http/http2_streams.hpp"
#include "http/message.hpp"
#include "metrics/counters.hpp"

namespace velmora::http::h2 {

// What one write sends: copies in one string, payloads borrowed.
class FrameBatch {
public:
    // Between writes.
    void clear() {
        copies_.clear();
        pieces_.clear();
        size_ = 0;
    }
    // Bytes that must be copied (they live in nghttp2's buffer, or are a
    // frame header), joined to the previous copy.
    void copy(std::string_view bytes);
    // Bytes that outlive the write.
    void borrow(std::string_view bytes) {
        pieces_.push_back(Piece{bytes, 0, bytes.size()});
        size_ += bytes.size();
    }
    // One DATA frame of a body of known length: its header copied, its
    // `length` bytes of payload borrowed from the body's pieces from `at` on;
    // `at` moves past them.
    void add_data(std::string_view header, const Body& body, DataCursor& at, std::size_t length);

    std::size_t size() const { return size_; }
    // The batch as one gathered write.
    const std::vector<net::const_buffer>& buffers();
    // Idle: the batch's memory goes too.
    void shrink() {
        std::string().swap(copies_);
        std::vector<Piece>().swap(pieces_);
        std::vector<net::const_buffer>().swap(buffers_);
    }

private:
    struct Piece {
        std::string_view borrowed;  // empty: `size` bytes of copies_ at `offset`
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    std::string copies_;
    std::vector<Piece> pieces_;
    std::vector<net::const_buffer> buffers_;
    std::size_t size_ = 0;
};

class FrameWriter {
public:
    explicit FrameWriter(Streams& streams) : streams_(streams) {}

    // Never writes from inside an nghttp2 callback: a flush is posted, once,
    // however often it was asked for. True when the caller is to post it.
    bool want_flush() {
        if (state_ != State::idle) return false;
        state_ = State::flush_posted;
        return true;
    }
    // The posted flush runs: false when a write begun since (by a flush
    // that ran meanwhile) will flush again when it is done.
    bool take_posted_flush() {
        if (state_ != State::flush_posted) return false;
        state_ = State::idle;
        return true;
    }
    bool writing() const { return state_ == State::writing; }

    // Pulls every ready frame from the session into a new batch, up to
    // WRITE_BATCH bytes: the bytes batched, or -1 when the session is broken
    // beyond repair.
    std::ptrdiff_t fill(nghttp2_session* session);

    // Writes the batch; `progress` each time the write goes on, `done` with
    // its outcome.
    template <class Progress, class Done>
    void write(net::ip::tcp::socket& socket, Progress progress, Done done) {
        state_ = State::writing;
        net::async_write(socket, batch_.buffers(), WriteProgress{std::move(progress)},
                         [this, done = std::move(done)](const boost::system::error_code& ec, std::size_t n) mutable {
                             metrics::bytes_sent(metrics::Transport::h2, n);
                             state_ = State::idle;
                             done(ec);
                         });
    }
    // Idle: the batch's buffers go back.
    void shrink() { batch_.shrink(); }

    // Submits a handler's answer on a stream in `handling`.
    void submit(nghttp2_session* session, Stream& s, Response response);
    // A 413 with no content for a stream whose body is too large; false when
    // the session would not take it.
    static bool submit_too_large(nghttp2_session* session, std::int32_t stream_id);

    // For the session's callbacks: a DATA frame whose payload is borrowed.
    static int send_data(nghttp2_session* session, nghttp2_frame* frame, const std::uint8_t* framehd,
                         std::size_t length, nghttp2_data_source* source, void* user_data);

private:
    static ssize_t read_body(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void* user_data);

    Streams& streams_;
    FrameBatch batch_;
    // Idle, a flush posted, or one write in flight, which flushes again when
    // it is done.
    enum class State { idle, flush_posted, writing } state_ = State::idle;
};

}  // namespace velmora::http::h2
