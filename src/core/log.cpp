/*
 * Writes filtered, timestamped log lines to standard output. One process-wide sink holds the
 * colour choice and the filter; init() replaces both without a lock, so it has to run before other
 * threads log. event() asks the filter first, then has format_line() build the text and writes it
 * under the sink's mutex. A filter is a list of directives, in which the longest matching target
 * prefix decides.
 */
#include "core/log.hpp"

#include "core/ascii.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace velmora::log {
namespace {

struct Sink {
    bool color = false;
    Filter filter;  // empty until init(): nothing is written before start-up
    std::mutex write_mutex;
};

Sink& sink() {
    static Sink s;
    return s;
}

// The separate flag tells an unknown name from "off", since both leave the level empty.
struct ParsedLevel {
    bool valid = false;
    std::optional<Level> level;  // nullopt: "off"
};

ParsedLevel parse_level(std::string_view s) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
        {"warn", Level::warn},   {"error", Level::error},
    };
    for (auto [name, level] : names)
        if (ascii::iequals(s, name)) return {true, level};
    if (ascii::iequals(s, "off")) return {true, std::nullopt};
    return {};
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c == ' ' || c == '\t' || c == '=' || static_cast<unsigned char>(c) < 0x21) return false;
    return true;
}

// Names are padded to five characters, so that the text after them lines up.
std::string_view level_name(Level l) {
    switch (l) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
    }
    return "?????";
}

std::string_view level_color(Level l) {
    switch (l) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
    }
    return "";
}

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

}  // namespace

// Reads comma-separated entries, each a bare level or target=level. Empty entries are skipped, so
// a trailing comma does no harm, but one malformed entry rejects the whole text. Spaces are
// trimmed around an entry, not around its equals sign. Empty text gives a filter without
// directives, which enables nothing.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    for (;;) {
        auto comma = text.find(',');
        std::string_view entry = ascii::trim(text.substr(0, comma));
        if (!entry.empty()) {
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(entry);
                if (!level.valid) return std::nullopt;
                // An empty target is a prefix of every target, so a bare level is the fallback for
                // those that no longer prefix matches.
                f.directives_.push_back(Directive{{}, level.level});
            } else {
                std::string_view target = entry.substr(0, eq);
                auto level = parse_level(entry.substr(eq + 1));
                if (!valid_target(target) || !level.valid) return std::nullopt;
                f.directives_.push_back(Directive{std::string(target), level.level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return f;
}

Filter Filter::default_filter() {
    Filter f;
    f.directives_.push_back(Directive{{}, Level::info});
    f.directives_.push_back(Directive{std::string(TRACE_TARGET), Level::info});
    return f;
}

// With "info,http=debug", a debug event for "http::server" matches both directives; the second has
// the longer prefix, so the event passes. The match is by characters, not by path segments: "http"
// also covers "https".
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& d : directives_) {
        if (!target.starts_with(d.target)) continue;
        // Longer target prefixes are more specific; among equals the later wins.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    // No matching directive and a winning "off" both mean disabled; a shorter prefix with a level
    // does not override that "off".
    return best && best->level && level >= *best->level;
}

void init(bool color, Filter filter) {
    Sink& s = sink();
    s.color = color;
    s.filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
    return sink().filter.enabled(level, target);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view spans,
                        std::string_view target, std::string_view message, std::initializer_list<Field> fields,
                        bool color) {
    using namespace std::chrono;
    auto since = when.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    // The cast to seconds rounds toward zero, so a time 0.25 s before the epoch gives 0 seconds
    // and -250000 microseconds, which the next step turns into -1 and 750000.
    auto micros = duration_cast<microseconds>(since - secs).count();
    if (micros < 0) {  // before the epoch: keep the fraction positive
        secs -= seconds(1);
        micros += 1'000'000;
    }
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);

    fmt::memory_buffer out;
    auto it = std::back_inserter(out);
    if (color) fmt::format_to(it, "{}", dim);
    fmt::format_to(it, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    if (color) fmt::format_to(it, "{}", reset);
    out.push_back(' ');
    if (color) fmt::format_to(it, "{}{}{}", level_color(level), level_name(level), reset);
    else fmt::format_to(it, "{}", level_name(level));
    out.push_back(' ');
    fmt::format_to(it, "{}", spans);
    if (color) fmt::format_to(it, "{}{}{}", dim, target, reset);
    else fmt::format_to(it, "{}", target);
    fmt::format_to(it, ": {}", message);
    for (const Field& f : fields) fmt::format_to(it, " {}={}", f.name, f.value);
    return fmt::to_string(out);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           std::string_view spans) {
    Sink& s = sink();
    // Tested before any formatting, so a disabled event costs only the directive scan.
    if (!s.filter.enabled(level, target)) return;
    std::string line = format_line(std::chrono::system_clock::now(), level, spans, target, message, fields, s.color);
    // The newline joins the line before writing, so both go out under the same lock.
    line.push_back('\n');
    // One write per line under a lock, so lines from different threads never
    // interleave, whatever standard output is (terminal, pipe or file).
    std::lock_guard lock(s.write_mutex);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed stdout must not stop the server
        }
        // write() may take only part of the line; the loop sends the rest while the lock is still
        // held.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace velmora::log
