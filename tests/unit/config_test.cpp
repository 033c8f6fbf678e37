/*
 * Runs the configuration's text parsers over tables of accepted and rejected input.
 * parse_listen_address and parse_seconds answer bad text with an empty optional, is_valid_utf8
 * with false; the tests share no state. Accepted addresses are also formatted back, so parsing and
 * printing are checked as a pair.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

namespace velmora::config {
namespace {

TEST(ListenAddress, AcceptsNumericSocketAddressesOnly) {
    // The second text can differ from the first: 0:0:0:0:0:0:0:1 comes back as ::1. Brackets are
    // required around IPv6 and refused around IPv4, a scope must be a number, and spaces are not
    // trimmed.
    const std::pair<const char*, const char*> cases[] = {
        // text, formatted back ("" = rejected)
        {"127.0.0.1:3088", "127.0.0.1:3088"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"[::1]:8080", "[::1]:8080"},
        {"[::]:80", "[::]:80"},
        {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
        {"[fe80::1%2]:80", "[fe80::1%2]:80"},
        {"[::ffff:1.2.3.4]:80", "[::ffff:1.2.3.4]:80"},
        {"", ""},
        {"localhost:80", ""},
        {"127.0.0.1", ""},
        {"127.0.0.1:", ""},
        {"127.0.0.1:65536", ""},
        {"127.0.0.1:-1", ""},
        {" 127.0.0.1:80", ""},
        {"127.0.0.1:80 ", ""},
        {"1.2.3:80", ""},
        {"1.2.3.4.5:80", ""},
        {"01.2.3.4:80", ""},
        {"256.0.0.1:80", ""},
        {"::1:80", ""},
        {"[::1]", ""},
        {"[::1]:", ""},
        {"[::1%]:80", ""},
        {"[::1%eth0]:80", ""},
        {"[1.2.3.4]:80", ""},
        {"[::1]:8080:1", ""},
    };
    for (auto [text, formatted] : cases) {
        auto ep = parse_listen_address(text);
        if (*formatted == '\0') {
            EXPECT_FALSE(ep) << text;
        } else {
            // ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(ep) << text;
            EXPECT_EQ(format_listen_address(*ep), formatted);
        }
    }
}

TEST(Utf8, ValidatesStrictly) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("نذير — é"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

TEST(Seconds, WholeAndDecimalSecondsUpToAWeek) {
    using std::chrono::milliseconds;
    struct Case {
        std::string_view text;
        std::optional<milliseconds> expected;
    };
    // A week is 7 * 86'400 = 604'800 seconds, allowed exactly but not by a millisecond more. The
    // fraction has one to three digits, padded to milliseconds: 0.5 gives 500. The twenty nines
    // exceed 64 bits and must be refused, not wrapped into range.
    const Case cases[] = {
        {"0", milliseconds(0)},        {"20", milliseconds(20'000)},   {"0.5", milliseconds(500)},
        {"1.25", milliseconds(1'250)}, {"2.125", milliseconds(2'125)}, {"604800", milliseconds(604'800'000)},
        {"604800.001", std::nullopt},  {"604801", std::nullopt},       {"", std::nullopt},
        {".5", std::nullopt},          {"5.", std::nullopt},           {"1.2345", std::nullopt},
        {"-1", std::nullopt},          {"+1", std::nullopt},           {" 1", std::nullopt},
        {"1s", std::nullopt},          {"1e3", std::nullopt},          {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_seconds(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace velmora::config
