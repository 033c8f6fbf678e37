// The metrics port: GET /metrics on an address of its own, served by a
// thread of its own, so that a busy site cannot hold a scrape back and a
// scraper (or a peer posing as one) cannot take a worker's time. Plain
// HTTP/1.1, one request per connection, each with a hard deadline, few at
// a time: a stalled or hostile peer costs a bounded buffer for a bounded
// time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/net.hpp"

namespace velmora::metrics {

struct ListenerLimits {
    // From the accept to the end of the request's head.
    std::chrono::milliseconds head = std::chrono::seconds(20);
    // From the head to the last byte of the answer written.
    std::chrono::milliseconds send = std::chrono::seconds(60);
    // Connections served at once; more are closed as they come.
    std::size_t connections = 32;
    // A request head larger than this is answered 431.
    std::size_t head_bytes = 8 * 1024;
};

class Listener {
public:
    Listener();
    ~Listener();  // stops serving and joins its thread
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and listens on `endpoint`, then serves on a thread of its own;
    // `page` makes each scrape's body, on that thread.
    boost::system::error_code start(const net::ip::tcp::endpoint& endpoint, std::function<std::string()> page,
                                    ListenerLimits limits = {});
    // Serves a socket that is already bound and listening (handed over by
    // the service manager), as it was set up there.
    boost::system::error_code adopt(int listening_fd, std::function<std::string()> page, ListenerLimits limits = {});
    net::ip::tcp::endpoint local_endpoint() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole answer to a request head already read: status line, fields and
// body, closing the connection. `page` makes the body, and is called only
// for GET or HEAD of /metrics.
std::string metrics_answer(std::string_view head, const std::function<std::string()>& page);

}  // namespace velmora::metrics
