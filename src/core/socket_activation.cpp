#include "core/socket_activation.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

namespace velmora::socket_activation {
namespace {

// Decimal digits only, no sign, no spaces, at most `max`.
std::optional<long long> parse_count(std::string_view s, long long max) {
    if (s.empty()) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > max) return std::nullopt;
    }
    return v;
}

std::optional<std::string_view> env_view(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

std::optional<int> int_option(int fd, int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0) return std::nullopt;
    return value;
}

}  // namespace

Announced read_announcement(std::optional<std::string_view> listen_pid, std::optional<std::string_view> listen_fds,
                            pid_t self) {
    if (!listen_pid || !listen_fds) return {};
    auto pid = parse_count(*listen_pid, INT_MAX);
    if (!pid || *pid == 0) return {0, fmt::format("LISTEN_PID={} is not a process id", *listen_pid)};
    // Meant for another process (one that started us and kept its
    // environment): not ours to take.
    if (*pid != self) return {};
    auto count = parse_count(*listen_fds, INT_MAX - FIRST_FD);
    if (!count) return {0, fmt::format("LISTEN_FDS={} is not a number of descriptors", *listen_fds)};
    return {static_cast<int>(*count), {}};
}

std::optional<std::string> unfit_listener(int fd) {
    if (::fcntl(fd, F_GETFD) < 0) return fmt::format("descriptor {} is not open", fd);
    auto type = int_option(fd, SOL_SOCKET, SO_TYPE);
    if (!type) return fmt::format("descriptor {} is not a socket", fd);
    auto domain = int_option(fd, SOL_SOCKET, SO_DOMAIN);
    auto protocol = int_option(fd, SOL_SOCKET, SO_PROTOCOL);
    if (*type != SOCK_STREAM || !domain || (*domain != AF_INET && *domain != AF_INET6) || !protocol ||
        *protocol != IPPROTO_TCP)
        return fmt::format("descriptor {} is not a TCP socket", fd);
    // A connected socket (a manager set to pass one per connection) is a
    // stream socket too, but not one to accept on.
    auto listening = int_option(fd, SOL_SOCKET, SO_ACCEPTCONN);
    if (!listening || *listening == 0) return fmt::format("descriptor {} is a TCP socket that is not listening", fd);
    return std::nullopt;
}

int metrics_socket_index(std::optional<std::string_view> names, int count) {
    if (!names) return -1;
    int found = -1;
    int index = 0;
    for (std::string_view rest = *names;; ++index) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == METRICS_SOCKET_NAME) {
            if (found >= 0) return -1;
            found = index;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return index + 1 == count ? found : -1;
}

Inherited take_inherited_listener() {
    const Announced announced = read_announcement(env_view("LISTEN_PID"), env_view("LISTEN_FDS"), ::getpid());
    const int metrics_index = metrics_socket_index(env_view("LISTEN_FDNAMES"), announced.count);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!announced.error.empty()) return {-1, -1, announced.error};
    // Managers leave inherited descriptors open across exec; nothing this
    // process starts may hold the site's socket.
    for (int i = 0; i < announced.count; ++i) {
        const int fd = FIRST_FD + i;
        if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    if (announced.count == 0) return {};
    if (announced.count == 1 && metrics_index == 0)
        return {-1, -1, "the one socket passed is named for the metrics port; the site's is missing"};
    // Two, one of them named for the metrics port: the other is the site's.
    if (announced.count == 2 && metrics_index >= 0) {
        const int site = FIRST_FD + (metrics_index == 0 ? 1 : 0);
        const int metrics = FIRST_FD + metrics_index;
        for (int fd : {site, metrics})
            if (auto problem = unfit_listener(fd)) return {-1, -1, *problem};
        return {site, metrics, {}};
    }
    // The server has one port for the site. Serving the first of several
    // would leave the others' clients waiting in a backlog that nobody
    // accepts from, which looks like a hung site rather than a mistake in
    // the socket unit.
    if (announced.count > 1)
        return {-1, -1,
                fmt::format("one listening socket expected, {} were passed (the socket unit should have one "
                            "ListenStream=)",
                            announced.count)};
    if (auto problem = unfit_listener(FIRST_FD)) return {-1, -1, *problem};
    return {FIRST_FD, -1, {}};
}

}  // namespace velmora::socket_activation
