/*
 * Turns summed counters and a list of budget readings into the text of one Prometheus scrape.
 * scrape_page goes family by family: TextWriter writes the family's header lines, then its
 * samples, and each append lands in one string that take() moves out at the end. Label values and
 * floating-point numbers pass through the escaping and formatting functions on their way. The name
 * tables tie slot indices to label text, so they have to follow the enums of counters.hpp. The one
 * piece of state kept here is process_start, which note_process_start() has to set before a scrape
 * for the page to show a real start time.
 */
#include "metrics/exposition.hpp"

#include <atomic>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/version.hpp"

namespace velmora::metrics {
namespace {

// Indexed by the value of Type, so the order has to match its enumerators.
constexpr std::string_view TYPE_NAMES[] = {"counter", "gauge", "histogram"};

// Each table from here on is indexed by its enum's value, in the order of the enumerators. The
// declared size rejects a name too many, but a name too few compiles and leaves an empty label
// value, so a new enumerator needs its name added at the same position.
constexpr std::string_view GROUP_NAMES[ROUTE_GROUPS] = {"home",  "health",    "download", "document",
                                                        "asset", "unmatched", "transport"};
constexpr std::string_view REQUEST_PROTOCOL_NAMES[REQUEST_PROTOCOLS] = {"http/1.0", "http/1.1", "h2"};
constexpr std::string_view TRANSPORT_NAMES[TRANSPORTS] = {"undecided", "http/1.1", "h2"};
constexpr std::string_view ACTIVITY_NAMES[ACTIVITIES] = {"busy", "parked"};
// Indexed by what status_class() returns, not by the first digit: 404 gives 404 / 100 - 1 = 3,
// which is "4xx".
constexpr std::string_view STATUS_CLASS_NAMES[STATUS_CLASSES] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
constexpr std::string_view CODING_NAMES[CODINGS] = {"identity", "gzip", "br"};
constexpr std::string_view FORM_NAMES[FORMS] = {"plain", "spliced", "once", "streamed"};
constexpr std::string_view FLOOD_NAMES[FLOODS] = {"frames_without_work", "heads_shed", "answers_shed"};
constexpr std::string_view TIME_LIMIT_NAMES[TIME_LIMITS] = {"head", "idle", "send"};

// Seconds since the Unix epoch, or 0 until note_process_start() has run. Atomic because the thread
// that makes the page need not be the one that set it; relaxed is enough, as no other data depends
// on it.
std::atomic<double> process_start{0.0};

// Coding and form pairs that can happen: identity is always plain, a
// compressed answer never is.
bool possible(std::size_t coding, std::size_t form) {
    // Of the 12 pairs this leaves 7: one for identity, three each for gzip and br. A count
    // recorded under a pair ruled out here does not reach the page.
    return (coding == 0) == (form == 0);
}

}  // namespace

// A raw line feed would end the HELP line early and leave its rest to be read as a line of its
// own. Double quotes stay as they are, since help text is not quoted.
std::string escape_help(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Differs from escape_help in the double quote, which would otherwise close the value early: a"b
// becomes a\"b. One pass over the input means that the backslashes added here are not escaped
// again.
std::string escape_label_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// NaN and the infinities are taken out first because fmt would spell them in lower case. A finite
// value gets the shortest text that reads back as the same double, so 0.000025 comes out as
// 2.5e-05.
std::string format_value(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    return fmt::format("{}", value);
}

// Call it once per family, before the family's samples; the writer does not check this. The name
// goes out unescaped, so it has to be a valid metric name already.
void TextWriter::family(std::string_view name, Type type, std::string_view help) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, escape_help(help), name,
                   TYPE_NAMES[static_cast<std::size_t>(type)]);
}

// With no labels at all nothing is written, not even empty braces, so the sample is just a name
// and a value. `extra` goes last, which is how histogram() adds its bound:
// {group="home",le="0.1"}. Values are escaped, label names are not.
void TextWriter::labels(std::initializer_list<Label> labels, const Label* extra) {
    if (labels.size() == 0 && !extra) return;
    out_ += '{';
    bool first = true;
    auto one = [&](const Label& l) {
        if (!first) out_ += ',';
        first = false;
        fmt::format_to(std::back_inserter(out_), "{}=\"{}\"", l.name, escape_label_value(l.value));
    };
    for (const Label& l : labels) one(l);
    if (extra) one(*extra);
    out_ += '}';
}

// Integers have an overload of their own so that large counts print exactly; a double would start
// to round above 2^53.
void TextWriter::sample(std::string_view name, std::initializer_list<Label> l, std::uint64_t value) {
    out_ += name;
    labels(l);
    fmt::format_to(std::back_inserter(out_), " {}\n", value);
}

void TextWriter::sample(std::string_view name, std::initializer_list<Label> l, double value) {
    out_ += name;
    labels(l);
    fmt::format_to(std::back_inserter(out_), " {}\n", format_value(value));
}

// `buckets` has to point at LATENCY_BUCKETS adjacent counts, each holding just its own bucket. The
// format wants every bucket to include the ones below it, hence the running sum: counts of 2, 3, 0
// are written as 2, 5, 5.
void TextWriter::histogram(std::string_view name, std::initializer_list<Label> l, const std::uint64_t* buckets,
                           double sum) {
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < LATENCY_BUCKETS; ++i) {
        cumulative += buckets[i];
        // Kept in a named string because Label holds only a view; a temporary would be gone before
        // labels() reads it.
        const std::string le = i < LATENCY_BOUNDS.size() ? format_value(LATENCY_BOUNDS[i]) : "+Inf";
        const Label bound{"le", le};
        fmt::format_to(std::back_inserter(out_), "{}_bucket", name);
        labels(l, &bound);
        fmt::format_to(std::back_inserter(out_), " {}\n", cumulative);
    }
    fmt::format_to(std::back_inserter(out_), "{}_sum", name);
    labels(l);
    fmt::format_to(std::back_inserter(out_), " {}\n", format_value(sum));
    fmt::format_to(std::back_inserter(out_), "{}_count", name);
    labels(l);
    // The count is the running sum after the last bucket, so it equals the +Inf bucket, as the
    // format requires.
    fmt::format_to(std::back_inserter(out_), " {}\n", cumulative);
}

void note_process_start() {
    // The wall clock, not a steady one, because the value is shown as Unix time. The conversion to
    // double keeps the fraction of a second.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    process_start.store(std::chrono::duration<double>(now).count(), std::memory_order_relaxed);
}

std::string scrape_page(const Totals& t, std::span<const BudgetReading> budgets, double now_unix) {
    TextWriter w;

    w.family("velmora_http_requests_total", Type::counter,
             "Requests answered, by route group, status class and HTTP version.");
    // Combinations still at zero are written too, so all 105 series (7 x 5 x 3) exist from the
    // first scrape on.
    for (std::size_t g = 0; g < ROUTE_GROUPS; ++g)
        for (std::size_t c = 0; c < STATUS_CLASSES; ++c)
            for (std::size_t p = 0; p < REQUEST_PROTOCOLS; ++p)
                w.sample("velmora_http_requests_total",
                         {{"group", GROUP_NAMES[g]},
                          {"status", STATUS_CLASS_NAMES[c]},
                          {"protocol", REQUEST_PROTOCOL_NAMES[p]}},
                         t[slot::requests(static_cast<RouteGroup>(g), c, static_cast<RequestProtocol>(p))]);

    w.family("velmora_http_request_duration_seconds", Type::histogram,
             "Time from a request's arrival at the route table to its answer's head, by route group.");
    for (std::size_t g = 0; g < ROUTE_GROUPS; ++g) {
        const auto group = static_cast<RouteGroup>(g);
        if (group == RouteGroup::transport) continue;  // answered before any route: no latency of a handler
        // Passing the address of bucket 0 works because the slot layout keeps a group's buckets
        // adjacent. The sum is stored in nanoseconds and shown in seconds: 1500000 becomes 0.0015.
        w.histogram("velmora_http_request_duration_seconds", {{"group", GROUP_NAMES[g]}},
                    &t[slot::latency_bucket(group, 0)], static_cast<double>(t[slot::latency_sum(group)]) / 1e9);
    }

    w.family("velmora_http_sent_bytes_total", Type::counter,
             "Bytes written to connections (heads, bodies and framing), by transport.");
    // Starts at 1 to skip `undecided`; bytes counted under that transport would not be shown.
    for (std::size_t p = 1; p < TRANSPORTS; ++p)
        w.sample("velmora_http_sent_bytes_total", {{"protocol", TRANSPORT_NAMES[p]}},
                 t[slot::sent(static_cast<Transport>(p))]);

    w.family("velmora_http_connections", Type::gauge,
             "Open connections by transport and state (busy, or parked between requests).");
    // Starts at 0, unlike the bytes above, because a connection is open before its transport is
    // known.
    for (std::size_t p = 0; p < TRANSPORTS; ++p)
        for (std::size_t a = 0; a < ACTIVITIES; ++a)
            w.sample("velmora_http_connections", {{"protocol", TRANSPORT_NAMES[p]}, {"state", ACTIVITY_NAMES[a]}},
                     t[slot::connections(static_cast<Transport>(p), static_cast<Activity>(a))]);

    w.family("velmora_http_responses_by_coding_total", Type::counter,
             "Answers by content coding, and how the coded form was made.");
    for (std::size_t c = 0; c < CODINGS; ++c)
        for (std::size_t f = 0; f < FORMS; ++f)
            if (possible(c, f))
                w.sample("velmora_http_responses_by_coding_total",
                         {{"coding", CODING_NAMES[c]}, {"form", FORM_NAMES[f]}},
                         t[slot::coded(static_cast<Coding>(c), static_cast<Form>(f))]);

    w.family("velmora_budget_used_bytes", Type::gauge, "Bytes the process holds now against each of its budgets.");
    // The readings are walked once per family rather than once in all, since the samples of one
    // family have to stay together under its header.
    for (const BudgetReading& b : budgets) w.sample("velmora_budget_used_bytes", {{"budget", b.name}}, b.used);
    w.family("velmora_budget_limit_bytes", Type::gauge, "The cap of each of the process's budgets.");
    for (const BudgetReading& b : budgets) w.sample("velmora_budget_limit_bytes", {{"budget", b.name}}, b.limit);
    w.family("velmora_budget_refusals_total", Type::counter,
             "Times a budget was full: an answer sent uncompressed, a stream or head refused.");
    for (const BudgetReading& b : budgets) w.sample("velmora_budget_refusals_total", {{"budget", b.name}}, b.refusals);

    w.family("velmora_http_floods_ended_total", Type::counter,
             "Connections ended for what their peer made them cost, by kind.");
    for (std::size_t f = 0; f < FLOODS; ++f)
        w.sample("velmora_http_floods_ended_total", {{"kind", FLOOD_NAMES[f]}}, t[slot::flood(static_cast<Flood>(f))]);

    w.family("velmora_http_time_limits_passed_total", Type::counter,
             "Connections closed because a peer did not do its part in time, by limit.");
    for (std::size_t l = 0; l < TIME_LIMITS; ++l)
        w.sample("velmora_http_time_limits_passed_total", {{"limit", TIME_LIMIT_NAMES[l]}},
                 t[slot::time_limit(static_cast<TimeLimit>(l))]);

    w.family("velmora_stats_file_reads_total", Type::counter, "Reads of the statistics file.");
    w.sample("velmora_stats_file_reads_total", {}, t[slot::STATS_READS]);
    w.family("velmora_stats_file_parse_failures_total", Type::counter,
             "Reads of the statistics file whose text did not parse.");
    w.sample("velmora_stats_file_parse_failures_total", {}, t[slot::STATS_PARSE_FAILURES]);
    // Until a file has been found the whole family is left out, header included; a modification
    // time of 0 would show an age of decades. The age can be negative when the file's time lies
    // ahead of `now_unix`.
    if (std::int64_t modified = 0; stats_file_modified(modified)) {
        w.family("velmora_stats_file_age_seconds", Type::gauge,
                 "Age of the statistics file, from its modification time when it was last looked at.");
        w.sample("velmora_stats_file_age_seconds", {}, now_unix - static_cast<double>(modified));
    }

    w.family("velmora_downloads_cut_short_total", Type::counter,
             "Downloads of the executable ended early because the file changed while it was sent.");
    w.sample("velmora_downloads_cut_short_total", {}, t[slot::DOWNLOADS_CUT]);

    w.family("process_start_time_seconds", Type::gauge, "Start time of the process since the Unix epoch in seconds.");
    w.sample("process_start_time_seconds", {}, process_start.load(std::memory_order_relaxed));
    w.family("velmora_build_info", Type::gauge, "The server's release; the value is always 1.");
    // The explicit type picks the integer overload; a plain 1 would convert equally well to either
    // and not compile.
    w.sample("velmora_build_info", {{"version", SERVER_VERSION}}, std::uint64_t{1});
    return w.take();
}

}  // namespace velmora::metrics
