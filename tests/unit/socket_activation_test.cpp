/*
 * Checks how sockets handed over by a service manager through LISTEN_PID, LISTEN_FDS and
 * LISTEN_FDNAMES are announced, judged and taken. Some tests pass strings or descriptors straight
 * to read_announcement, metrics_socket_index and unfit_listener. The others call
 * take_inherited_listener, which works on the process's real environment and on descriptor numbers
 * from FIRST_FD up. Those tests first place a socket with PassedDescriptor, then call announce,
 * then take. PassedDescriptor restores the descriptor table at the end of its scope, while the
 * variables are expected to be gone once the take returns.
 */
#include "core/socket_activation.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace velmora::socket_activation {
namespace {

TEST(SocketActivation, ReadsTheAnnouncementAsSystemdMeansIt) {
    constexpr pid_t SELF = 4242;
    struct Case {
        const char* pid;  // nullptr: unset
        const char* fds;
        int count;
        const char* error;  // substring of the error, "" for none
    };
    // The process id decides first: "4243" with "x" gives 0 and no error, since the malformed
    // count is not ours to judge, while "4242" with "1x" is an error. Numbers must be plain digits
    // from end to end, so a sign, a space or a trailing letter is refused rather than skipped.
    const Case cases[] = {
        {nullptr, nullptr, 0, ""},
        {nullptr, "1", 0, ""},     // no pid: not for anyone in particular, so not for us
        {"4242", nullptr, 0, ""},  // no descriptors named
        {"4242", "1", 1, ""},
        {"4242", "2", 2, ""},  // counted here; refused by the taker
        {"4242", "0", 0, ""},
        {"4243", "1", 0, ""},  // another process's: left alone
        {"1", "1", 0, ""},
        {"4243", "x", 0, ""},  // another process's, however malformed
        {"4242", "", 0, "LISTEN_FDS= is not a number of descriptors"},
        {"4242", "-1", 0, "LISTEN_FDS=-1 is not"},
        {"4242", " 1", 0, "LISTEN_FDS= 1 is not"},
        {"4242", "1x", 0, "LISTEN_FDS=1x is not"},
        {"4242", "99999999999", 0, "is not a number of descriptors"},
        {"4242", "2147483645", 0, "is not a number of descriptors"},  // past the last descriptor number
        {"", "1", 0, "LISTEN_PID= is not a process id"},
        {"0", "1", 0, "LISTEN_PID=0 is not a process id"},
        {"+4242", "1", 0, "is not a process id"},
        {"4242 ", "1", 0, "is not a process id"},
    };
    for (const Case& c : cases) {
        // Keeps unset apart from empty: with "4242", an unset LISTEN_FDS counts as 0 without
        // error, but an empty one is malformed.
        auto opt = [](const char* s) { return s ? std::optional<std::string_view>(s) : std::nullopt; };
        const Announced got = read_announcement(opt(c.pid), opt(c.fds), SELF);
        SCOPED_TRACE(testing::Message() << "LISTEN_PID=" << (c.pid ? c.pid : "(unset)")
                                        << " LISTEN_FDS=" << (c.fds ? c.fds : "(unset)"));
        EXPECT_EQ(got.count, c.count);
        if (*c.error) EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
        else EXPECT_EQ(got.error, "");
    }
    EXPECT_EQ(read_announcement("2147483644", "1", 2147483644).count, 1);  // the largest count that fits
    // Descriptors start at 3, and 3 + 2147483644 is 2147483647, the largest 32-bit int, so even
    // the number just past the last descriptor fits. The table's 2147483645 would go beyond it.
    EXPECT_EQ(read_announcement("4242", "2147483644", SELF).count, 2147483644);
}

// A socket of the given kind, bound to a loopback port, listening if asked.
int make_socket(int domain, int type, bool listening) {
    const int fd = ::socket(domain, type, 0);
    // ASSERT_ macros need a function returning void, so a failed step here is recorded and the
    // function carries on. The caller owns the descriptor it gets.
    EXPECT_GE(fd, 0);
    if (domain == AF_INET) {
        // The port stays 0, so the kernel picks a free one and sockets made side by side do not
        // collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    } else if (domain == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fd;  // no IPv6 here: unbound
    } else {
        // Binding with the family alone, and no path, makes Linux choose an abstract name, which
        // leaves no file to remove.
        const sa_family_t family = AF_UNIX;  // a name of the kernel's choosing
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof family), 0);
    }
    if (listening) {
        EXPECT_EQ(::listen(fd, 8), 0);
    }
    return fd;
}

// Which passed descriptor, if any, LISTEN_FDNAMES names for the metrics port.
TEST(SocketActivation, FindsTheMetricsSocketByItsName) {
    struct Case {
        const char* names;  // nullptr: unset
        int count;
        int index;
    };
    // The index is the place in the colon-separated list: "site:metrics" gives 1. It is given only
    // if there are as many names as descriptors and exactly one of them is "metrics", compared
    // whole; anything else gives -1.
    const Case cases[] = {
        {nullptr, 2, -1},          {"site:metrics", 2, 1},   {"metrics:site", 2, 0},
        {"metrics", 1, 0},         {"site:site", 2, -1},     {"metrics:metrics", 2, -1},  // which one would be a guess
        {"site:metrics", 3, -1},                                                          // names for some of them only
        {"site:metrics:x", 2, -1}, {"site:metricsx", 2, -1}, {"", 1, -1},
    };
    for (const Case& c : cases) {
        const auto names = c.names ? std::optional<std::string_view>(c.names) : std::nullopt;
        EXPECT_EQ(metrics_socket_index(names, c.count), c.index) << (c.names ? c.names : "(unset)") << " " << c.count;
    }
}

TEST(SocketActivation, ServesOnlyListeningTcpStreamSockets) {
    // A pipe's ends are open descriptors that are not sockets.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int v4 = make_socket(AF_INET, SOCK_STREAM, true);
    const int v6 = make_socket(AF_INET6, SOCK_STREAM, true);
    const int unlistened = make_socket(AF_INET, SOCK_STREAM, false);
    const int udp = make_socket(AF_INET, SOCK_DGRAM, false);
    const int unix_listener = make_socket(AF_UNIX, SOCK_STREAM, true);
    // Made last on purpose: a descriptor opened after the close would take the lowest free number,
    // which could be this one, and the case would no longer be a closed descriptor.
    const int closed = ::dup(pipe_fds[0]);
    ::close(closed);
    const std::pair<int, const char*> cases[] = {
        {v4, ""},
        {v6, ""},
        {unlistened, "is a TCP socket that is not listening"},
        {udp, "is not a TCP socket"},
        {unix_listener, "is not a TCP socket"},
        {pipe_fds[0], "is not a socket"},
        {closed, "is not open"},
    };
    for (auto [fd, want] : cases) {
        const auto problem = unfit_listener(fd);
        if (*want) {
            ASSERT_TRUE(problem) << want;
            EXPECT_NE(problem->find(want), std::string::npos) << *problem;
            // The space after the number keeps descriptor 1 from matching a message about
            // descriptor 12.
            EXPECT_NE(problem->find("descriptor " + std::to_string(fd) + " "), std::string::npos) << *problem;
        } else {
            // The message is evaluated only when the expectation fails, that is when `problem`
            // holds a value, so the dereference never meets an empty optional.
            EXPECT_EQ(problem, std::nullopt) << *problem;
        }
    }
    for (int fd : {pipe_fds[0], pipe_fds[1], v4, v6, unlistened, udp, unix_listener}) ::close(fd);
}

// Puts `fd` at descriptor `at` (the first passed one unless told) for the
// test's length, as the manager would, and gives the old one back after.
class PassedDescriptor {
public:
    // Takes over `fd`: afterwards the socket is open at `at` only, and the destructor closes it.
    explicit PassedDescriptor(int fd, int at = FIRST_FD) : at_(at) {
        // Without this return, dup2 onto the same number would do nothing and the close after it
        // would shut the very socket being passed.
        if (fd == at_) return;  // it was free, and is now the socket
        // F_GETFD fails on a number that is not open, and saved_ then stays -1.
        if (::fcntl(at_, F_GETFD) >= 0) saved_ = ::dup(at_);
        ::dup2(fd, at_);  // dup2 leaves close-on-exec off, as an exec would
        ::close(fd);
    }
    ~PassedDescriptor() {
        ::close(at_);
        // With -1 the number was free before, so closing it was the whole restoration.
        if (saved_ >= 0) {
            ::dup2(saved_, at_);
            ::close(saved_);
        }
    }

private:
    int at_;
    // A duplicate of what was open at at_ before, or -1 if nothing was.
    int saved_ = -1;
};

// Overwrites values left by an earlier test. The name is there so that its removal can be checked
// too.
void announce(const char* pid, const char* fds) {
    ::setenv("LISTEN_PID", pid, 1);
    ::setenv("LISTEN_FDS", fds, 1);
    ::setenv("LISTEN_FDNAMES", "velmora", 1);
}

TEST(SocketActivation, TakesTheOneSocketAndLeavesNothingForChildren) {
    PassedDescriptor passed(make_socket(AF_INET, SOCK_STREAM, true));
    const std::string self = std::to_string(::getpid());
    announce(self.c_str(), "1");
    const Inherited got = take_inherited_listener();
    EXPECT_EQ(got.fd, FIRST_FD);
    EXPECT_EQ(got.error, "");
    // Neither socket() nor dup2 set this flag here, so the take must have done it.
    EXPECT_NE(::fcntl(FIRST_FD, F_GETFD) & FD_CLOEXEC, 0);
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        EXPECT_EQ(std::getenv(name), nullptr) << name;
}

TEST(SocketActivation, MarksEveryPassedDescriptorCloseOnExecEvenWhenItRefuses) {
    PassedDescriptor first(make_socket(AF_INET, SOCK_STREAM, true));
    PassedDescriptor second(make_socket(AF_INET, SOCK_STREAM, true), FIRST_FD + 1);
    const std::string self = std::to_string(::getpid());
    announce(self.c_str(), "2");
    // Two sockets are refused, yet both must already be marked: a refusal that returned before the
    // marking would leak them into child processes.
    EXPECT_NE(take_inherited_listener().error, "");
    for (int fd : {FIRST_FD, FIRST_FD + 1}) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
}

TEST(SocketActivation, RefusesWhatItCannotServe) {
    const std::string self = std::to_string(::getpid());
    struct Case {
        int domain, type;
        bool listening;
        const char* fds;
        const char* error;
    };
    // In the first row the socket itself is fit and only the count is wrong, so nothing needs to
    // be open at descriptor 4.
    const Case cases[] = {
        {AF_INET, SOCK_STREAM, true, "2", "one listening socket expected, 2 were passed"},
        {AF_INET, SOCK_DGRAM, false, "1", "descriptor 3 is not a TCP socket"},
        {AF_INET, SOCK_STREAM, false, "1", "descriptor 3 is a TCP socket that is not listening"},
        {AF_INET, SOCK_STREAM, true, "one", "LISTEN_FDS=one is not a number of descriptors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Scoped to one round, so descriptor 3 is given back before the next case places its own
        // socket there.
        PassedDescriptor passed(make_socket(c.domain, c.type, c.listening));
        announce(self.c_str(), c.fds);
        const Inherited got = take_inherited_listener();
        EXPECT_EQ(got.fd, -1);
        EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
        EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    }
}

TEST(SocketActivation, BindsAsConfiguredWhenTheSocketsAreAnotherProcesss) {
    PassedDescriptor passed(make_socket(AF_INET, SOCK_STREAM, true));
    // Any id but our own will do; no such process has to exist.
    const std::string other = std::to_string(::getpid() + 1);
    announce(other.c_str(), "1");
    const Inherited got = take_inherited_listener();
    EXPECT_EQ(got.fd, -1);
    // A descriptor of -1 with no error means nothing was passed to us; a refusal also gives -1 but
    // says why.
    EXPECT_EQ(got.error, "");
    // Unset all the same, as sd_listen_fds(1) does: a child is not the
    // process they name either.
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    // Another's descriptor is not touched.
    EXPECT_EQ(::fcntl(FIRST_FD, F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace velmora::socket_activation
