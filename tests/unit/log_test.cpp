/*
 * Checks the log filter and the line format. Filter::parse turns comma-separated entries into a
 * filter or refuses the whole text, enabled() then answers for one level and one target, and
 * format_line builds a line from a given time, so the expected text is fixed.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

namespace velmora::log {
namespace {

TEST(LogFilter, ParsesOrRejectsWholeValues) {
    // Letter case of a level, spaces around entries and empty entries are accepted. One bad entry
    // refuses the whole value: info,x=loud gives nothing although info alone parses. A bare word
    // is read as a level, so a target name standing alone fails.
    const std::pair<const char*, bool> cases[] = {
        {"info", true},
        {"warn,http_trace=debug", true},
        {"TRACE", true},
        {"off", true},
        {"a::b=error", true},
        {"info,,debug", true},
        {" info , warn ", true},
        {"", true},
        {"verbose", false},
        {"info,x=loud", false},
        {"=info", false},
        {"a=b=info", false},
        {"velmora_quorix_srv", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(Filter::parse(text).has_value(), ok) << text;
}

TEST(LogFilter, MostSpecificDirectiveWins) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool enabled;
    };
    // Targets match by prefix and the longest match decides: http=debug covers http_other, but
    // http_trace=error beats it for http_trace. A bare level matches every target and yields to a
    // named one; without it, a target that no entry matches is off.
    const Case cases[] = {
        {"info", Level::info, "anything", true},
        {"info", Level::debug, "anything", false},
        {"warn,velmora_quorix_srv=info", Level::info, "velmora_quorix_srv", true},
        {"warn,velmora_quorix_srv=info", Level::info, "http_trace", false},
        {"velmora_quorix_srv=info,warn", Level::info, "velmora_quorix_srv", true},  // order does not matter
        {"debug,http_trace=off", Level::error, "http_trace", false},
        {"http=debug,http_trace=error", Level::warn, "http_trace", false},
        {"http=debug,http_trace=error", Level::debug, "http_other", true},
        {"http_trace=debug", Level::info, "velmora_quorix_srv", false},  // no matching entry
        {"", Level::error, "velmora_quorix_srv", false},
        {"off", Level::error, "x", false},
        // Equally long targets: the later entry wins, whichever way it goes.
        {"info,off", Level::error, "x", false},
        {"off,info", Level::info, "x", true},
        {"http=error,http=debug", Level::debug, "http_trace", true},
        {"http=debug,http=error", Level::info, "http_trace", false},
    };
    // The parse result is dereferenced unchecked, so each filter in the table must be one that
    // parses.
    for (const Case& c : cases)
        EXPECT_EQ(Filter::parse(c.filter)->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
    EXPECT_TRUE(Filter::default_filter().enabled(Level::info, TRACE_TARGET));
    EXPECT_FALSE(Filter::default_filter().enabled(Level::debug, TRACE_TARGET));
    EXPECT_TRUE(Filter::default_filter().enabled(Level::error, SERVER_TARGET));
}

TEST(LogLine, FormatWithAndWithoutColour) {
    using namespace std::chrono;
    auto when = system_clock::time_point(seconds(1778893651) + microseconds(42));
    // The level is right-aligned to five characters, hence two spaces before INFO and one before
    // ERROR. The 42 microseconds print as six digits, 000042.
    EXPECT_EQ(format_line(when, Level::info, "", SERVER_TARGET, "hello", {}, false),
              "2026-05-16T01:07:31.000042Z  INFO velmora_quorix_srv: hello");
    EXPECT_EQ(format_line(when, Level::error, "request{method=GET}: ", "http_trace", "response failed",
                          {{"classification", "Status code: 500 Internal Server Error"}, {"latency", "3 ms"}}, false),
              "2026-05-16T01:07:31.000042Z ERROR request{method=GET}: http_trace: response failed "
              "classification=Status code: 500 Internal Server Error latency=3 ms");
    std::string colored = format_line(when, Level::warn, "", "t", "m", {}, true);
    // Only the presence of an escape sequence is pinned, not the colour. The padding space must
    // stay directly before WARN, with no escape between them.
    EXPECT_NE(colored.find("\x1b["), std::string::npos);
    EXPECT_NE(colored.find(" WARN"), std::string::npos);
}

}  // namespace
}  // namespace velmora::log
