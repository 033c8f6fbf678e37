// The request and response values that the transports hand to the service
// and take back from it. Nothing here knows about sockets or about the site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/net.hpp"
#include "http/encoding.hpp"

namespace velmora::http {

enum class Version { http10, http11, http2 };

std::string_view version_text(Version v);  // "HTTP/1.1" and so on

// A header's name or value: a view of a constant that lives as long as the
// program, or its own bytes. Most of an answer's headers are constants (the
// ones every answer carries, media types, cache rules), so a constant is the
// default and costs no allocation per answer: a literal converts as it
// stands, a table's entry is named with `HeaderText(view)`, and bytes made
// for this one answer are kept with `HeaderText::owned(...)`.
class HeaderText {
public:
    HeaderText() = default;
    // A literal: its bytes live as long as the program.
    template <std::size_t N>
    constexpr HeaderText(const char (&literal)[N]) : data_(literal), size_(N - 1) {}
    template <std::size_t N>
    HeaderText(char (&buffer)[N]) = delete;  // a buffer's bytes change: not a constant
    // `constant` must outlive every answer: a literal or a table's entry.
    constexpr explicit HeaderText(std::string_view constant)
        : data_(constant.data() ? constant.data() : ""), size_(static_cast<std::uint32_t>(constant.size())) {}
    // A string's bytes may be gone before the answer is: say which they are,
    // `owned(text)` or a view of a constant.
    HeaderText(const std::string&) = delete;  // lvalues and temporaries alike
    static HeaderText owned(std::string text) {
        HeaderText t;
        t.owned_ = std::move(text);
        return t;
    }
    // Bytes that live exactly as long as the message that holds this text
    // (a request's head, kept by its stream): a view like a constant's, but
    // never taken for one (see lasting).
    static HeaderText borrowed(std::string_view bytes) {
        HeaderText t(bytes);
        t.borrowed_ = true;
        return t;
    }
    // A constant's copy or move is its view: the empty string beside it is
    // left alone (moving even an empty string costs a copy of its buffer,
    // and an answer's headers move several times on their way out).
    HeaderText(const HeaderText& other) : data_(other.data_), size_(other.size_), borrowed_(other.borrowed_) {
        if (!data_) owned_ = other.owned_;
    }
    HeaderText(HeaderText&& other) noexcept : data_(other.data_), size_(other.size_), borrowed_(other.borrowed_) {
        if (!data_) owned_ = std::move(other.owned_);
    }
    HeaderText& operator=(const HeaderText& other) {
        if (this != &other) assign(other, other.owned_);
        return *this;
    }
    HeaderText& operator=(HeaderText&& other) noexcept {
        if (this != &other) assign(other, std::move(other.owned_));
        return *this;
    }
    ~HeaderText() = default;

    std::string_view view() const { return data_ ? std::string_view(data_, size_) : std::string_view(owned_); }
    operator std::string_view() const { return view(); }
    bool empty() const { return view().empty(); }
    std::size_t size() const { return view().size(); }
    // The bytes live as long as the program: whoever sends them may keep
    // the view past this text's own life.
    bool lasting() const { return data_ && !borrowed_; }
    friend bool operator==(const HeaderText& a, std::string_view b) { return a.view() == b; }

private:
    template <class Owned>
    void assign(const HeaderText& other, Owned&& owned) {
        data_ = other.data_;
        size_ = other.size_;
        borrowed_ = other.borrowed_;
        if (data_) owned_.clear();
        else owned_ = std::forward<Owned>(owned);
    }

    std::string owned_;
    // Set for a constant or borrowed bytes: a view kept in the room of a
    // string_view (no header text comes near 4 GiB), with its kind beside it.
    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
    bool borrowed_ = false;  // see borrowed()
};
// What a held header costs is counted by this size (see the HTTP/2 head
// budget): the kind of a view costs it nothing.
static_assert(sizeof(HeaderText) == sizeof(std::string) + sizeof(std::string_view));

// Header names are stored in lower case (HTTP/2 requires it on the wire and
// HTTP/1.1 names are case-insensitive), so lookups compare bytes.
struct Header {
    // Built in place by Headers::add, each text moved once. Spelled out
    // because clang, the fuzz build's compiler, does not yet make an
    // aggregate from parentheses.
    Header() = default;
    Header(HeaderText&& n, HeaderText&& v) : name(std::move(n)), value(std::move(v)) {}
    HeaderText name;
    HeaderText value;
};

// Their list's room is handed from one message to the next on the same
// thread (see Headers::reserve): an answer's or a request's headers cost no
// allocation once a thread has served a few.
class Headers {
public:
    using const_iterator = std::vector<Header>::const_iterator;

    Headers() = default;
    Headers(const Headers&) = default;
    Headers(Headers&&) noexcept = default;
    Headers& operator=(const Headers&) = default;
    Headers& operator=(Headers&& other) noexcept {
        if (this != &other) {
            recycle();
            list_ = std::move(other.list_);
        }
        return *this;
    }
    ~Headers() { recycle(); }

    // `name` must already be lower case.
    void add(HeaderText name, HeaderText value);
    // Replaces every value of `name` with this one.
    void set(HeaderText name, HeaderText value);
    void erase(std::string_view name);
    // Erases every header for which `drop(header)` is true.
    template <class Pred>
    void erase_if(Pred drop) {
        std::erase_if(list_, drop);
    }
    const Header* find(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    const_iterator begin() const { return list_.begin(); }
    const_iterator end() const { return list_.end(); }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    void reserve(std::size_t n);
    void clear() { list_.clear(); }

    // How many lists' room the calling thread keeps for its next messages.
    static std::size_t kept_lists();

private:
    // Gives the list's room to the thread's next message.
    void recycle() noexcept;

    std::vector<Header> list_;
};

// Lower-cases ASCII letters in place.
void to_lower_ascii(std::string& s);

struct Request {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // the request URI as sent (origin form: path and query)
    Version version = Version::http11;
    Headers headers;

    // Path without the query, not percent-decoded.
    std::string_view path() const;
    // The text after the first "?", or nullopt when there is none.
    std::optional<std::string_view> query() const;
};

// A body produced piece by piece. The transport pulls from it only when it
// has room to send, so a slow reader holds back the producer instead of
// making the server buffer the whole body.
class BodyStream {
public:
    enum class Status { more, end, error };
    struct Chunk {
        std::size_t size = 0;  // bytes written into the caller's buffer
        Status status = Status::more;
    };

    virtual ~BodyStream() = default;
    // Fills up to `capacity` bytes of `out`. After Status::end or
    // Status::error no further call is made. A call may return zero bytes
    // with Status::more only if it made progress internally (e.g. consumed
    // input without yet producing output); callers simply call again.
    virtual Chunk read(char* out, std::size_t capacity) = 0;
    // Describes the failure after Status::error.
    virtual std::string error_message() const { return "body stream failed"; }
    // The number of bytes the stream produces, when it is known before the
    // first read (a file); nullopt when it is not (a compressor). The
    // transport states it as the body's length, and whoever reads the stream
    // reads exactly that many bytes: the body is complete once they are
    // read, whatever the stream has beyond them, and a stream that ends short
    // of them fails the answer (with SHORT_BODY_ERROR), so that the client
    // never takes a short body for a whole one.
    virtual std::optional<std::size_t> length() const { return std::nullopt; }
};

inline constexpr std::string_view SHORT_BODY_ERROR = "body ended short of its stated length";

// One read of `stream` as every reader must do it: a stream of stated length
// is asked for no more than what is left of it, reaching it is the end, and
// an end before it is an error. `taken` counts the bytes read so far; after
// Status::error, `why` says what failed.
BodyStream::Chunk read_stream(BodyStream& stream, char* out, std::size_t capacity, std::size_t& taken,
                              std::string& why);

// Constant bytes that outlive the process's requests (embedded documents,
// inflated assets): sent without copying.
struct BorrowedBody {
    std::string_view bytes;
};

// Bytes owned by the response, shared so that both HTTP/2 frames and a HEAD
// length check can refer to them without copying.
struct SharedBody {
    std::shared_ptr<const std::string> bytes;
};

// Bytes in several pieces that live elsewhere: shared, immutable segments
// and a few bytes of this response's own, all kept alive by `owner`, which
// also holds the array of pieces.
struct SegmentedBody {
    std::shared_ptr<const void> owner;
    const std::string_view* pieces = nullptr;
    std::size_t count = 0;
};

class Body {
public:
    Body() = default;
    Body(BorrowedBody b) : v_(b) {}
    Body(SharedBody b) : v_(std::move(b)) {}
    Body(SegmentedBody b) : v_(std::move(b)) {}
    Body(std::unique_ptr<BodyStream> s) : v_(std::move(s)) {}
    static Body from_string(std::string s) {
        return Body(SharedBody{std::make_shared<const std::string>(std::move(s))});
    }

    // Exact length when it is known before sending: everything but a stream
    // that states no length.
    std::optional<std::size_t> size() const;
    bool is_stream() const { return std::holds_alternative<std::unique_ptr<BodyStream>>(v_); }
    // The bytes of a body of known length, in order: one piece, or several
    // for a segmented body; none for a stream.
    std::size_t piece_count() const;
    std::string_view piece(std::size_t i) const;
    // The bytes of a body in one piece (empty for a stream or a segmented body).
    std::string_view bytes() const;
    // Whether the bytes live only as long as this response: a shared string
    // that nothing else keeps (a string built for this answer), not constant
    // bytes, segments that live anyway, or a string many answers share.
    bool owns_bytes() const {
        const auto* shared = std::get_if<SharedBody>(&v_);
        return shared && shared->bytes.use_count() == 1;
    }
    std::unique_ptr<BodyStream>& stream() { return std::get<std::unique_ptr<BodyStream>>(v_); }

private:
    std::variant<std::monostate, BorrowedBody, SharedBody, SegmentedBody, std::unique_ptr<BodyStream>> v_;
};

// How the transport ended a response: fully sent, failed while the body was
// produced (the message says why), or dropped because the peer went away.
struct SendOutcome {
    enum class Kind { complete, body_error, aborted } kind = Kind::complete;
    std::string message;
};

// Framing is the transport's business: it states a body's length itself
// (`content-length` when the body's size is known, chunks or DATA frames
// otherwise) and ignores any `content-length`, `transfer-encoding`,
// `connection` or `keep-alive` that a handler sets (is_transports_field).
struct Response {
    unsigned status = 200;
    Headers headers;
    Body body;
    // Called once by the transport when the response is done with, however
    // it ended. Layers chain onto it (the request trace logs body failures).
    std::function<void(const SendOutcome&)> on_sent;
    // The same content already in `encoding` (gzip or Brotli), when its
    // producer can give it for less than compressing the body would cost;
    // nullopt when it has none ready. The compression layer asks before it
    // compresses.
    std::function<std::optional<Body>(Encoding encoding)> encoded;

    static Response empty(unsigned status) {
        Response r;
        r.status = status;
        return r;
    }
};

// RFC 9110 §15.2, §15.3.5, §15.4.5: a 1xx, 204 or 304 answer ends with its
// header section; it has no content and states no length.
constexpr bool status_has_no_content(unsigned status) {
    return status < 200 || status == 204 || status == 304;
}

// Whether the transport sends a body after the headers. An answer to HEAD
// (RFC 9110 §9.3.2) keeps the headers a GET answer would have, its length
// included, and drops only the body.
constexpr bool body_is_sent(std::string_view method, unsigned status) {
    return method != "HEAD" && !status_has_no_content(status);
}

// Reason phrase of a status code ("Not Found"); empty for unknown codes.
std::string_view reason_phrase(unsigned status);

// What the request path gives back: the response itself when it is known at
// once (a constant document, an asset, the page, a 404), or the wait for it
// (a file opened on the blocking pool). Most requests never wait, and one
// known at once costs no coroutine: a frame for each layer and handler, and
// its spawn, were a fifth of a small answer's instructions.
//
// A handler that answers at once returns a Response and one that waits a
// net::awaitable<Response>; either converts. A layer acts on the way back
// out with then(), the same on both paths.
class Answer {
public:
    Answer(Response response) : v_(std::in_place_index<0>, std::move(response)) {}
    Answer(net::awaitable<Response> wait) : v_(std::in_place_index<1>, std::move(wait)) {}

    bool ready() const { return v_.index() == 0; }
    // The response, when ready().
    Response take() && { return std::move(std::get<0>(v_)); }
    // The wait for it, when not ready(): the caller awaits or spawns it.
    net::awaitable<Response> wait() && { return std::move(std::get<1>(v_)); }

    // `finish(Response) -> Response` applied to the response: now when it
    // is ready, otherwise once the wait is over, in a coroutine that holds
    // `finish` meanwhile. Whatever `finish` throws reaches the transport as
    // a throwing handler would.
    template <class Finish>
    Answer then(Finish finish) && {
        if (ready()) return Answer(finish(std::move(std::get<0>(v_))));
        return Answer(finish_after(std::move(std::get<1>(v_)), std::move(finish)));
    }

private:
    template <class Finish>
    static net::awaitable<Response> finish_after(net::awaitable<Response> wait, Finish finish) {
        co_return finish(co_await std::move(wait));
    }

    std::variant<Response, net::awaitable<Response>> v_;
};

// The whole request path: what each transport calls for every request.
using Service = std::function<Answer(const Request&)>;

}  // namespace velmora::http
