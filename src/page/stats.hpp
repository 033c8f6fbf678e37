// The live figures: a small JSON file written by another local service, read
// through a 300-second process-wide cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view STATS_PATH = "/var/lib/velmora/stats.json";

struct Stats {
    std::uint64_t certificates = 0;
    std::uint64_t holders = 0;
    std::uint64_t verifications_human = 0;
    std::uint64_t verifications_raw = 0;
    std::string generated_at;  // empty when absent; kept, shown nowhere

    bool operator==(const Stats&) const = default;
};

// One reading of the file (or of its absence), shared by every render
// until the cache reloads: the same object for as long as it is current.
using StatsSnapshot = std::shared_ptr<const std::optional<Stats>>;

// The cache entry and its lock. The path and both clocks are injected so
// that tests need neither root nor waiting.
class StatsCache {
public:
    using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    StatsCache(std::filesystem::path path, MonotonicClock monotonic, WallClock wall);

    // A copy of the cached value, reloaded first when empty or 300 s old.
    std::optional<Stats> current() { return *snapshot(); }

    // The cached value itself, reloaded as current() is: never null, and
    // the same object until the next reload.
    StatsSnapshot snapshot();

    // Reads and checks the file now, bypassing the cache.
    std::optional<Stats> load() const;

private:
    struct Entry {
        std::chrono::steady_clock::time_point loaded_at;
        StatsSnapshot value;
    };

    std::filesystem::path path_;
    MonotonicClock monotonic_;
    WallClock wall_;
    std::shared_mutex mutex_;
    std::optional<Entry> entry_;
};

// The process-wide cache with the real clocks, over STATS_PATH unless
// use_stats_path() named another file before the first call.
std::optional<Stats> current_stats();

// The same reading, shared rather than copied.
StatsSnapshot current_stats_snapshot();

// Points the process-wide cache at `path` instead of STATS_PATH. Only before
// the first current_stats() call (the cache keeps the path it started with)
// and before other threads run: the test server uses it so that tests can
// serve figures from a file they control.
void use_stats_path(std::filesystem::path path);

// Reads and checks STATS_PATH now, against the real wall clock; no cache.
std::optional<Stats> load_stats();

// Reads and checks `path` as of the wall-clock instant `now`: absent when the
// file is missing, unreadable, dated after `now`, modified more than seven
// days before `now`, or malformed.
std::optional<Stats> load_stats(const std::filesystem::path& path, std::chrono::system_clock::time_point now);

// The same, with the wall clock read just after the file's metadata: a file
// replaced between a reading taken before and the metadata would otherwise
// look dated in the future, and the page would lose its figures for a whole
// cache lifetime.
std::optional<Stats> load_stats(const std::filesystem::path& path,
                                const std::function<std::chrono::system_clock::time_point()>& wall);

// Strict parser of the file's text (object or 4/5-element array form).
std::optional<Stats> parse_stats(std::string_view text);

// 12345 -> "12,345", in every language.
std::string format_thousands(std::uint64_t n);

// Share of raw verifications that were not human, rounded half away from zero.
unsigned bot_share_percent(std::uint64_t human, std::uint64_t raw);

}  // namespace velmora
