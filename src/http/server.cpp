#include "http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/log.hpp"
#include "http/connection.hpp"
#include "http/head_budget.hpp"
#include "http/http1.hpp"
#include "http/http2.hpp"
#include "http/memory_return.hpp"
#include "metrics/counters.hpp"

namespace velmora::http {
namespace {

// RFC 9113 §3.4: the client connection preface.
constexpr std::string_view H2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class Protocol { undecided, http1, http2, bad_preface };

// Compares what has arrived with the preface, deciding at the first byte
// that differs, so an HTTP/1.1 request is never held back waiting for 24
// bytes that will not come. No HTTP/1.1 method is "PRI": bytes that differ
// only after "PRI " are a broken HTTP/2 preface.
Protocol sniff(std::string_view bytes) {
    const std::size_t n = std::min(bytes.size(), H2_PREFACE.size());
    std::size_t same = 0;
    while (same < n && bytes[same] == H2_PREFACE[same]) ++same;
    if (same < n) return same >= 4 ? Protocol::bad_preface : Protocol::http1;
    return n == H2_PREFACE.size() ? Protocol::http2 : Protocol::undecided;
}

// RFC 9113 §3.4: an invalid preface is a connection error of type
// PROTOCOL_ERROR: our (empty) SETTINGS, then GOAWAY naming no stream.
constexpr std::string_view BAD_PREFACE_ANSWER{
    "\x00\x00\x00\x04\x00\x00\x00\x00\x00"
    "\x00\x00\x08\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01",
    26};

bool caused_by_peer(const boost::system::error_code& ec) {
    return ec == net::error::connection_refused || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted;
}

// Holds a connection that has not yet shown its protocol, so that a stop
// notice can close it (it is waiting for its first request), and so can
// its head deadline, which runs from the accept.
class Sniffer final : public Connection {
public:
    Sniffer(net::ip::tcp::socket& s, Clock::time_point head_deadline) : socket_(s) { expire_at(head_deadline); }
    void stop() override { close(); }
    void on_deadline() override {
        if (log::enabled(log::Level::debug, LOG_TARGET))
            log::event(log::Level::debug, LOG_TARGET, "connection closed: a time limit passed",
                       {{"protocol", "undecided"}, {"waiting_for", "a request"}});
        metrics::time_limit_passed(metrics::TimeLimit::head);
        close();
    }

private:
    void close() {
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    }
    net::ip::tcp::socket& socket_;
};

std::string_view view(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Reads until the first bytes show the protocol, then hands the socket and
// its ticket to that protocol's connection, and ends: an open connection
// keeps no frame of this.
net::awaitable<void> run_connection(ConnectionHost& host, net::ip::tcp::socket socket, ConnectionTicket ticket) {
    const Clock::time_point head_deadline = deadline_after(host.timeouts().head);
    // What is read here stays in this buffer, which the chosen transport
    // takes over: nothing is copied on the way. A connection that says
    // nothing holds no buffer: it waits for bytes before it asks for room.
    beast::flat_buffer received;
    Protocol p = Protocol::undecided;
    {
        Sniffer sniffer(socket, head_deadline);
        HostRegistration registration(host, sniffer);
        while (p == Protocol::undecided) {
            // Once the server stops, a new connection does not wait for its
            // first bytes; but bytes already here are a request its client
            // sent before it could know, and it is answered. Without that, a
            // restart on a socket the service manager keeps would lose the
            // requests of the connections accepted in its last moments.
            const bool stopping = host.stopping();
            if (!stopping) {
                auto [wec] = co_await socket.async_wait(net::socket_base::wait_read, net::as_tuple(net::use_awaitable));
                if (wec && !host.stopping()) break;
            }
            boost::system::error_code ec;
            const std::size_t n = socket.read_some(received.prepare(1024), ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                if (stopping || host.stopping()) break;
                continue;
            }
            if (ec) break;
            received.commit(n);
            p = sniff(view(received));
            if (stopping) break;
        }
    }
    if (p == Protocol::http1) {
        serve_http1(host, std::move(socket), std::move(received), head_deadline, std::move(ticket));
    } else if (p == Protocol::http2) {
        serve_http2(host, std::move(socket), received, std::move(ticket));
    } else if (p == Protocol::bad_preface) {
        co_await net::async_write(socket, net::buffer(BAD_PREFACE_ANSWER), net::as_tuple(net::use_awaitable));
        boost::system::error_code ignored;
        socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    }
}

// The accept queue: as long as the system allows, so that a burst of
// connects waits in the queue instead of being dropped and retried a second
// later. The kernel silently caps the value at net.core.somaxconn (4096 by
// default since Linux 5.4; nginx asks for 511), so asking for more costs
// nothing and needs no read of /proc, which the service's sandbox hides.
constexpr int LISTEN_BACKLOG = 65535;

}  // namespace

// The host of the connections on one worker thread. Everything here is
// touched on that thread only.
//
// Deadlines are kept by one sweep per worker: every `tick` it expires the
// connections whose deadline has passed. A connection only writes down a
// time when its state changes, so a request costs no timer operation, and an
// idle connection holds no timer of its own. A deadline is met at most one
// tick late.
class Server::Worker final : public ConnectionHost {
public:
    Worker(net::io_context& context, const Service& service, const Timeouts& timeouts, std::size_t workers)
        : context_(context),
          service_(service),
          timeouts_(timeouts),
          sweep_(context),
          tick_(sweep_tick(timeouts)),
          worker_count_(std::max<std::size_t>(workers, 1)) {}

    net::io_context& context() { return context_; }

    const Service& service() const override { return service_; }
    const Timeouts& timeouts() const override { return timeouts_; }
    void opened(Connection& c) override {
        connections_.insert(&c);
        if (!sweeping_ && !retired_ && tick_ != Clock::duration::zero()) arm_sweep();
    }
    void closed(Connection& c) override { connections_.erase(&c); }
    bool stopping() const override { return stopping_; }

    // Tells every open connection, and every later one, to wind down.
    void stop_all() {
        stopping_ = true;
        // stop() may close a connection and remove it from the set.
        std::vector<Connection*> now(connections_.begin(), connections_.end());
        for (Connection* c : now)
            if (connections_.contains(c)) c->stop();
    }

    // No connection is left: the sweep stops for good, so that nothing of
    // this worker runs once the server is gone.
    void retire() {
        retired_ = true;
        sweep_.cancel();
    }

private:
    // A tenth of the shortest limit, between 10 ms and half a second: the
    // send limit is checked in two halves, so a stalled peer is closed at
    // most a second after its limit.
    static Clock::duration sweep_tick(const Timeouts& t) {
        Clock::duration shortest = Clock::duration::max();
        for (Clock::duration d : {t.head, t.idle, t.h2_idle, t.send})
            if (d > Clock::duration::zero()) shortest = std::min(shortest, d);
        if (shortest == Clock::duration::max()) return Clock::duration::zero();
        return std::clamp<Clock::duration>(shortest / 10, std::chrono::milliseconds(10),
                                           std::chrono::milliseconds(500));
    }

    void arm_sweep() {
        sweeping_ = true;
        sweep_.expires_after(tick_);
        sweep_.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;  // retired: this worker may be gone
            sweeping_ = false;
            sweep();
            if (!connections_.empty() && !retired_) arm_sweep();
        });
    }

    void sweep() {
        const Clock::time_point now = Clock::now();
        due_.clear();
        for (Connection* c : connections_)
            if (c->deadline() <= now) due_.push_back(c);
        // on_deadline() may close a connection and remove it from the set.
        for (Connection* c : due_)
            if (connections_.contains(c) && c->deadline() <= now) c->on_deadline();
        shed_heaviest_heads();
        return_memory_after_a_burst();
        count_connections();
    }

    // The open connections by protocol and state, as this worker's gauges:
    // counted at each sweep, never per request.
    void count_connections() {
        std::array<std::uint64_t, metrics::TRANSPORTS * metrics::ACTIVITIES> counts{};
        for (const Connection* c : connections_)
            ++counts[static_cast<std::size_t>(c->transport()) * metrics::ACTIVITIES + (c->is_parked() ? 1 : 0)];
        metrics::Block& block = metrics::block();
        for (std::size_t i = 0; i < counts.size(); ++i) block.set(metrics::slot::GAUGES + i, counts[i]);
    }

    // Heads or answers were refused for want of the process's budget since
    // the last look: this worker ends its connections holding the most of
    // it, heaviest first, until it has given back its share of an eighth of
    // the budget. Every worker sees the same refusals, so the shares add up
    // to an eighth whatever the number of workers; a whole eighth each would
    // end every connection on a host with many cores. Those that hold little
    // are left alone: they are not the ones filling it.
    void shed_heaviest_heads() {
        shed_heaviest<HeadBudget>(head_refusals_seen_, &Connection::held_head_bytes, &Connection::shed_heads);
        shed_heaviest<AnswerBudget>(answer_refusals_seen_, &Connection::held_answer_bytes, &Connection::shed_answers);
    }

    template <typename Budget>
    void shed_heaviest(std::uint64_t& refusals_seen, std::size_t (Connection::*held_by)() const,
                       void (Connection::*shed)()) {
        const std::uint64_t refusals = Budget::refusals();
        if (refusals == refusals_seen) return;
        refusals_seen = refusals;
        holders_.clear();
        for (Connection* c : connections_)
            if (const std::size_t held = (c->*held_by)(); held >= SHED_AT_LEAST) holders_.emplace_back(held, c);
        std::sort(holders_.begin(), holders_.end(), std::greater<>());
        std::size_t freed = 0;
        for (auto [held, c] : holders_) {
            if (freed >= Budget::LIMIT / 8 / worker_count_) break;
            if (!connections_.contains(c)) continue;
            (c->*shed)();
            freed += held;
        }
        holders_.clear();
    }
    static constexpr std::size_t SHED_AT_LEAST = 64 * 1024;

    // Once a burst of connections or of heads is over (see
    // memory_return.hpp). The trim is posted, so it runs after what this
    // sweep has closed has been freed.
    void return_memory_after_a_burst() {
        const ConnectionsSweep swept = after_sweep(burst_, connections_.size());
        burst_ = swept.watch;
        if (swept.burst_over || HeadBudget::fell_from_peak(TRIM_AFTER_HEAD_BYTES))
            net::post(context_, [] { return_free_memory(); });
    }

    net::io_context& context_;
    const Service& service_;
    const Timeouts& timeouts_;
    std::unordered_set<Connection*> connections_;
    std::vector<Connection*> due_;
    std::vector<std::pair<std::size_t, Connection*>> holders_;  // by the heads or answers they hold
    std::uint64_t head_refusals_seen_ = 0;
    std::uint64_t answer_refusals_seen_ = 0;
    net::steady_timer sweep_;
    const Clock::duration tick_;
    const std::size_t worker_count_;  // in the process, this one included
    BurstWatch burst_;                // see return_memory_after_a_burst
    bool sweeping_ = false;
    bool retired_ = false;
    bool stopping_ = false;
};

Server::Server(Runtime& runtime, Service service, Timeouts timeouts)
    : runtime_(runtime),
      service_(std::move(service)),
      timeouts_(timeouts),
      acceptor_(runtime.main_context()),
      drained_(runtime.main_context()),
      accept_pause_(runtime.main_context()) {
    hold_allocator_thresholds();
    for (std::size_t i = 0; i < runtime.worker_count(); ++i)
        workers_.push_back(std::make_unique<Worker>(runtime.worker(i), service_, timeouts_, runtime.worker_count()));
}

Server::~Server() = default;

boost::system::error_code Server::bind(const net::ip::tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Asio does not ask for close-on-exec; a child process must not inherit
    // the listener.
    if (!ec && ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
        ec = boost::system::error_code(errno, boost::system::system_category());
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(LISTEN_BACKLOG, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }
    return ec;
}

boost::system::error_code Server::adopt(int listening_fd) {
    boost::system::error_code ec;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(listening_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return boost::system::error_code(errno, boost::system::system_category());
    const auto protocol = address.ss_family == AF_INET6 ? net::ip::tcp::v6() : net::ip::tcp::v4();
    acceptor_.assign(protocol, listening_fd, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    return ec;
}

net::ip::tcp::endpoint Server::local_endpoint() const {
    boost::system::error_code ignored;
    return acceptor_.local_endpoint(ignored);
}

void Server::start_connection(Worker& w, net::ip::tcp::socket socket) {
    // Counted here, on the main thread, before it is handed over, so the
    // drain can never see zero while a socket is on its way to a worker. The
    // count also comes down on the main thread, when the connection's ticket
    // goes: when the drain sees zero, no message that touches this server is
    // still on its way.
    ++live_connections_;
    ConnectionTicket ticket([this] {
        net::post(runtime_.main_context(), [this] {
            if (--live_connections_ == 0 && stop_raised_) drained_.cancel();
        });
    });
    // A connection's failure ends only that connection. Its coroutine is
    // made on its worker's thread, from that thread's heap, which gives back
    // all a burst took once it is over. Made here, each frame would be
    // freed between the sockets' records that Asio keeps on this thread's
    // heap for reuse, and the pages they share could never go back.
    net::post(w.context(), [&w, socket = std::move(socket), ticket = std::move(ticket)]() mutable {
        net::co_spawn(w.context(), run_connection(w, std::move(socket), std::move(ticket)), net::detached);
    });
}

void Server::raise_stop() {
    if (stop_raised_) return;
    stop_raised_ = true;
    boost::system::error_code ignored;
    acceptor_.cancel(ignored);
    accept_pause_.cancel();
}

net::awaitable<void> Server::accept_loop() {
    std::size_t next = 0;
    while (!stop_raised_) {
        Worker& w = *workers_[next];
        next = (next + 1) % workers_.size();
        auto [ec, socket] = co_await acceptor_.async_accept(w.context(), net::as_tuple(net::use_awaitable));
        // One accepted as the stop came is served like the others: its
        // client is already connected, and dropping it would lose its
        // request where the backlog would have kept it for the next process.
        if (!ec) {
            start_connection(w, std::move(socket));
            continue;
        }
        if (stop_raised_) break;
        if (caused_by_peer(ec)) continue;
        // Out of descriptors or the like: pause, then try again. Never fatal.
        accept_pause_.expires_after(std::chrono::seconds(1));
        co_await accept_pause_.async_wait(net::as_tuple(net::use_awaitable));
    }
    // From here on the system refuses new connection attempts.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

net::awaitable<void> Server::serve(std::function<net::awaitable<void>()> stop_condition) {
    auto main_executor = co_await net::this_coro::executor;
    net::co_spawn(workers_.front()->context(), stop_condition(), [this, main_executor](std::exception_ptr error) {
        // A stop condition that failed is not a request to stop: stopping a
        // healthy server would report a failure as success.
        if (error) {
            std::fputs("the shutdown wait failed; serving on without it\n", stderr);
            return;
        }
        net::post(main_executor, [this] { raise_stop(); });
    });

    co_await accept_loop();

    // Tell every worker; each connection winds down on its own thread. The
    // drain also waits for every worker to have taken the notice, since the
    // worker states die with this server.
    tell_workers(&Worker::stop_all);
    co_await wait_for_drain();

    // Every connection is gone; each worker stops its sweep, and says so,
    // before the workers' states go with this server.
    tell_workers(&Worker::retire);
    co_await wait_for_drain();
}

void Server::tell_workers(void (Worker::*step)()) {
    workers_unacked_ = workers_.size();
    for (auto& w : workers_) {
        Worker* worker = w.get();
        net::post(worker->context(), [this, worker, step] {
            (worker->*step)();
            net::post(runtime_.main_context(), [this] {
                if (--workers_unacked_ == 0) drained_.cancel();
            });
        });
    }
}

net::awaitable<void> Server::wait_for_drain() {
    while (live_connections_ > 0 || workers_unacked_ > 0) {
        drained_.expires_at(net::steady_timer::time_point::max());
        co_await drained_.async_wait(net::as_tuple(net::use_awaitable));
    }
}

}  // namespace velmora::http
