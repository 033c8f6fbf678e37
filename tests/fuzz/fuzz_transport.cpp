// Raw client bytes into the real server: the site's routes behind the
// response layers, listening on loopback inside this process so that
// AddressSanitizer watches the transports' memory. One connection per input;
// an odd first byte puts the HTTP/2 connection preface in front, so both
// transports get their share of the inputs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <boost/asio.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "http/server.hpp"
#include "layers.hpp"
#include "router.hpp"

namespace {

using namespace velmora;

constexpr std::string_view PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Lives until the process exits (the fuzzer ends with exit()): never
// destroyed, so no thread is joined while it still serves.
struct Harness {
    Runtime runtime{1};
    http::Server server{runtime, apply_response_layers(build_router())};
    unsigned short port = 0;

    Harness() {
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            unsigned short candidate = free_port();
            if (!server.bind({net::ip::make_address("127.0.0.1"), candidate})) port = candidate;
        }
        if (port == 0) {
            std::fputs("fuzz_transport: no port to listen on\n", stderr);
            std::abort();
        }
        net::co_spawn(runtime.main_context(), server.serve(forever), net::detached);
        std::thread([this] { runtime.main_context().run(); }).detach();
    }

    static net::awaitable<void> forever() {
        net::steady_timer never(co_await net::this_coro::executor, net::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await never.async_wait(net::redirect_error(net::use_awaitable, ec));
    }

    static unsigned short free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
};

Harness* harness = nullptr;

void send_all(int fd, const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close early; that is its right
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A server that stopped accepting is a finding; a momentary refusal is not.
int connect_to_server() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(harness->port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A server that stops answering shows as a slow input, then a timeout.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Closing with a reset leaves no TIME_WAIT behind: thousands of inputs
        // a second would otherwise use up the ephemeral ports.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        std::perror("fuzz_transport: connect");
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fputs("fuzz_transport: the server no longer accepts connections\n", stderr);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log::init(false, *log::Filter::parse(""));  // the server logs nothing
    harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = connect_to_server();
    if (size > 0) {
        if (data[0] & 1) send_all(fd, PREFACE.data(), PREFACE.size());
        send_all(fd, data + 1, size - 1);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[65536];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
