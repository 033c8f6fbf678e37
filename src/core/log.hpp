// The process's one log sink: levelled events with a target, an optional
// span prefix and name=value fields, filtered by directives and written to
// standard output one whole line at a time.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::log {

enum class Level { trace, debug, info, warn, error };

// Target of the server's own events (start line, shutdown notice).
inline constexpr std::string_view SERVER_TARGET = "velmora_quorix_srv";
// Target of the request trace, kept apart so that it can be tuned alone.
inline constexpr std::string_view TRACE_TARGET = "http_trace";
// Name of the environment variable that holds the filter directives.
inline constexpr const char* FILTER_VARIABLE = "VELMORA_LOG";

// One directive: "level" or "target=level"; a level of nullopt means "off".
struct Directive {
    std::string target;  // empty: every target
    std::optional<Level> level;
};

class Filter {
public:
    // Every entry must parse; one bad entry rejects the whole text.
    // Empty entries (",,") are skipped; an empty text gives an empty filter.
    static std::optional<Filter> parse(std::string_view text);
    // "info" for everything and for the request trace.
    static Filter default_filter();

    // The most specific directive whose target is a prefix of `target`
    // decides; with no matching directive nothing passes.
    bool enabled(Level level, std::string_view target) const;

private:
    std::vector<Directive> directives_;
};

struct Field {
    std::string_view name;
    std::string_view value;
};

// Installs the sink. Called once at start-up, before any other thread runs.
void init(bool color, Filter filter);

bool enabled(Level level, std::string_view target);

// Writes one event if the filter lets it through. `spans` is the already
// formatted span prefix ("name{a=b}: ") or empty.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           std::string_view spans = {});

// The line without its final line feed; exposed for tests.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view spans,
                        std::string_view target, std::string_view message, std::initializer_list<Field> fields,
                        bool color);

}  // namespace velmora::log
