// The little a transport sees of the server that accepted its socket: the
// service to call, where to say that it is open or closed, whether the
// server is stopping, and the time limits its peers get. The listener's own
// bookkeeping stays behind this.
#pragma once

#include <sys/ioctl.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "http/message.hpp"
#include "metrics/counters.hpp"

namespace velmora::http {

// The transports' clock: monotonic and coarse (a few milliseconds). Their
// deadlines are kept by a sweep at least 10 ms apart, so no finer grain is
// of use, and a request reads the time several times: a coarse reading
// costs 3 ns where a precise one costs 26 under a hypervisor's clock.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

// The log target of the transports' own events (debug level: time limits
// that passed, streams refused, connections ended for a limit).
inline constexpr std::string_view LOG_TARGET = "http";

// How long a peer may keep a connection without doing its part. Zero turns
// a limit off.
struct Timeouts {
    // From a new connection's accept, or from a request's first byte, to the
    // end of its head.
    Clock::duration head = std::chrono::seconds(20);
    // Between two HTTP/1.1 requests on one connection.
    Clock::duration idle = std::chrono::seconds(75);
    // An HTTP/2 connection with no open stream.
    Clock::duration h2_idle = std::chrono::seconds(75);
    // A peer that accepts none of the bytes we have for it, through TCP or
    // HTTP/2 flow control.
    Clock::duration send = std::chrono::seconds(60);
};

// How long a connection with nothing to answer keeps what it needs only
// while it answers (an HTTP/1.1 connection its coroutine and read buffer, an
// HTTP/2 connection the pages nghttp2 builds frames in). Parking and waking
// again cost a descriptor re-arm and a coroutine, so a connection answering
// a request every few milliseconds keeps them; an idle one gives them up
// well within a second (the sweep is at most half a second late).
inline constexpr Clock::duration PARK_AFTER = std::chrono::milliseconds(250);

// When a limit that runs from `from` ends; a zero limit never does.
inline Clock::time_point deadline_after(Clock::duration limit, Clock::time_point from = Clock::now()) {
    return limit == Clock::duration::zero() ? Clock::time_point::max() : from + limit;
}

// One open connection, as its host sees it.
class Connection {
public:
    // The server is shutting down: finish what has been started, then close.
    // Called on the connection's own thread.
    virtual void stop() = 0;
    // The deadline the connection set has come: a peer that has not done
    // its part in time, or a connection quiet long enough to park. The host
    // looks at deadlines on a coarse tick, so a connection only stores a
    // time when its state changes: no timer is set or cancelled per
    // request.
    virtual void on_deadline() = 0;
    // Bytes of request heads it holds before handlers take them, which
    // count against the process's HeadBudget.
    virtual std::size_t held_head_bytes() const { return 0; }
    // The process holds too many heads and this connection is among those
    // holding the most: end it.
    virtual void shed_heads() {}
    // Bytes of answers it holds from their requests' end until their
    // streams close, which count against the process's AnswerBudget; and
    // the call that ends it when the process holds too many.
    virtual std::size_t held_answer_bytes() const { return 0; }
    virtual void shed_answers() {}
    // What the metrics show of it: its protocol, and whether it is parked
    // (quiet, holding only what waiting for its peer needs).
    virtual metrics::Transport transport() const { return metrics::Transport::undecided; }
    virtual bool is_parked() const { return false; }

    Clock::time_point deadline() const { return deadline_; }

protected:
    ~Connection() = default;

    void no_deadline() { deadline_ = Clock::time_point::max(); }
    void expire_at(Clock::time_point t) { deadline_ = t; }
    void expire_after(Clock::duration limit, Clock::time_point from = Clock::now()) {
        deadline_ = deadline_after(limit, from);
    }

private:
    Clock::time_point deadline_ = Clock::time_point::max();
};

// One per worker thread; a connection and its host share that thread, so
// none of these calls needs a lock.
class ConnectionHost {
public:
    virtual const Service& service() const = 0;
    virtual const Timeouts& timeouts() const = 0;
    // A connection is registered while it is open, so that a stop notice
    // and its deadline reach it.
    virtual void opened(Connection& connection) = 0;
    virtual void closed(Connection& connection) = 0;
    // True once the server has begun to stop: a connection that opens after
    // that serves nothing new.
    virtual bool stopping() const = 0;

protected:
    ~ConnectionHost() = default;
};

// Keeps a connection registered with its host for exactly its own lifetime.
class HostRegistration {
public:
    HostRegistration(ConnectionHost& host, Connection& connection) : host_(host), connection_(connection) {
        host_.opened(connection_);
    }
    ~HostRegistration() { host_.closed(connection_); }
    HostRegistration(const HostRegistration&) = delete;
    HostRegistration& operator=(const HostRegistration&) = delete;

private:
    ConnectionHost& host_;
    Connection& connection_;
};

// Travels with a connection from its accept to the end of the object that
// owns its socket; the server counts connections by these, so its drain
// waits for every one, however the connection is held (a coroutine while
// it works, a bare wait while it is idle).
class ConnectionTicket {
public:
    explicit ConnectionTicket(std::function<void()> on_end) : on_end_(std::move(on_end)) {}
    ConnectionTicket(ConnectionTicket&& other) noexcept : on_end_(std::exchange(other.on_end_, nullptr)) {}
    ConnectionTicket& operator=(ConnectionTicket&&) = delete;
    ~ConnectionTicket() {
        if (on_end_) on_end_();
    }

private:
    std::function<void()> on_end_;
};

// Bytes gathered for one write: with one write in flight this bounds what
// a slow reader makes a connection hold. It is also the most asio writes
// per call.
inline constexpr std::size_t WRITE_BATCH = 64 * 1024;

// Tells a peer that takes our bytes slowly from one that takes none. The
// process only sees its writes complete, and a large kernel send buffer can
// take seconds to drain into a slow reader, so at a send deadline the
// connection looks at how much the kernel still holds: if that moved since
// the last look, the peer is reading. The send limit is checked in halves:
// a peer that takes nothing is closed after one full limit.
class SendProgress {
public:
    // Our own write went on: what the kernel holds is no longer comparable.
    void wrote() { queued_.reset(); }
    // At a send deadline: whether the peer took bytes since the last look.
    bool peer_took_bytes(int fd) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
        const bool moved = queued_ != queued;
        queued_ = queued;
        return moved;
    }

private:
    std::optional<int> queued_;  // what the kernel held at the last look, since our last write
};

// The send limit of one connection, the same for both transports: every
// time a write goes on, the peer has half the limit again; at that
// deadline, a peer that took some bytes meanwhile has another half.
class SendLimit {
public:
    // Called each time our write goes on; returns the next deadline.
    Clock::time_point wrote(const Timeouts& limits) {
        progress_.wrote();
        return deadline_after(limits.send / 2);
    }
    // At a deadline while bytes wait for the peer: the next deadline when
    // the peer took some since the last look, nullopt when it took none.
    std::optional<Clock::time_point> peer_reads(int fd, const Timeouts& limits) {
        if (!progress_.peer_took_bytes(fd)) return std::nullopt;
        return deadline_after(limits.send / 2);
    }

private:
    SendProgress progress_;
};

// Completion condition for a write that stands in for asio's transfer_all
// and moves the connection's deadline on whenever the write goes on.
template <class Moved>
struct WriteProgress {
    Moved moved;  // called with nothing each time the write goes on
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
        if (ec) return 0;
        moved();
        return WRITE_BATCH;
    }
};
template <class Moved>
WriteProgress(Moved) -> WriteProgress<Moved>;

}  // namespace velmora::http
