// Socket activation: a listening socket handed over by systemd (or any
// manager that speaks its protocol: LISTEN_PID, LISTEN_FDS, descriptors from
// 3 on) instead of one the server binds itself. The manager keeps the socket
// open while the server restarts, so connections that arrive meanwhile wait
// in its backlog for the next process instead of being refused.
//
// The protocol is read directly: it is three variables and a descriptor
// number, and the checks that matter here (a listening TCP stream socket,
// exactly one) go beyond what libsystemd's sd_listen_fds() does anyway.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::socket_activation {

// The first descriptor the manager passes.
inline constexpr int FIRST_FD = 3;

// What the two variables say, read as sd_listen_fds() reads them: the
// variables are for this process only when LISTEN_PID names it; otherwise
// (or when either is unset, or LISTEN_FDS is 0) there are no sockets.
struct Announced {
    int count = 0;      // descriptors FIRST_FD .. FIRST_FD + count - 1
    std::string error;  // non-empty: the variables are malformed
};
Announced read_announcement(std::optional<std::string_view> listen_pid, std::optional<std::string_view> listen_fds,
                            pid_t self);

// Why `fd` cannot be served (not open, not a socket, not TCP, not
// listening), or nullopt when it is a listening TCP stream socket.
std::optional<std::string> unfit_listener(int fd);

// The name (FileDescriptorName= in a socket unit) that marks a passed
// socket as the metrics port's rather than the site's.
inline constexpr std::string_view METRICS_SOCKET_NAME = "metrics";

// Which of `count` descriptors LISTEN_FDNAMES names METRICS_SOCKET_NAME,
// when it names each of them and exactly one so; -1 otherwise.
int metrics_socket_index(std::optional<std::string_view> names, int count);

// The outcome of taking over what the manager passed.
struct Inherited {
    int fd = -1;          // the socket to serve, or -1: bind as configured
    int metrics_fd = -1;  // the metrics port's, or -1: VELMORA_METRICS_ADDR
    std::string error;    // non-empty: refuse to start
};

// Reads the protocol from the environment and unsets its variables
// (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES), so that nothing the process
// starts takes them for its own; marks every passed descriptor close-on-exec;
// and insists on exactly one listening TCP socket for the site, and at most
// one more, named for the metrics port. Call it before any other thread
// runs: it changes the environment.
Inherited take_inherited_listener();

}  // namespace velmora::socket_activation
