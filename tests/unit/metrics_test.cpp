/*
 * Covers the metrics from counting to serving: the text format with its escapes and histograms,
 * the whole scrape page, the counters summed over threads, the labels requests are sorted under,
 * and the answers of the metrics port. Counters are written per thread and gathered into totals,
 * which the page renders as text. The counts are shared by the whole process, so the counter test
 * compares a reading before with one after.
 */
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "metrics/counters.hpp"
#include "metrics/listener.hpp"
#include "request_labels.hpp"

namespace velmora::metrics {
namespace {

// The newline that ends the text yields no extra empty line, so the result's size is the number of
// lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(MetricsText, EscapesHelpAndLabelValues) {
    // The input holds a backslash, a newline and a quote. HELP text escapes the first two; a label
    // value stands in quotes, so there the quote is escaped as well.
    EXPECT_EQ(escape_help("a\\b\nc\"d"), "a\\\\b\\nc\"d");  // a quote stays in HELP
    EXPECT_EQ(escape_label_value("a\\b\nc\"d"), "a\\\\b\\nc\\\"d");
    TextWriter w;
    w.family("x_total", Type::counter, "line one\nline two");
    w.sample("x_total", {{"path", "/a\"b\\"}, {"k", "v"}}, std::uint64_t{7});
    // A sample without labels is written without braces.
    w.sample("x_total", {}, 0.5);
    EXPECT_EQ(w.text(),
              "# HELP x_total line one\\nline two\n"
              "# TYPE x_total counter\n"
              "x_total{path=\"/a\\\"b\\\\\",k=\"v\"} 7\n"
              "x_total 0.5\n");
}

TEST(MetricsText, Values) {
    EXPECT_EQ(format_value(1.0), "1");
    // The same form the first bucket bound takes in its `le` label, 25 µs given in seconds.
    EXPECT_EQ(format_value(0.000025), "2.5e-05");
    EXPECT_EQ(format_value(1.0 / 0.0), "+Inf");
    EXPECT_EQ(format_value(-1.0 / 0.0), "-Inf");
    EXPECT_EQ(format_value(0.0 / 0.0), "NaN");
}

// The input holds separate counts, 2, 0, 0, 1 and so on up to 4 in the last slot; the text must
// hold running sums, 2, 2, 2, 3, staying at 3 until +Inf gives 7.
TEST(MetricsText, HistogramBucketsAreCumulativeAndEndInInf) {
    std::uint64_t buckets[LATENCY_BUCKETS] = {};
    buckets[0] = 2;                    // <= 25 µs
    buckets[3] = 1;                    // <= 250 µs
    buckets[LATENCY_BUCKETS - 1] = 4;  // past the last bound
    TextWriter w;
    w.histogram("h_seconds", {{"group", "home"}}, buckets, 12.5);
    const auto lines = lines_of(w.text());
    // One line per bucket, then the sum and the count; no HELP or TYPE, since family() was not
    // called.
    ASSERT_EQ(lines.size(), LATENCY_BUCKETS + 2);
    EXPECT_EQ(lines[0], "h_seconds_bucket{group=\"home\",le=\"2.5e-05\"} 2");
    EXPECT_EQ(lines[2], "h_seconds_bucket{group=\"home\",le=\"0.0001\"} 2");
    EXPECT_EQ(lines[3], "h_seconds_bucket{group=\"home\",le=\"0.00025\"} 3");
    EXPECT_EQ(lines[LATENCY_BUCKETS - 2], "h_seconds_bucket{group=\"home\",le=\"5\"} 3");
    EXPECT_EQ(lines[LATENCY_BUCKETS - 1], "h_seconds_bucket{group=\"home\",le=\"+Inf\"} 7");
    EXPECT_EQ(lines[LATENCY_BUCKETS], "h_seconds_sum{group=\"home\"} 12.5");
    // The count equals the +Inf bucket, 2 + 1 + 4.
    EXPECT_EQ(lines[LATENCY_BUCKETS + 1], "h_seconds_count{group=\"home\"} 7");
}

// The page: every family once, its HELP and TYPE before its samples, and
// the samples of one family together.
TEST(MetricsPage, FamiliesAreWholeAndAnnounced) {
    Totals totals{};
    // Status class 1 is the 2xx range, as the label looked for further down shows.
    totals[slot::requests(RouteGroup::home, 1, RequestProtocol::h2)] = 3;
    const BudgetReading budgets[] = {{"heads", 10, 100, 2}};
    const auto lines = lines_of(scrape_page(totals, budgets, 0));
    std::vector<std::string> families;
    std::string typed;
    for (const std::string& line : lines) {
        if (line.starts_with("# HELP ")) {
            // Both "# HELP " and "# TYPE " are 7 characters long, so the family's name runs from
            // there to the next space.
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(std::count(families.begin(), families.end(), name), 0) << name;
            families.push_back(name);
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            typed = line.substr(7, line.find(' ', 7) - 7);
            // The TYPE line must name the family whose HELP was the last one seen.
            EXPECT_EQ(typed, families.back());
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of("{ "));
        // Only a prefix is asked for, since a histogram's samples add _bucket, _sum or _count to
        // the family's name.
        EXPECT_TRUE(name.starts_with(typed)) << line << " after the TYPE of " << typed;
    }
    // One latency histogram per group a handler answers for: all but the
    // transport's own refusals.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.starts_with("velmora_http_request_duration_seconds_count"); }),
              static_cast<long>(ROUTE_GROUPS - 1));
    const std::string page = scrape_page(totals, budgets, 0);
    EXPECT_NE(page.find("velmora_http_requests_total{group=\"home\",status=\"2xx\",protocol=\"h2\"} 3\n"),
              std::string::npos);
    EXPECT_NE(page.find("velmora_budget_used_bytes{budget=\"heads\"} 10\n"), std::string::npos);
    EXPECT_NE(page.find("velmora_budget_limit_bytes{budget=\"heads\"} 100\n"), std::string::npos);
    EXPECT_NE(page.find("velmora_budget_refusals_total{budget=\"heads\"} 2\n"), std::string::npos);
}

// Counts of a thread that has ended stay; its gauges go with it.
TEST(MetricsCounters, SumEveryThreadAndKeepTheEndedOnes) {
    // Other tests in the same process may have counted already, so the counters are checked as
    // differences from this reading.
    const Totals before = gather();
    // Joined before the second thread starts, so its counts must outlive it to be in the final
    // sum.
    std::thread([] {
        request_answered(RouteGroup::asset, 404, RequestProtocol::http11, std::chrono::microseconds(30));
        block().set(slot::connections(Transport::h2, Activity::parked), 5);
    }).join();
    std::thread other(
        [] { request_answered(RouteGroup::asset, 404, RequestProtocol::http11, std::chrono::seconds(9)); });
    other.join();
    const Totals after = gather();
    // Unsigned subtraction, which is sound because these counters only grow between the two
    // readings.
    const auto delta = [&](std::size_t i) { return after[i] - before[i]; };
    EXPECT_EQ(delta(slot::requests(RouteGroup::asset, 3, RequestProtocol::http11)), 2u);
    EXPECT_EQ(delta(slot::latency_bucket(RouteGroup::asset, 1)), 1u);                    // 30 µs: <= 50 µs
    EXPECT_EQ(delta(slot::latency_bucket(RouteGroup::asset, LATENCY_BUCKETS - 1)), 1u);  // 9 s: +Inf
    // The sum is kept in nanoseconds: 30 µs is 30,000 and 9 s is 9,000,000,000.
    EXPECT_EQ(delta(slot::latency_sum(RouteGroup::asset)), 9'000'030'000u);
    // An absolute reading, not a difference: the 5 was set by a thread that has ended, so nothing
    // of it may remain.
    EXPECT_EQ(after[slot::connections(Transport::h2, Activity::parked)], 0u);
}

// The class is the hundreds digit less one, so 204 falls in 1 and 404 in 3. Codes outside 100 to
// 599, such as 600 and 42, share the last class with the 5xx ones, which keeps the result a valid
// index.
TEST(MetricsCounters, StatusClasses) {
    EXPECT_EQ(status_class(100), 0u);
    EXPECT_EQ(status_class(204), 1u);
    EXPECT_EQ(status_class(399), 2u);
    EXPECT_EQ(status_class(404), 3u);
    EXPECT_EQ(status_class(599), 4u);
    EXPECT_EQ(status_class(600), 4u);
    EXPECT_EQ(status_class(42), 4u);
}

// Fixed paths match exactly, so a trailing slash or a capital letter makes them unmatched. A
// prefix such as /img/ or /download/ needs something after it.
TEST(MetricsLabels, RouteGroupsAsTheRouteTableSeesThem) {
    const std::pair<const char*, RouteGroup> cases[] = {
        {"/", RouteGroup::home},
        {"/healthz", RouteGroup::health},
        {"/download/velmora-quorix-srv", RouteGroup::download},
        {"/robots.txt", RouteGroup::document},
        {"/manifest.webmanifest", RouteGroup::document},
        {"/img/a/b.jpg", RouteGroup::asset},
        {"/.well-known/x", RouteGroup::asset},
        {"/img/", RouteGroup::unmatched},
        {"/img", RouteGroup::unmatched},
        {"/robots.txt/", RouteGroup::unmatched},
        {"/Robots.txt", RouteGroup::unmatched},
        {"/download/", RouteGroup::unmatched},
        {"//", RouteGroup::unmatched},
    };
    for (const auto& [path, group] : cases) EXPECT_EQ(route_group(path), group) << path;
}

TEST(MetricsPort, AnswersOneRequestHead) {
    const auto page = [] { return std::string("x 1\n"); };
    struct Case {
        const char* head;
        const char* status_line;
        bool body;
    };
    // A query after the path is ignored. A doubled space, a missing version, a trailing word or
    // HTTP/2 in the request line makes the head malformed, which is 400 rather than 404 or 405.
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
        {"GET /metrics?x HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", false},
        {"PUT /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", false},
        {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", false},
        {"GET  /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
        {"GET /metrics HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
        {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
        {"GET /metrics HTTP/1.1 x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string answer = metrics_answer(c.head, page);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.head << " -> " << answer;
        EXPECT_NE(answer.find("connection: close\r\n"), std::string::npos);
        // Compared with the flag in both directions: HEAD gets the 200 status line but must not
        // carry the page.
        EXPECT_EQ(answer.ends_with("\r\n\r\nx 1\n"), c.body) << c.head;
        if (c.body) {
            // The page is "x 1" and a newline, 4 bytes.
            EXPECT_NE(answer.find("content-length: 4\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace velmora::metrics
