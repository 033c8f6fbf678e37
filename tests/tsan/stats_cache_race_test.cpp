// Built with -fsanitize=thread: renders on several threads share one
// statistics cache while its entry keeps expiring and another thread keeps
// replacing the file. Every reader must see one whole record (never absent,
// never fields of two), and once the entry expires after the last change,
// the new record. ThreadSanitizer reports any unguarded access on the way.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "page/stats.hpp"
#include "support/race.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr int THREADS = 4;
const Stats STATS_A{1201, 845, 30120, 41003, ""};
const Stats STATS_B{98765, 43210, 7, 900001, ""};
constexpr std::string_view TEXT_A = R"({"certificates":1201,"holders":845,"verifications_human":30120,)"
                                    R"("verifications_raw":41003})";
constexpr std::string_view TEXT_B = R"([98765,43210,7,900001])";

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

// Replaced by rename, as the service that writes the file does: a reader
// opens either the old file or the new one, each complete.
void replace_file(const fs::path& path, std::string_view text) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    fs::rename(tmp, path);
}

}  // namespace

int main() {
    char dir_template[] = "/tmp/velmora-stats-tsan-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return 2;
    const fs::path dir(dir_template);
    const fs::path path = dir / "stats.json";
    replace_file(path, TEXT_A);

    // The monotonic clock moves by `step` seconds on every reading, so that
    // while `step` is non-zero entries expire every few calls and loads
    // race with reads of the entry.
    std::atomic<std::int64_t> now_s{1'000'000};
    std::atomic<std::int64_t> step{0};
    StatsCache cache(
        path, [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_s.fetch_add(step))); },
        [] { return std::chrono::system_clock::now(); });
    auto all_are = [](const auto& seen, const Stats& want) {
        for (const auto& s : seen)
            if (s != want) return false;
        return true;
    };

    // A fresh cache: concurrent first readers all see the file's record.
    check(all_are(test_support::race(THREADS, [&] { return cache.current(); }), STATS_A), "first load");

    // The file changes; within the entry's lifetime readers keep the old
    // record, and after expiry all see the new one.
    replace_file(path, TEXT_B);
    now_s += 299;
    check(all_are(test_support::race(THREADS, [&] { return cache.current(); }), STATS_A), "before expiry");
    now_s += 1;
    check(all_are(test_support::race(THREADS, [&] { return cache.current(); }), STATS_B), "after expiry");

    // Expiring entries and a file swapped between the two records while the
    // readers run: each result is one whole record.
    step = 23;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) replace_file(path, i % 2 ? TEXT_B : TEXT_A);
    });
    std::atomic<int> wrong{0};
    test_support::race(THREADS, [&] {
        for (int i = 0; i < 2000; ++i) {
            const auto got = cache.current();
            if (got != STATS_A && got != STATS_B) ++wrong;
        }
        return 0;
    });
    stop = true;
    writer.join();
    check(wrong == 0, "every reader sees one whole record while the file changes");

    // Settled on A: once the entry expires, every reader sees it.
    step = 0;
    replace_file(path, TEXT_A);
    now_s += 300;
    check(all_are(test_support::race(THREADS, [&] { return cache.current(); }), STATS_A), "after the last change");

    fs::remove_all(dir);
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
