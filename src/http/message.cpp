/*
 * Implements the message values both protocols share: header lists, request target splitting, body
 * access and the single-read step for streamed bodies. A header list takes its storage from a
 * small per-thread stack when it first needs room, and puts it back when the list is destroyed or
 * overwritten by a move. Bodies are a variant, so each accessor picks its answer by the
 * alternative held. The stream reader keeps no state of its own: its caller carries the running
 * byte count from one call to the next.
 */
#include "http/message.hpp"

#include <algorithm>
#include <array>

#include "core/ascii.hpp"

namespace velmora::http {

std::string_view version_text(Version v) {
    switch (v) {
    case Version::http10: return "HTTP/1.0";
    case Version::http11: return "HTTP/1.1";
    case Version::http2: return "HTTP/2.0";
    }
    // Reached only by a value outside the enumerators; every named version returns from the
    // switch.
    return "HTTP/1.1";
}

void to_lower_ascii(std::string& s) {
    for (char& c : s) c = ascii::lower(c);
}

// Room for a typical answer's headers (the handler's, the encoding's and
// the ones every answer carries) in one allocation rather than four.
// (Ten keeps the block within glibc's per-thread cache of small blocks.)
constexpr std::size_t TYPICAL_HEADERS = 10;

namespace {

// Lists of headers whose messages are gone, kept for the thread's next
// ones: at most KEPT_LISTS of them, each with room for at most
// KEPT_ROOM headers, so a thread keeps a few KiB whatever its peers send.
constexpr std::size_t KEPT_LISTS = 32;
constexpr std::size_t KEPT_ROOM = 32;

struct KeptLists {
    // Slots below `count` hold emptied lists that still have their room; `count` is also the next
    // slot to fill, so taking and giving back work as a stack.
    std::array<std::vector<Header>, KEPT_LISTS> lists;
    std::size_t count = 0;
    ~KeptLists();
};

// Set once the thread's lists are gone (at its exit): a message destroyed
// after that frees its own list.
thread_local bool spare_lists_gone = false;
thread_local KeptLists spare_lists;

// The flag is a plain bool with no destructor, so it can still be read after `spare_lists` is
// destroyed. That is why the users of the stack test it before they touch `count`.
KeptLists::~KeptLists() {
    spare_lists_gone = true;
}

}  // namespace

void Headers::reserve(std::size_t n) {
    const std::size_t wanted = std::max(n, TYPICAL_HEADERS);
    // Only a list without room takes a kept one, since replacing a list in use would lose its
    // headers. A kept list may have less room than wanted: asked for 20, one with room for 10 is
    // taken and then grown by the reserve below.
    if (list_.capacity() == 0 && wanted <= KEPT_ROOM && !spare_lists_gone && spare_lists.count > 0)
        list_ = std::move(spare_lists.lists[--spare_lists.count]);
    list_.reserve(wanted);
}

std::size_t Headers::kept_lists() {
    return spare_lists_gone ? 0 : spare_lists.count;
}

void Headers::recycle() noexcept {
    // A list that was moved from has no capacity and stops here, as does one too small to spare
    // the next message an allocation.
    if (list_.capacity() < TYPICAL_HEADERS || list_.capacity() > KEPT_ROOM || spare_lists_gone ||
        spare_lists.count == KEPT_LISTS)
        return;
    // Destroys the headers but keeps the capacity, so whoever takes this list next finds it empty.
    list_.clear();
    spare_lists.lists[spare_lists.count++] = std::move(list_);
}

void Headers::add(HeaderText name, HeaderText value) {
    if (list_.capacity() == 0) reserve(0);
    list_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(HeaderText name, HeaderText value) {
    // Erasing first means the new header goes to the end of the list, even when it replaces an
    // earlier one.
    erase(name);
    add(std::move(name), std::move(value));
}

void Headers::erase(std::string_view name) {
    std::erase_if(list_, [&](const Header& h) { return h.name == name; });
}

const Header* Headers::find(std::string_view name) const {
    // The first match wins when a name repeats. The pointer goes into the vector, so adding or
    // erasing headers may invalidate it.
    for (const Header& h : list_)
        if (h.name == name) return &h;
    return nullptr;
}

std::size_t Headers::count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(list_.begin(), list_.end(), [&](const Header& h) { return h.name == name; }));
}

std::string_view Request::path() const {
    std::string_view t = target;
    // Without a "?", find gives npos and substr returns the whole target.
    return t.substr(0, t.find('?'));
}

std::optional<std::string_view> Request::query() const {
    std::string_view t = target;
    auto q = t.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    // "/a?" gives an empty query rather than nullopt, and "/a?x?y" gives "x?y".
    return t.substr(q + 1);
}

std::optional<std::size_t> Body::size() const {
    return std::visit(
        [](const auto& v) -> std::optional<std::size_t> {
            using T = std::decay_t<decltype(v)>;
            // No body is a known length of 0, unlike nullopt, which means the length is unknown.
            if constexpr (std::is_same_v<T, std::monostate>) return 0;
            else if constexpr (std::is_same_v<T, BorrowedBody>) return v.bytes.size();
            else if constexpr (std::is_same_v<T, SharedBody>) return v.bytes ? v.bytes->size() : 0;
            else if constexpr (std::is_same_v<T, SegmentedBody>) {
                std::size_t n = 0;
                for (std::size_t i = 0; i < v.count; ++i) n += v.pieces[i].size();
                return n;
            } else return v ? v->length() : std::nullopt;
        },
        v_);
}

std::size_t Body::piece_count() const {
    if (auto* s = std::get_if<SegmentedBody>(&v_)) return s->count;
    // A shared body with a null pointer still counts as one piece, an empty one.
    return std::holds_alternative<BorrowedBody>(v_) || std::holds_alternative<SharedBody>(v_) ? 1 : 0;
}

std::string_view Body::piece(std::size_t i) const {
    if (auto* s = std::get_if<SegmentedBody>(&v_)) return i < s->count ? s->pieces[i] : std::string_view();
    return i == 0 ? bytes() : std::string_view();
}

std::string_view Body::bytes() const {
    if (auto* b = std::get_if<BorrowedBody>(&v_)) return b->bytes;
    if (auto* s = std::get_if<SharedBody>(&v_)) return s->bytes ? std::string_view(*s->bytes) : std::string_view();
    return {};
}

std::string_view reason_phrase(unsigned status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
    }
}

BodyStream::Chunk read_stream(BodyStream& stream, char* out, std::size_t capacity, std::size_t& taken,
                              std::string& why) {
    const auto stated = stream.length();
    // The subtraction is unsigned, so `taken` must start at 0 for each stream and never pass the
    // stated length. With 10 stated and 8 taken, a 4096-byte buffer is asked to receive only 2.
    if (stated) capacity = std::min(capacity, *stated - taken);
    BodyStream::Chunk piece = stream.read(out, capacity);
    if (piece.status == BodyStream::Status::error) {
        why = stream.error_message();
        return piece;
    }
    taken += piece.size;
    if (!stated) return piece;
    // Checked before the stream's own end, so an end exactly at the stated length succeeds. With
    // 10 stated, an end at 8 becomes an error instead.
    if (taken == *stated) {
        piece.status = BodyStream::Status::end;  // nothing is read past the length
    } else if (piece.status == BodyStream::Status::end) {
        piece.status = BodyStream::Status::error;
        why = SHORT_BODY_ERROR;
    }
    return piece;
}

}  // namespace velmora::http
