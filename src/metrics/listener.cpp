/*
 * Answers scrapes over plain HTTP from one thread that runs its own io_context. start() or adopt()
 * readies the acceptor and launches accept_loop(), which hands each accepted socket to a serve()
 * coroutine; that reads the head, lets metrics_answer() build the reply, writes it and ends. Once
 * the thread runs, the set of open sockets is touched there alone, which is why there is no lock
 * and why the destructor posts stop() to the context instead of calling it.
 */
#include "metrics/listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "metrics/exposition.hpp"

namespace velmora::metrics {
namespace {

constexpr std::string_view PATH = "/metrics";
constexpr std::string_view HEAD_END = "\r\n\r\n";

// `fields` goes right before content-length, so each field in it has to end in its own CRLF. The
// length is that of `body` even when the body is withheld, which gives HEAD the same length as
// GET.
std::string answer(std::string_view status, std::string_view fields, std::string_view body, bool with_body) {
    return fmt::format("HTTP/1.1 {}\r\n{}content-length: {}\r\nconnection: close\r\n\r\n{}", status, fields,
                       body.size(), with_body ? body : std::string_view());
}

// Failures of a single incoming connection, after which accept_loop() tries again at once instead
// of pausing.
bool caused_by_peer(const boost::system::error_code& ec) {
    return ec == net::error::connection_refused || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted;
}

}  // namespace

std::string metrics_answer(std::string_view head, const std::function<std::string()>& page) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first = line.find(' ');
    // For "GET /metrics?x=1 HTTP/1.1" the spaces are at 3 and 16, so the target is the 12
    // characters from 4, cut at the '?' to "/metrics". With no first space, `second` is npos as
    // well, and the check below stops before using it as an offset.
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (line_end == std::string_view::npos || second == std::string_view::npos ||
        line.find(' ', second + 1) != std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1."))
        return answer("400 Bad Request", "", "", false);
    const std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find('?'));
    // The path is checked before the method, so a POST to another path gets 404 and not 405.
    if (target != PATH) return answer("404 Not Found", "", "", false);
    if (method != "GET" && method != "HEAD") return answer("405 Method Not Allowed", "allow: GET, HEAD\r\n", "", false);
    return answer("200 OK", fmt::format("content-type: {}\r\n", CONTENT_TYPE), page(), method == "GET");
}

// The context is declared first because the acceptor and the timer are built on it and have to be
// destroyed before it.
struct Listener::State {
    net::io_context context{1};
    net::ip::tcp::acceptor acceptor{context};
    net::steady_timer accept_pause{context};
    ListenerLimits limits;
    std::function<std::string()> page;
    std::unordered_set<net::ip::tcp::socket*> open;  // on the listener's thread only
    std::thread thread;

    net::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
            // Comes before the look at `ec`: after stop() the accept ends with an error too, and
            // would otherwise be taken for a passing failure and retried.
            if (!acceptor.is_open()) co_return;
            if (ec) {
                if (caused_by_peer(ec)) continue;
                // Out of descriptors or the like: the site's port is not
                // this one's business; try again in a moment.
                accept_pause.expires_after(std::chrono::seconds(1));
                co_await accept_pause.async_wait(net::as_tuple(net::use_awaitable));
                continue;
            }
            // A peer that opens more than a scraper needs gets nothing more.
            if (open.size() >= limits.connections) continue;
            // The socket moves into the coroutine's frame, which owns it from here and closes it
            // when the frame ends.
            net::co_spawn(context, serve(std::move(socket)), net::detached);
        }
    }

    net::awaitable<void> serve(net::ip::tcp::socket socket) {
        open.insert(&socket);
        // Takes the socket out of `open` on each way out of serve(). It is destroyed before the
        // socket it points to, so stop() finds no dangling pointer in the set.
        struct Registered {
            State& state;
            net::ip::tcp::socket& socket;
            ~Registered() { state.open.erase(&socket); }
        } registered{*this, socket};
        // A peer that sends its head a byte at a time, or reads nothing of
        // the answer, is closed at its deadline, whatever it does meanwhile.
        net::steady_timer deadline(context);
        deadline.expires_after(limits.head);
        deadline.async_wait([&socket](const boost::system::error_code& ec) {
            if (ec) return;  // the exchange is over and this frame with it
            boost::system::error_code ignored;
            socket.close(ignored);
        });

        std::string head;
        char piece[1024];
        bool too_large = false;
        // The whole head is searched after each read, so an end split over two pieces is still
        // found. The size is tested before reading, so with the default limit of 8192 a head can
        // grow to 9216 bytes, and one that ends within that last piece is still answered normally.
        while (head.find(HEAD_END) == std::string::npos) {
            if (head.size() > limits.head_bytes) {
                too_large = true;
                break;
            }
            auto [ec, n] = co_await socket.async_read_some(net::buffer(piece), net::as_tuple(net::use_awaitable));
            if (ec) co_return;
            head.append(piece, n);
        }
        deadline.expires_after(limits.send);  // cancels the wait above, which ends harmlessly
        // The cancelled wait does not carry over to the new expiry, so the send phase needs a wait
        // of its own.
        deadline.async_wait([&socket](const boost::system::error_code& ec) {
            if (ec) return;
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        // Has to stay in the frame until the write ends, as the buffer only refers to it.
        const std::string out =
            too_large ? answer("431 Request Header Fields Too Large", "", "", false) : metrics_answer(head, page);
        auto [ec, n] = co_await net::async_write(socket, net::buffer(out), net::as_tuple(net::use_awaitable));
        if (ec) co_return;
        boost::system::error_code ignored;
        socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    }

    void serve_on_own_thread() {
        // The loop is spawned before the thread starts because run() returns at once when the
        // context has no work.
        net::co_spawn(context, accept_loop(), net::detached);
        thread = std::thread([this] { context.run(); });
    }

    // On the listener's thread: no new connection, and every open one
    // closed, so that the thread's work runs out.
    void stop() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        accept_pause.cancel();
        // Closing makes the pending reads and writes fail; their coroutines resume later from
        // run(), so `open` does not change during this loop.
        for (net::ip::tcp::socket* s : open) s->close(ignored);
    }
};

Listener::Listener() : state_(std::make_unique<State>()) {}

Listener::~Listener() {
    // Not joinable means that serving never began, so there is nothing to stop. Otherwise the join
    // has to finish before State goes away, since the coroutines use its members.
    if (!state_->thread.joinable()) return;
    net::post(state_->context, [s = state_.get()] { s->stop(); });
    state_->thread.join();
}

boost::system::error_code Listener::start(const net::ip::tcp::endpoint& endpoint, std::function<std::string()> page,
                                          ListenerLimits limits) {
    State& s = *state_;
    s.limits = limits;
    s.page = std::move(page);
    boost::system::error_code ec;
    s.acceptor.open(endpoint.protocol(), ec);
    // Keeps the listening socket from being inherited by a program this process executes. Each
    // step runs only if those before it succeeded, so `ec` holds the first failure.
    if (!ec && ::fcntl(s.acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
        ec = boost::system::error_code(errno, boost::system::system_category());
    if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(endpoint, ec);
    if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        return ec;
    }
    // Comes last: limits and page are read without a lock on the new thread, so they have to be in
    // place before it exists.
    s.serve_on_own_thread();
    return {};
}

boost::system::error_code Listener::adopt(int listening_fd, std::function<std::string()> page, ListenerLimits limits) {
    State& s = *state_;
    s.limits = limits;
    s.page = std::move(page);
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // Asks the socket for its address family, which assign() needs to be told. The acceptor owns
    // the descriptor once assign() succeeds, and closes it on stop.
    if (::getsockname(listening_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return boost::system::error_code(errno, boost::system::system_category());
    boost::system::error_code ec;
    s.acceptor.assign(address.ss_family == AF_INET6 ? net::ip::tcp::v6() : net::ip::tcp::v4(), listening_fd, ec);
    if (ec) return ec;
    s.serve_on_own_thread();
    return {};
}

// Gives the port the system picked when start() was asked for port 0. On an error the result is a
// default endpoint.
net::ip::tcp::endpoint Listener::local_endpoint() const {
    boost::system::error_code ignored;
    return state_->acceptor.local_endpoint(ignored);
}

}  // namespace velmora::metrics
