// The Prometheus text exposition format (version 0.0.4): a writer that
// keeps its rules (HELP and TYPE before a family's samples, escaping), and
// the page a scrape gets, made from the counters and the process's budgets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "metrics/counters.hpp"

namespace velmora::metrics {

inline constexpr std::string_view CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

struct Label {
    std::string_view name;
    std::string_view value;
};

enum class Type { counter, gauge, histogram };

class TextWriter {
public:
    // Starts a family: its HELP and TYPE lines. Its samples follow.
    void family(std::string_view name, Type type, std::string_view help);
    // One sample: `name` is the family's, or with a histogram's suffix.
    void sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
    void sample(std::string_view name, std::initializer_list<Label> labels, double value);
    // One histogram series: the cumulative buckets from per-bucket counts
    // (the last one +Inf), then _sum and _count. `labels` precede `le`.
    void histogram(std::string_view name, std::initializer_list<Label> labels, const std::uint64_t* buckets,
                   double sum);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void labels(std::initializer_list<Label> labels, const Label* extra = nullptr);
    std::string out_;
};

// HELP text: backslash and line feed escaped.
std::string escape_help(std::string_view text);
// A label value: backslash, double quote and line feed escaped.
std::string escape_label_value(std::string_view text);
// A sample value as the format has it ("+Inf", "NaN", shortest round trip).
std::string format_value(double value);

// One of the process's budgets as it stands: the code that keeps them lies
// outside this room, so whoever wires the two reads them for a scrape.
struct BudgetReading {
    std::string_view name;  // a fixed name, never a peer's
    std::uint64_t used = 0;
    std::uint64_t limit = 0;
    std::uint64_t refusals = 0;
};

// Everything a scrape shows, now. `now_unix` is the wall clock in seconds
// (for the statistics file's age).
std::string scrape_page(const Totals& totals, std::span<const BudgetReading> budgets, double now_unix);

// Set once at start-up: the process's start, in seconds since the epoch.
void note_process_start();

}  // namespace velmora::metrics
