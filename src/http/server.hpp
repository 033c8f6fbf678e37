// The listener: binds one TCP port, accepts on the main thread, hands each
// connection round-robin to a worker, picks HTTP/1.1 or HTTP/2 from the
// first bytes, and drains every connection when told to stop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/net.hpp"
#include "core/runtime.hpp"
#include "http/connection.hpp"
#include "http/message.hpp"

namespace velmora::http {

class Server {
public:
    Server(Runtime& runtime, Service service, Timeouts timeouts = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Socket of the address's family, address reuse on, bound, listening
    // with the largest backlog the kernel allows (net.core.somaxconn).
    boost::system::error_code bind(const net::ip::tcp::endpoint& endpoint);
    // Serves a socket that is already bound and listening (handed over by
    // the service manager), as it was set up there.
    boost::system::error_code adopt(int listening_fd);
    // Where the listener is bound, as the system says.
    net::ip::tcp::endpoint local_endpoint() const;

    // Runs on the main context: accepts until `stop_condition` completes
    // (it runs on a worker), then closes the listener and waits for every
    // connection to finish.
    net::awaitable<void> serve(std::function<net::awaitable<void>()> stop_condition);

private:
    class Worker;  // one per worker thread: the host its connections see

    void raise_stop();
    net::awaitable<void> accept_loop();
    void start_connection(Worker& w, net::ip::tcp::socket socket);
    // Runs `step` on each worker's own thread; wait_for_drain() then also
    // waits until every worker has run it.
    void tell_workers(void (Worker::*step)());
    net::awaitable<void> wait_for_drain();

    Runtime& runtime_;
    Service service_;
    const Timeouts timeouts_;
    net::ip::tcp::acceptor acceptor_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // The drain's bookkeeping, on the main thread only.
    std::size_t live_connections_ = 0;
    std::size_t workers_unacked_ = 0;  // workers yet to take the stop notice
    bool stop_raised_ = false;
    net::steady_timer drained_;  // cancelled when the last connection ends
    net::steady_timer accept_pause_;
};

}  // namespace velmora::http
