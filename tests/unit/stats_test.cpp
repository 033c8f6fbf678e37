/*
 * Checks the statistics on their way from a JSON file to the figures on the page. parse_stats()
 * accepts or refuses a text as a whole, load_stats() adds the file and its age, and StatsCache
 * keeps the outcome, present or absent, for 300 seconds. write_figures_section() then writes the
 * tiles, and without statistics it leaves out all but the render time. Unusable input becomes an
 * absent value, not an error. Most file tests set modification times and clocks by hand, so ages
 * are exact and nothing waits.
 */
#include "page/stats.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "page/content.hpp"
#include "page/figures.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

// The largest count the parser accepts. One more, ending in 616, must be refused and not wrapped
// or clamped.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The order is certificates, holders, human and raw verifications, the same as in the array form
// of the file. All four have one type, so swapped arguments would still compile. The default empty
// stamp is what a text without generated_at gives.
Stats stats_of(std::uint64_t c, std::uint64_t h, std::uint64_t vh, std::uint64_t vr, std::string at = "") {
    return Stats{c, h, vh, vr, std::move(at)};
}

// ---- parsing ---------------------------------------------------------------

struct Accepted {
    // Becomes part of the test's name, so it must be unique in its table and use only letters,
    // digits and underscores.
    std::string_view name;
    // Borrowed, not owned: the rows point at string literals, which last for the whole run.
    std::string_view text;
    Stats expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// Accepted. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

// Carries the parameter type for TEST_P; it needs no state, as each row is a single call.
class StatsParseAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(StatsParseAccepted, GivesTheRecord) {
    const auto got = parse_stats(GetParam().text);
    // Must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, GetParam().expected);
}

// The object form takes its keys in any order and ignores unknown ones, whatever they hold: the
// certificates key nested under z does not count as the real one. A leading byte order mark is
// skipped. The array form goes by position, four counts and then an optional stamp. Escapes in the
// stamp are decoded, so the escaped é arrives as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, StatsParseAccepted,
    ::testing::Values(
        Accepted{"full",
                 R"({"certificates":12840,"holders":9310,"verifications_human":4321,"verifications_raw":98765,)"
                 R"("generated_at":"2025-03-01T12:00:00Z"})",
                 stats_of(12840, 9310, 4321, 98765, "2025-03-01T12:00:00Z")},
        Accepted{"without_generated_at",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4})",
                 stats_of(1, 2, 3, 4)},
        Accepted{"any_order_and_free_whitespace",
                 " \n\t{ \"verifications_raw\" : 4 ,\r\n \"holders\":2, \"certificates\":1,"
                 "\"verifications_human\":3 }\n\n",
                 stats_of(1, 2, 3, 4)},
        Accepted{"extra_keys_of_every_kind_ignored",
                 R"({"certificates":1,"x":null,"y":-3.5,"z":{"certificates":"nested","a":[1,{"b":true}]},)"
                 R"("holders":2,"verifications_human":3,"verifications_raw":4,"w":[]})",
                 stats_of(1, 2, 3, 4)},
        Accepted{"largest_value",
                 R"({"certificates":18446744073709551615,"holders":0,"verifications_human":0,"verifications_raw":0})",
                 stats_of(U64_MAX, 0, 0, 0)},
        Accepted{"escaped_generated_at",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,)"
                 R"("generated_at":"caf\u00e9 \"now\""})",
                 stats_of(1, 2, 3, 4, "café \"now\"")},
        Accepted{"utf8_generated_at",
                 "{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4,"
                 "\"generated_at\":\"\xd8\xa7\xd9\x84\xd9\x8a\xd9\x88\xd9\x85\"}",
                 stats_of(1, 2, 3, 4, "\xd8\xa7\xd9\x84\xd9\x8a\xd9\x88\xd9\x85")},
        Accepted{"byte_order_mark_ignored",
                 "\xef\xbb\xbf{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4}",
                 stats_of(1, 2, 3, 4)},
        Accepted{"array_of_four", "[1, 2, 3, 4]", stats_of(1, 2, 3, 4)},
        Accepted{"array_of_five", R"([1,2,3,4,"t"])", stats_of(1, 2, 3, 4, "t")}),
    [](const auto& info) { return std::string(info.param.name); });

// A text to be refused as a whole. The rows cover missing keys, keys given twice (unknown ones
// too), counts not written as plain unsigned integers (12.0, 1e2 and -0 fail), invalid UTF-8 even
// in an ignored value, and anything but whitespace after the document.
struct Rejected {
    std::string_view name;
    // A view with its own length, so that the two rows written with the sv suffix keep their NUL
    // byte and what follows it.
    std::string_view text;
};

void PrintTo(const Rejected& c, std::ostream* os) {
    *os << c.name;
}

class StatsParseRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(StatsParseRejected, GivesNothing) {
    // The result holds no reason for a refusal, so the row's name alone tells which rule the text
    // breaks.
    EXPECT_FALSE(parse_stats(GetParam().text).has_value());
}

// Each rejected object differs from a valid one by exactly the fault named.
INSTANTIATE_TEST_SUITE_P(
    Table, StatsParseRejected,
    ::testing::Values(
        Rejected{"empty", ""}, Rejected{"whitespace_only", " \n "}, Rejected{"bare_number", "5"},
        Rejected{"bare_string", R"("x")"}, Rejected{"bare_null", "null"}, Rejected{"empty_object", "{}"},
        Rejected{"missing_certificates", R"({"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"missing_holders", R"({"certificates":1,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"missing_human", R"({"certificates":1,"holders":2,"verifications_raw":4})"},
        Rejected{"missing_raw", R"({"certificates":1,"holders":2,"verifications_human":3})"},
        Rejected{"duplicate_required_key",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,"certificates":1})"},
        Rejected{"duplicate_generated_at",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,)"
                 R"("generated_at":"a","generated_at":"a"})"},
        Rejected{"duplicate_extra_key",
                 R"({"x":1,"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,"x":1})"},
        Rejected{"fraction_with_zero",
                 R"({"certificates":12.0,"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"exponent", R"({"certificates":1e2,"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"negative", R"({"certificates":-1,"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"negative_zero", R"({"certificates":-0,"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"beyond_64_bits",
                 R"({"certificates":18446744073709551616,"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"string_for_number",
                 R"({"certificates":"1","holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"null_for_number",
                 R"({"certificates":1,"holders":null,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"bool_for_number",
                 R"({"certificates":1,"holders":2,"verifications_human":true,"verifications_raw":4})"},
        Rejected{"object_for_number",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":{}})"},
        Rejected{"array_for_number",
                 R"({"certificates":[1],"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"generated_at_null",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,"generated_at":null})"},
        Rejected{"generated_at_number",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,"generated_at":5})"},
        Rejected{"generated_at_object",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,"generated_at":{}})"},
        Rejected{"trailing_garbage",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4} x)"},
        Rejected{"second_value", R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4}{})"},
        Rejected{"trailing_comma", R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,})"},
        Rejected{"nul_then_garbage",
                 "{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4}\0x"sv},
        Rejected{"trailing_nul",
                 "{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4}\0"sv},
        Rejected{"truncated", R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4)"},
        Rejected{"comment", R"({"certificates":1,/*c*/"holders":2,"verifications_human":3,"verifications_raw":4})"},
        Rejected{"invalid_utf8_in_value",
                 "{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4,"
                 "\"generated_at\":\"\xff\"}"},
        Rejected{"overlong_utf8_in_extra_value",
                 "{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4,"
                 "\"x\":\"\xc0\xaf\"}"},
        Rejected{"invalid_utf8_in_key",
                 "{\"certificates\":1,\"holders\":2,\"verifications_human\":3,\"verifications_raw\":4,"
                 "\"\xed\xa0\x80\":1}"},
        Rejected{"lone_surrogate_escape",
                 R"({"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4,)"
                 R"("generated_at":"\ud800"})"},
        Rejected{"array_of_three", "[1,2,3]"}, Rejected{"array_of_six", R"([1,2,3,4,"t",6])"},
        Rejected{"array_null_generated_at", "[1,2,3,4,null]"}, Rejected{"array_number_generated_at", "[1,2,3,4,5]"},
        Rejected{"array_fraction", "[1,2.5,3,4]"}, Rejected{"array_negative", "[1,2,-3,4]"},
        Rejected{"array_string_for_number", R"([1,2,3,"4"])"}, Rejected{"array_nested", "[1,2,3,[4]]"},
        Rejected{"array_object_element", "[1,2,3,4,{}]"}, Rejected{"empty_array", "[]"},
        Rejected{"array_trailing_garbage", "[1,2,3,4]]"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- files and clocks ------------------------------------------------------

const std::string VALID_A = R"({"certificates":1000,"holders":200,"verifications_human":30,"verifications_raw":40})";
// Differs from VALID_A in every count, so a result shows which of the two files was read.
const std::string VALID_B = R"({"certificates":5,"holders":6,"verifications_human":7,"verifications_raw":8})";
// Written out by hand, so a change to either text above needs the same change here.
const Stats STATS_A = stats_of(1000, 200, 30, 40);
const Stats STATS_B = stats_of(5, 6, 7, 8);

// A fixed modification time for every file these tests write, so that the
// injected wall clock alone decides the file's age.
constexpr std::chrono::system_clock::time_point MTIME{std::chrono::seconds{1'700'000'000}};

// Owns a fresh directory for one test and removes it with all it holds at the end. Keep it as a
// plain local or member: a copy would remove the same directory when it goes.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "velmora-stats-XXXXXX").string();
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failure is thrown and googletest reports it.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports file system errors without throwing. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Gives a path only; nothing is created.
    fs::path operator/(std::string_view name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// Sets access and modification time alike, to the nanosecond. The count since 1970 is split into
// seconds and a remainder: 1'700'000'000'000'000'005 ns gives 1'700'000'000 s and 5 ns. A time
// before 1970 with a fraction would give a negative remainder, which utimensat refuses.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                      {ns / 1'000'000'000, ns % 1'000'000'000}};
    // ASSERT returns from this helper only. The caller goes on, though the test is marked as
    // failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void write_file(const fs::path& path, std::string_view text, std::chrono::system_clock::time_point mtime = MTIME) {
    // Replaced by rename, as a well-behaved writer would.
    const fs::path tmp = path.string() + ".tmp";
    {
        // The inner block closes the stream before the time is set. Left open, it could write its
        // buffer out later and move the modification time to the present.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Done before the rename, so no reader finds the file under its final name with the wrong age.
    set_mtime(tmp, mtime);
    // Both names are in one directory, hence on one file system, where rename replaces the old
    // file in a single step.
    fs::rename(tmp, path);
}

// The cache over a temporary file, both clocks moved by hand.
class StatsCacheTest : public ::testing::Test {
protected:
    // The lambdas read the members at each call, so assigning mono or wall moves the cache's time
    // with no further call.
    StatsCacheTest()
        : path(dir / "stats.json"),
          cache(
              path, [this] { return mono; }, [this] { return wall; }) {}

    // Sets the time counted from START and does not add to the present one: at(10s) followed by
    // at(299s) means 299 seconds in.
    void at(std::chrono::steady_clock::duration since_start) { mono = START + since_start; }

    static constexpr std::chrono::steady_clock::time_point START{std::chrono::hours{1000}};
    TempDir dir;
    fs::path path;
    std::chrono::steady_clock::time_point mono = START;
    // A minute after MTIME, so files written with the default time count as fresh. This clock
    // decides a file's age when it is loaded; mono decides when the next load is due.
    std::chrono::system_clock::time_point wall = MTIME + 60s;
    // Must stay below path: members are built in order of declaration, and the constructor hands
    // the path to the cache.
    StatsCache cache;
};

// The entry is made at START and the file changes at 10 s, but the cache does not look again until
// the entry is 300 s old. A change can thus take five minutes to show.
TEST_F(StatsCacheTest, ReusesAnEntryForFewerThan300WholeSeconds) {
    write_file(path, VALID_A);
    EXPECT_EQ(cache.current(), STATS_A);
    at(10s);
    write_file(path, VALID_B);
    for (auto t : {10s, 299s}) {
        at(t);
        EXPECT_EQ(cache.current(), STATS_A) << t.count();
    }
    at(300s - 1ns);  // 299.999999999 s is still 299 whole seconds
    EXPECT_EQ(cache.current(), STATS_A);
    at(300s);
    EXPECT_EQ(cache.current(), STATS_B);
}

// Loads fall at 0 and 400 s, so the next is due at 700 s. If expiry kept to a grid of 300 s from
// the start, the entry would end at 600 s and the check at 699 s would already see the second
// record.
TEST_F(StatsCacheTest, TheNewEntryCountsFromItsOwnLoad) {
    write_file(path, VALID_A);
    EXPECT_EQ(cache.current(), STATS_A);
    at(400s);  // expired: reloads and stamps the entry at 400 s
    EXPECT_EQ(cache.current(), STATS_A);
    write_file(path, VALID_B);
    at(699s);
    EXPECT_EQ(cache.current(), STATS_A);
    at(700s);
    EXPECT_EQ(cache.current(), STATS_B);
}

// A missing file is a result like any other and is kept for the same 300 s. A file that appears at
// 5 s stays unseen until then.
TEST_F(StatsCacheTest, CachesAnAbsentResultToo) {
    EXPECT_EQ(cache.current(), std::nullopt);
    at(5s);
    write_file(path, VALID_A);
    at(299s);
    EXPECT_EQ(cache.current(), std::nullopt);
    at(300s);
    EXPECT_EQ(cache.current(), STATS_A);
}

// At the next load the absence replaces the record: the cache does not fall back on the last good
// one.
TEST_F(StatsCacheTest, KeepsShowingARemovedFileUntilExpiry) {
    write_file(path, VALID_A);
    EXPECT_EQ(cache.current(), STATS_A);
    fs::remove(path);
    at(299s);
    EXPECT_EQ(cache.current(), STATS_A);
    at(300s);
    EXPECT_EQ(cache.current(), std::nullopt);
}

// Three loads at 0, 300 and 600 s, as each has to wait for the entry before it to expire. The
// limit is seven days, 604'800 s: one second over is absent, the limit itself is used. The wall
// clock steps back between the last two loads, which does not disturb expiry, since that goes by
// the other clock.
TEST_F(StatsCacheTest, MalformedAndStaleFilesCountAsAbsent) {
    write_file(path, R"({"certificates":1})");
    EXPECT_EQ(cache.current(), std::nullopt);
    write_file(path, VALID_A);
    wall = MTIME + 604'801s;
    at(300s);
    EXPECT_EQ(cache.current(), std::nullopt);
    wall = MTIME + 604'800s;
    at(600s);
    EXPECT_EQ(cache.current(), STATS_A);
}

// Renders on several threads share one cache while entries keep expiring:
// each sees the file's record, whether it read the file itself or not.
TEST(StatsCacheConcurrency, ConcurrentRendersReadAndReloadSafely) {
    TempDir dir;
    const fs::path path = dir / "stats.json";
    write_file(path, VALID_A);
    // Each reading by any thread moves the shared clock on by 7 s. An entry therefore expires
    // after some 43 readings, and the 2000 calls bring many reloads while other threads read.
    std::atomic<std::int64_t> seconds{0};
    StatsCache cache(
        path, [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.fetch_add(7))); },
        [] { return MTIME + 60s; });
    std::vector<std::thread> threads;
    // Threads only count mismatches; the check comes once, after all have been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (cache.current() != STATS_A) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- file age ----------------------------------------------------------------

struct AgeCase {
    std::string_view name;
    // Time from the file's modification to the load. A negative value puts the modification in the
    // future.
    std::chrono::system_clock::duration now_after_mtime;
    bool used;
};

void PrintTo(const AgeCase& c, std::ostream* os) {
    *os << c.name;
}

class StatsFileAge : public ::testing::TestWithParam<AgeCase> {};

// The time goes straight to load_stats() with no cache between, so each row tests one exact
// instant. The accepted ages run from 0 to 604'800 s, both included, and a single nanosecond
// beyond either end makes the file absent.
TEST_P(StatsFileAge, DecidesWhetherTheFileIsUsed) {
    TempDir dir;
    const fs::path path = dir / "stats.json";
    write_file(path, VALID_A);
    const auto got = load_stats(path, MTIME + GetParam().now_after_mtime);
    EXPECT_EQ(got.has_value(), GetParam().used);
    if (GetParam().used) {
        EXPECT_EQ(*got, STATS_A);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StatsFileAge,
                         ::testing::Values(AgeCase{"just_written", 0s, true}, AgeCase{"one_day", 86'400s, true},
                                           AgeCase{"exactly_seven_days", 604'800s, true},
                                           AgeCase{"seven_days_and_a_nanosecond", 604'800s + 1ns, false},
                                           AgeCase{"seven_days_and_a_second", 604'801s, false},
                                           AgeCase{"a_year", 365 * 86'400s, false},
                                           AgeCase{"a_nanosecond_in_the_future", -1ns, false},
                                           AgeCase{"a_second_in_the_future", -1s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatsFileLoad, FarFutureModificationTimeIsIgnored) {
    TempDir dir;
    const fs::path path = dir / "stats.json";
    write_file(path, VALID_A);
    // Beyond what nanoseconds since 1970 can hold in 64 bits (year 2262).
    const struct timespec times[2] = {{1LL << 40, 0}, {1LL << 40, 0}};
    // Calls utimensat directly, because set_mtime() goes through nanoseconds and could not express
    // this time. 1 << 40 seconds is some 34,800 years; times a billion it does not fit 64 bits,
    // and a wrapped result could pass for an accepted age.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(load_stats(path, MTIME), std::nullopt);
}

TEST(StatsFileLoad, FollowsSymbolicLinksAndRejectsWhatIsNotAFile) {
    TempDir dir;
    write_file(dir / "real.json", VALID_A);
    // The link itself is made now, long after the MTIME + 1 s given to the load. It is accepted
    // only because the age is taken from the file it points to.
    fs::create_symlink(dir / "real.json", dir / "link.json");
    fs::create_symlink(dir / "gone.json", dir / "dangling.json");
    fs::create_directory(dir / "folder.json");
    // Given an acceptable age, so that the folder can be refused only for not being a file.
    set_mtime(dir / "folder.json", MTIME);
    const auto now = MTIME + 1s;
    EXPECT_EQ(load_stats(dir / "link.json", now), STATS_A);
    EXPECT_EQ(load_stats(dir / "dangling.json", now), std::nullopt);
    EXPECT_EQ(load_stats(dir / "missing.json", now), std::nullopt);
    EXPECT_EQ(load_stats(dir / "folder.json", now), std::nullopt);
}

// A writer that truncates and rewrites in place, or swaps files by rename,
// while another thread keeps loading: every load sees absent or one of the
// two records, never anything else.
TEST(StatsFileLoad, AFileChangingUnderTheReaderGivesAbsentOrAValidRecord) {
    TempDir dir;
    const fs::path path = dir / "stats.json";
    write_file(path, VALID_A);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            // i % 2 picks the text and i % 3 the way of writing, so six rounds bring both texts in
            // both ways: the rename falls on B at 0 and on A at 3.
            const std::string& text = i % 2 ? VALID_A : VALID_B;
            if (i % 3 == 0) {
                write_file(path, text);
            } else {
                // Opening empties the file and each flush adds one byte. Every state before the
                // last one lacks the closing brace, so a load at that point must give absent.
                std::ofstream f(path, std::ios::binary | std::ios::trunc);
                for (char c : text) f.put(c).flush();  // byte by byte: half-written files are likely
            }
        }
    });
    int seen_present = 0;
    for (int i = 0; i < 3000; ++i) {
        // The real clock, because files rewritten in place get the present time. One modified just
        // after this reading lies in the future and counts as absent, which the test allows.
        const auto got = load_stats(path, std::chrono::system_clock::now());
        if (got) {
            ++seen_present;
            EXPECT_TRUE(*got == STATS_A || *got == STATS_B);
        }
    }
    // The writer runs until told to stop. It must be joined before dir removes the folder it
    // writes to, and before the thread object goes, as a joinable one would end the program.
    stop = true;
    writer.join();
    (void)seen_present;  // how many came through depends on scheduling
}

// ---- number formatting -------------------------------------------------------

TEST(FormatThousands, GroupsOfThreeFromTheRight) {
    // 100000 and 999999 have a full group of three in front, which must not get a comma before it.
    // U64_MAX has twenty digits and so six commas.
    const std::vector<std::pair<std::uint64_t, std::string_view>> cases{
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {100000, "100,000"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {U64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(format_thousands(n), text) << n;
}

// The share is raw less human, over raw: 4321 of 98765 leaves 95.6, so 96; 199 of 200 leaves 0.5,
// so 1; 399 of 400 leaves 0.25, so 0. More human than raw gives 0, where an unsigned subtraction
// would wrap, and a raw count of 0 gives 0 without a division. With U64_MAX, multiplying by 100 in
// 64 bits would overflow.
TEST(BotSharePercent, RoundsHalvesAwayFromZeroWithinZeroToHundred) {
    struct Case {
        std::uint64_t human, raw;
        unsigned percent;
    };
    const std::vector<Case> cases{
        {4321, 98765, 96}, {199, 200, 1}, {1, 200, 100}, {1, 2, 50},    {5, 3, 0},         {0, 0, 0},
        {7, 0, 0},         {3, 3, 0},     {0, 5, 100},   {201, 200, 0}, {0, U64_MAX, 100}, {U64_MAX, U64_MAX, 0},
        {2, 3, 33},        {1, 3, 67},    {399, 400, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(bot_share_percent(c.human, c.raw), c.percent) << c.human << "/" << c.raw;
}

// ---- figures section ---------------------------------------------------------

// The section as written: the notes keep their separators as the owner
// wrote them (" · ").
std::string figures(Language lang, const std::optional<Stats>& stats, std::uint64_t micros) {
    std::string out;
    write_figures_section(out, lang, stats, micros);
    // A dot followed by a no-break space is what bind_separators() leaves behind, so finding one
    // means the section went through it. Being here, the check covers each section these tests
    // build.
    EXPECT_EQ(out.find("\u00b7\u00a0"), std::string::npos) << "a rewritten separator";
    return out;
}

// Moves on by one byte after a hit, so overlapping hits count too: "aa" is found twice in "aaa".
std::size_t count(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The texts below quote these counts, and the 96% that 4321 of 98765 gives, so they change
// together.
const Stats SAMPLE = stats_of(12840, 1000000, 4321, 98765, "2025-03-01");

// Compares the section byte for byte, so one added space fails it. The raw count has no tile of
// its own and shows only through the 96%. The counter is printed without commas, unlike the three
// counts. The platform name and the render note come from the content tables, so rewording them
// there does not break this.
TEST(FiguresSection, EnglishWithStatistics) {
    const std::string p(content::CERTIFICATE_PLATFORM);
    const std::string expected =
        R"(<section class="stats"><div class="stats-label">By the numbers</div><div class="stats-grid">)"
        R"(<div class="stat"><div class="n">12,840</div><div class="l"><b>Certificates issued</b>)"
        "Tamper-proof · QR-verifiable · " +
        p +
        ".</div></div>"
        R"(<div class="stat"><div class="n">1,000,000</div><div class="l"><b>Credential holders</b>)"
        "Registered on " +
        p +
        ".</div></div>"
        R"(<div class="stat"><div class="n">4,321</div><div class="l"><b>Human verifications</b>)"
        "Crawlers excluded — 96% of raw hits were bots.</div></div>"
        R"(<div class="stat"><div class="n"><span id="render-counter">1234567</span><sup>μs</sup></div>)"
        R"(<div class="l"><b>Per-request render</b>)" +
        std::string(content::RENDER_NOTE[Language::en]) + "</div></div></div></section>";
    EXPECT_EQ(figures(Language::en, SAMPLE, 1234567), expected);
}

// The heading and the grid stay when the statistics are absent. A render time of 0 is shown as a
// dash, not as a measured zero.
TEST(FiguresSection, EnglishWithoutStatisticsKeepsOnlyTheRenderTile) {
    const std::string expected =
        R"(<section class="stats"><div class="stats-label">By the numbers</div><div class="stats-grid">)"
        R"(<div class="stat"><div class="n"><span id="render-counter">—</span><sup>μs</sup></div>)"
        R"(<div class="l"><b>Per-request render</b>)" +
        std::string(content::RENDER_NOTE[Language::en]) + "</div></div></div></section>";
    EXPECT_EQ(figures(Language::en, std::nullopt, 0), expected);
}

// Holds what differs from one language to the next; the markup and the figures are the same for
// all and are checked by shared code.
struct FiguresCase {
    Language lang;
    std::string_view label;
    std::vector<std::string> texts;  // captions and notes, in page order
};

TEST(FiguresSection, SameStructureAndFiguresInEveryLanguage) {
    const std::string p(content::CERTIFICATE_PLATFORM);
    const std::vector<FiguresCase> cases{
        {Language::en,
         "By the numbers",
         {"<b>Certificates issued</b>Tamper-proof · QR-verifiable · " + p + ".",
          "<b>Credential holders</b>Registered on " + p + ".",
          "<b>Human verifications</b>Crawlers excluded — 96% of raw hits were bots.", "<b>Per-request render</b>"}},
        {Language::fr,
         "En chiffres",
         {"<b>Certificats émis</b>Inviolables · vérifiables QR · " + p + ".",
          "<b>Titulaires</b>Inscrits sur " + p + ".",
          "<b>Vérifications humaines</b>Robots exclus — 96% des requêtes brutes.", "<b>Rendu par requête</b>"}},
        {Language::ar,
         "بالأرقام",
         {"<b>شهادة مُصدَرة</b>محميّة · قابلة للتحقّق · " + p + ".", "<b>حامل شهادة</b>مسجَّلون على " + p + ".",
          "<b>تحقّق بشريّ</b>بلا روبوتات — 96% من الطلبات الخام كانت برامج زحف.", "<b>تَوليد لكلّ طلب</b>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(language_code(c.lang)));
        // Between them the two calls cover statistics present and absent, and the counter as a
        // dash and as a number.
        const std::string with = figures(c.lang, SAMPLE, 0);
        const std::string without = figures(c.lang, std::nullopt, 42);

        const std::string head = R"(<section class="stats"><div class="stats-label">)" + std::string(c.label) +
                                 R"(</div><div class="stats-grid">)";
        EXPECT_EQ(with.rfind(head, 0), 0u);
        EXPECT_EQ(without.rfind(head, 0), 0u);
        EXPECT_TRUE(with.ends_with("</div></div></div></section>"));
        EXPECT_EQ(count(with, R"(<div class="stat">)"), 4u);
        EXPECT_EQ(count(without, R"(<div class="stat">)"), 1u);
        // As many div elements opened as closed, so a variant that lacks one is caught.
        EXPECT_EQ(count(with, "<div"), count(with, "</div>"));

        // The same figures in every language, in tile order, ASCII digits
        // grouped by commas.
        std::size_t at = 0;
        // Each search starts at the previous hit, so the figures must come in tile order. The
        // angle brackets tie a match to the whole number: 12,840 would not be found inside
        // 112,840. Once one is missing, the searches after it fail as well.
        for (const std::string& figure : {std::string(">12,840<"), std::string(">1,000,000<"), std::string(">4,321<"),
                                          std::string(R"(<span id="render-counter">—</span>)")}) {
            at = with.find(figure, at);
            EXPECT_NE(at, std::string::npos) << figure;
        }
        EXPECT_NE(without.find(R"(<span id="render-counter">42</span><sup>μs</sup>)"), std::string::npos);

        // Back to the start, since the captions stand between the figures already passed.
        at = 0;
        for (const std::string& text : c.texts) {
            at = with.find(text, at);
            EXPECT_NE(at, std::string::npos) << text;
        }
        EXPECT_NE(with.find(std::string(content::RENDER_NOTE[c.lang]) + "</div></div></div></section>"),
                  std::string::npos);
        // The section holds no line breaks or tabs, and the next check allows no lone space
        // between two tags.
        EXPECT_EQ(with.find_first_of("\n\t"), std::string::npos);
        EXPECT_EQ(with.find("> <"), std::string::npos);
    }
}

// A raw count of 0 gives 0% even with five human verifications. One human in 200 leaves 99.5,
// which rounds up to 100.
TEST(FiguresSection, ShareAndCounterFollowTheirInputs) {
    // Large counter: plain digits, no separators; share at the extremes.
    const std::string out = figures(Language::en, stats_of(0, 0, 5, 0), U64_MAX);
    EXPECT_NE(out.find("Crawlers excluded — 0% of raw"), std::string::npos);
    EXPECT_NE(out.find(">18446744073709551615</span>"), std::string::npos);
    EXPECT_NE(figures(Language::en, stats_of(0, 0, 1, 200), 1).find("excluded — 100% of"), std::string::npos);
}

// ---- robustness --------------------------------------------------------------

// Random, truncated and mutated inputs never crash the parser, and whatever
// it accepts is valid JSON whose four counts and stamp it reports faithfully.
TEST(StatsParseRobustness, ArbitraryBytesNeverCrashAndAcceptanceIsSound) {
    // All three are valid: a full object, the array form, and an object with a nested value to
    // ignore. Cuts and mutations thus start from accepted text.
    const std::vector<std::string> seeds{
        R"({"certificates":12840,"holders":9310,"verifications_human":4321,"verifications_raw":98765,"generated_at":"2025-03-01T12:00:00Z"})",
        R"([1,2,3,4,"t"])",
        R"({"x":{"y":[1,-2.5e3,null,true,"\u00e9"]},"certificates":1,"holders":2,"verifications_human":3,"verifications_raw":4})",
    };
    // Holds the letters of null, true and false, the start of an escape, and the bytes of an é
    // plus 0xff, so that both valid and invalid UTF-8 come up.
    const std::string alphabet = "{}[]\":,0123456789-+.eE \n\tnulltruefalse\\u\xc3\xa9\xff";
    // The seed is fixed and the standard defines this generator's output, so each run tries the
    // same texts and a failure can be repeated.
    std::mt19937_64 rng(20250301);
    // Gives 0 to n - 1, so n must not be 0. Taking the remainder avoids the library's
    // distributions, whose results may differ between implementations.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        switch (i % 4) {
        case 0: {  // random bytes
            text.resize(pick(64));
            for (char& c : text) c = static_cast<char>(rng());
            break;
        }
        case 1: {  // truncation
            const std::string& s = seeds[pick(seeds.size())];
            // The + 1 lets the cut fall at the very end, so the whole document can come through as
            // well.
            text = s.substr(0, pick(s.size() + 1));
            break;
        }
        case 2: {  // random tokens of JSON-ish bytes
            text.resize(pick(48));
            for (char& c : text) c = alphabet[pick(alphabet.size())];
            break;
        }
        default: {  // a few point mutations of a valid document
            text = seeds[pick(seeds.size())];
            // One to three changes; the number is drawn once, before the loop starts.
            for (int m = 0, n = 1 + static_cast<int>(pick(3)); m < n; ++m) {
                // The end of the text is a valid place to insert but not to erase or overwrite,
                // hence the size checks in the other two cases.
                const std::size_t at = pick(text.size() + 1);
                switch (pick(3)) {
                case 0: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = static_cast<char>(rng());
                    break;
                }
            }
            break;
        }
        }
        const auto got = parse_stats(text);
        // For a refused text, surviving the call is all that is tested.
        if (!got) continue;
        ++accepted;
        // Has nlohmann::json read the same text, so that what was accepted can be compared with
        // its reading. With exceptions off, invalid JSON comes back as a discarded value, which
        // the next line turns into a failure.
        const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(doc.is_discarded()) << text;
        if (doc.is_array()) {
            // Must come before the indexing below, because reading past the end of a const array
            // is undefined.
            ASSERT_TRUE(doc.size() == 4 || doc.size() == 5) << text;
            EXPECT_EQ(got->certificates, doc[0].get<std::uint64_t>()) << text;
            EXPECT_EQ(got->verifications_raw, doc[3].get<std::uint64_t>()) << text;
        } else {
            ASSERT_TRUE(doc.is_object()) << text;
            // at() throws on a missing key and so fails the test: an accepted object must have all
            // four counts.
            EXPECT_EQ(got->certificates, doc.at("certificates").get<std::uint64_t>()) << text;
            EXPECT_EQ(got->holders, doc.at("holders").get<std::uint64_t>()) << text;
            EXPECT_EQ(got->verifications_human, doc.at("verifications_human").get<std::uint64_t>()) << text;
            EXPECT_EQ(got->verifications_raw, doc.at("verifications_raw").get<std::uint64_t>()) << text;
            // A missing stamp has to come back as an empty string.
            EXPECT_EQ(got->generated_at, doc.value("generated_at", std::string())) << text;
        }
    }
    // Point mutations of valid documents (digits changed, whitespace added)
    // are often still valid: the soundness checks above did run.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace velmora
