// What the code that serves counts, and nothing of how it is shown: the
// places where an event happens include this header and bump a counter.
//
// Each thread that counts has a block of its own, which only it writes,
// with a relaxed load and store: no lock, no read-modify-write shared with
// another core, no cache line that bounces between workers. A scrape sums
// the blocks of every thread (see gather()). A block outlives nothing: when
// its thread ends, what it counted is folded into the process's totals.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmora::metrics {

// Every label value comes from one of these fixed sets, never from what a
// peer sent, so no peer can grow the number of series.

// Which route answered, by kind: a path is never a label.
enum class RouteGroup : std::uint8_t {
    home,       // "/"
    health,     // "/healthz"
    download,   // the executable
    document,   // the fixed documents
    asset,      // the embedded files' folders
    unmatched,  // no route: the 404 of the route table
    transport,  // a request the HTTP layer could not take (400, 413, 431)
};
inline constexpr std::size_t ROUTE_GROUPS = 7;

// The HTTP version a request came in.
enum class RequestProtocol : std::uint8_t { http10, http11, h2 };
inline constexpr std::size_t REQUEST_PROTOCOLS = 3;

// The transport a connection speaks (undecided: its first bytes are not in).
enum class Transport : std::uint8_t { undecided, http1, h2 };
inline constexpr std::size_t TRANSPORTS = 3;

// A connection with work in hand, or one parked between requests.
enum class Activity : std::uint8_t { busy, parked };
inline constexpr std::size_t ACTIVITIES = 2;

enum class Coding : std::uint8_t { identity, gzip, br };
inline constexpr std::size_t CODINGS = 3;

// How an answer's coding was made: sent as it is, spliced from segments
// compressed once (the page), compressed once for good (documents and
// assets), or compressed as it streams.
enum class Form : std::uint8_t { plain, spliced, once, streamed };
inline constexpr std::size_t FORMS = 4;

// Connections ended for what the peer made them cost.
enum class Flood : std::uint8_t {
    frames_without_work,  // HTTP/2 frames that do no work, past their budget
    heads_shed,           // among the heaviest holders of heads when the process held too many
    answers_shed,         // the same for answers held
};
inline constexpr std::size_t FLOODS = 3;

// Connections closed because a peer did not do its part in time.
enum class TimeLimit : std::uint8_t {
    head,  // a request (its head or body) did not arrive in time
    idle,  // nothing came between requests for too long
    send,  // the peer took none of our bytes
};
inline constexpr std::size_t TIME_LIMITS = 3;

// Upper bounds of the latency histogram, in seconds: from a small answer's
// tens of microseconds to a slow client's seconds.
inline constexpr std::array<double, 17> LATENCY_BOUNDS = {
    0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0,
};
// The same bounds in nanoseconds, for the comparison made per request.
inline constexpr std::array<std::int64_t, LATENCY_BOUNDS.size()> LATENCY_BOUNDS_NS = [] {
    std::array<std::int64_t, LATENCY_BOUNDS.size()> ns{};
    for (std::size_t i = 0; i < ns.size(); ++i) ns[i] = static_cast<std::int64_t>(LATENCY_BOUNDS[i] * 1e9 + 0.5);
    return ns;
}();
inline constexpr std::size_t LATENCY_BUCKETS = LATENCY_BOUNDS.size() + 1;  // the last is +Inf

inline constexpr std::size_t STATUS_CLASSES = 5;  // 1xx to 5xx

// Where each count lives in a block: one flat array of slots.
namespace slot {
inline constexpr std::size_t REQUESTS = 0;
constexpr std::size_t requests(RouteGroup g, std::size_t status_class, RequestProtocol p) {
    return REQUESTS + (static_cast<std::size_t>(g) * STATUS_CLASSES + status_class) * REQUEST_PROTOCOLS +
           static_cast<std::size_t>(p);
}
inline constexpr std::size_t LATENCY = REQUESTS + ROUTE_GROUPS * STATUS_CLASSES * REQUEST_PROTOCOLS;
constexpr std::size_t latency_bucket(RouteGroup g, std::size_t bucket) {
    return LATENCY + static_cast<std::size_t>(g) * LATENCY_BUCKETS + bucket;
}
inline constexpr std::size_t LATENCY_SUM = LATENCY + ROUTE_GROUPS * LATENCY_BUCKETS;  // nanoseconds
constexpr std::size_t latency_sum(RouteGroup g) {
    return LATENCY_SUM + static_cast<std::size_t>(g);
}
inline constexpr std::size_t SENT = LATENCY_SUM + ROUTE_GROUPS;
constexpr std::size_t sent(Transport t) {
    return SENT + static_cast<std::size_t>(t);
}
inline constexpr std::size_t CODED = SENT + TRANSPORTS;
constexpr std::size_t coded(Coding c, Form f) {
    return CODED + static_cast<std::size_t>(c) * FORMS + static_cast<std::size_t>(f);
}
inline constexpr std::size_t FLOOD = CODED + CODINGS * FORMS;
constexpr std::size_t flood(Flood f) {
    return FLOOD + static_cast<std::size_t>(f);
}
inline constexpr std::size_t TIME_LIMIT = FLOOD + FLOODS;
constexpr std::size_t time_limit(TimeLimit t) {
    return TIME_LIMIT + static_cast<std::size_t>(t);
}
inline constexpr std::size_t STATS_READS = TIME_LIMIT + TIME_LIMITS;
inline constexpr std::size_t STATS_PARSE_FAILURES = STATS_READS + 1;
inline constexpr std::size_t DOWNLOADS_CUT = STATS_PARSE_FAILURES + 1;
// Counters up to here; gauges from here, which a thread sets rather than
// adds to, and which are not kept once their thread ends.
inline constexpr std::size_t GAUGES = DOWNLOADS_CUT + 1;
constexpr std::size_t connections(Transport t, Activity a) {
    return GAUGES + static_cast<std::size_t>(t) * ACTIVITIES + static_cast<std::size_t>(a);
}
inline constexpr std::size_t COUNT = GAUGES + TRANSPORTS * ACTIVITIES;
}  // namespace slot

// One thread's counts. Only the owning thread writes it; a scrape reads it
// from another thread, hence atomics, all relaxed: no count orders another.
struct alignas(64) Block {
    std::array<std::atomic<std::uint64_t>, slot::COUNT> slots{};

    void add(std::size_t i, std::uint64_t n = 1) {
        slots[i].store(slots[i].load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    void set(std::size_t i, std::uint64_t v) { slots[i].store(v, std::memory_order_relaxed); }
};

// The calling thread's block, made and registered on its first count.
Block& register_this_thread();
inline thread_local Block* this_thread_block = nullptr;
inline Block& block() {
    Block* b = this_thread_block;
    return b ? *b : register_this_thread();
}

// The sum over every thread, living or ended: what a scrape shows.
using Totals = std::array<std::uint64_t, slot::COUNT>;
Totals gather();

// The counting calls, one line where each event happens.

constexpr std::size_t status_class(unsigned status) {
    return status < 100 ? 4 : status >= 600 ? 4 : status / 100 - 1;  // outside 1xx..5xx: a server fault
}

// A request answered through the route table, with its latency.
inline void request_answered(RouteGroup g, unsigned status, RequestProtocol p, std::chrono::nanoseconds took) {
    Block& b = block();
    b.add(slot::requests(g, status_class(status), p));
    const std::int64_t ns = took.count() < 0 ? 0 : took.count();
    std::size_t bucket = 0;
    while (bucket < LATENCY_BOUNDS_NS.size() && ns > LATENCY_BOUNDS_NS[bucket]) ++bucket;
    b.add(slot::latency_bucket(g, bucket));
    b.add(slot::latency_sum(g), static_cast<std::uint64_t>(ns));
}
// A request the transport answered itself, never reaching a route.
inline void request_rejected(unsigned status, RequestProtocol p) {
    block().add(slot::requests(RouteGroup::transport, status_class(status), p));
}
inline void bytes_sent(Transport t, std::size_t n) {
    block().add(slot::sent(t), n);
}
inline void answer_coded(Coding c, Form f) {
    block().add(slot::coded(c, f));
}
inline void flood_ended(Flood f) {
    block().add(slot::flood(f));
}
inline void time_limit_passed(TimeLimit t) {
    block().add(slot::time_limit(t));
}
inline void download_cut_short() {
    block().add(slot::DOWNLOADS_CUT);
}

// The statistics file: each read, each read that did not parse, and the
// modification time of the last file found (seconds since the epoch).
inline void stats_file_read() {
    block().add(slot::STATS_READS);
}
inline void stats_file_unparsed() {
    block().add(slot::STATS_PARSE_FAILURES);
}
void stats_file_seen(std::int64_t modified_unix_seconds);
// The modification time of the last statistics file found, or nothing yet.
bool stats_file_modified(std::int64_t& modified_unix_seconds);

}  // namespace velmora::metrics
