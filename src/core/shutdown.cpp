#include "core/shutdown.hpp"

#include <csignal>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"

namespace velmora {

net::awaitable<void> wait_for_shutdown_signal() {
    auto executor = co_await net::this_coro::executor;
    // Never destroyed: destroying it would restore the default action and a
    // second SIGINT during the drain would end the process.
    static net::signal_set* signals = nullptr;
    boost::system::error_code ec;
    try {
        // Creating the first signal set opens a pipe, which fails when the
        // process is out of descriptors.
        signals = new net::signal_set(executor);
        signals->add(SIGINT, ec);
    } catch (const boost::system::system_error& e) {
        ec = e.code();
    }
    if (ec) {
        // Without a handler there is no signal to wait for. Completing would
        // stop a healthy server, so say so and keep serving.
        std::fprintf(stderr, "failed to install the SIGINT handler: %s\n", ec.message().c_str());
        net::steady_timer forever(executor, net::steady_timer::time_point::max());
        co_await forever.async_wait(net::as_tuple(net::use_awaitable));
        co_return;
    }
    co_await signals->async_wait(net::as_tuple(net::use_awaitable));
    log::event(log::Level::info, log::SERVER_TARGET, "shutdown signal received");
}

}  // namespace velmora
