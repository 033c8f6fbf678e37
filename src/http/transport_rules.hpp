// What both transports do alike to every answer, so that HTTP/1.1 and
// HTTP/2 cannot drift apart on it.
#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string_view>

#include <time.h>

#include "http/message.hpp"

namespace velmora::http {

// Fields a handler may set that never go out as it set them: the length,
// which the transport states itself (a `content-length`, chunks or DATA
// frames), and the fields about one connection, which are the transport's
// own (RFC 9110 §7.6.1; RFC 9113 §8.2.2 forbids them in HTTP/2).
constexpr bool is_transports_field(std::string_view name) {
    return name == "content-length" || name == "connection" || name == "transfer-encoding" || name == "keep-alive";
}

// How an answer's head frames its body: not at all, for a status that
// carries no content (1xx, 204, 304); by a `content-length`, when the body's
// size is known; or as a stream whose end ends the body (chunks or a close
// in HTTP/1.1, END_STREAM in HTTP/2).
struct BodyFraming {
    enum class Kind { no_content, length, stream };
    Kind kind;
    std::size_t length = 0;  // for Kind::length
};

inline BodyFraming body_framing(const Response& response) {
    if (status_has_no_content(response.status)) return {BodyFraming::Kind::no_content};
    if (auto size = response.body.size()) return {BodyFraming::Kind::length, *size};
    return {BodyFraming::Kind::stream};
}

// `t` as an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 9110
// §5.6.7): 29 characters at `out`.
inline void format_http_date(std::time_t t, char* out) {
    static constexpr std::string_view days = "SunMonTueWedThuFriSat";
    static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm tm{};
    gmtime_r(&t, &tm);
    auto two = [&out](int n) {
        *out++ = static_cast<char>('0' + n / 10);
        *out++ = static_cast<char>('0' + n % 10);
    };
    auto text = [&out](std::string_view s) {
        for (char c : s) *out++ = c;
    };
    text(days.substr(static_cast<std::size_t>(tm.tm_wday) * 3, 3));
    text(", ");
    two(tm.tm_mday);
    *out++ = ' ';
    text(months.substr(static_cast<std::size_t>(tm.tm_mon) * 3, 3));
    *out++ = ' ';
    const int year = tm.tm_year + 1900;
    two(year / 100);
    two(year % 100);
    *out++ = ' ';
    two(tm.tm_hour);
    *out++ = ':';
    two(tm.tm_min);
    *out++ = ':';
    two(tm.tm_sec);
    text(" GMT");
}

// The `date` of an answer sent now. RFC 9110 §6.6.1: an origin server
// with a clock sends one. It changes once a second, so each thread formats
// it at most once a second, not once an answer (the coarse clock is read
// without a system call).
inline std::string_view http_date() {
    struct Formatted {
        std::time_t second = -1;
        std::array<char, 29> text{};
    };
    thread_local Formatted now;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (ts.tv_sec != now.second) {
        now.second = ts.tv_sec;
        format_http_date(ts.tv_sec, now.text.data());
    }
    return {now.text.data(), now.text.size()};
}

// What goes out when a handler throws, which handlers never do.
inline Response last_resort_answer() {
    return Response::empty(500);
}

// The service's answer to `request`, or the last resort when calling it
// throws: a handler that answers at once throws here, one that waits where
// its wait is awaited (which the caller guards the same way).
inline Answer answer_to(const Service& service, const Request& request) {
    try {
        return service(request);
    } catch (...) {
        return last_resort_answer();
    }
}

}  // namespace velmora::http
