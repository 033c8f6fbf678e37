// How an HTTP/1.1 request's head is read, apart from the socket: what comes
// before the request line, which framing a server can trust, and how the
// target and version are taken. Pure functions, so each rule is tested on
// its own bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>
#include <boost/system/error_code.hpp>

#include "http/message.hpp"

namespace velmora::http {

// Empty lines ignored before a request line (RFC 9112 §2.2 asks for at
// least one); past them the request is malformed.
inline constexpr int MAX_EMPTY_LINES = 8;
// Beast's own bound on a request head, under which the request line lies.
inline constexpr std::size_t MAX_REQUEST_LINE = 8 * 1024;

// Readies the first `size` bytes at `data`, the start of a request head
// before the parser has taken any of it. The empty lines in front of it are
// dropped (RFC 9112 §2.2), `empty_lines` counting them across calls until
// MAX_EMPTY_LINES; a later HTTP/1 minor version, which Beast refuses, is
// rewritten in place as 1.1, the highest this server implements (RFC 9110
// §2.5). Returns how many bytes in front to drop.
std::size_t prepare_request_head(char* data, std::size_t size, int& empty_lines);

// RFC 9112 §6.3 and §6.1: a request whose Transfer-Encoding does not end in
// exactly one `chunked` has no length a server can trust (another server on
// the way may read the body differently: request smuggling), nor has any
// HTTP/1.0 request that names one. §3.2: an HTTP/1.1 request names exactly
// one Host. Such requests are answered 400 and the connection closes.
class FramingCheck {
public:
    void host() { ++hosts_; }
    void transfer_encoding(std::string_view value);
    // `version` as Beast gives it: 10 or 11.
    bool faulty(unsigned version) const;

private:
    bool has_te_ = false, chunked_last_ = false;
    int chunked_ = 0;
    std::size_t hosts_ = 0;
};

// The check over every field of a head as Beast parsed it.
template <class Head>
bool framing_is_faulty(const Head& head) {
    namespace bhttp = boost::beast::http;
    FramingCheck check;
    for (const auto& field : head) {
        if (field.name() == bhttp::field::host) check.host();
        else if (field.name() == bhttp::field::transfer_encoding) check.transfer_encoding(field.value());
    }
    return check.faulty(head.version());
}

// RFC 9112 §3.2.2: an absolute-form target ("http://host/path?q") is routed
// by its path and query; any other target stands as it came.
std::string origin_form(std::string_view target);

// The status of the answer to a request whose reading failed with `ec`:
// 431 for a head past its bound, 413 for a body past its bound, 400 for any
// other fault in what the peer sent; none when the peer or the socket ended
// the request (a close before or within it, an error, a time limit), when
// nobody would read an answer.
std::optional<unsigned> rejection_status(const boost::system::error_code& ec);

// The version a request was read as (the parser takes only 1.0 and 1.1).
constexpr Version request_version(unsigned beast_version) {
    return beast_version == 10 ? Version::http10 : Version::http11;
}

}  // namespace velmora::http
