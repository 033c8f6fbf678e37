#include "page/stats.hpp"

#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/file.hpp"
#include "metrics/counters.hpp"

namespace velmora {
namespace {

using json = nlohmann::json;

constexpr std::chrono::seconds CACHE_LIFETIME{300};
constexpr std::int64_t MAX_FILE_AGE_SECONDS = 604'800;

// Fields in file order; the array form uses the same order.
enum class Field { certificates, holders, verifications_human, verifications_raw, generated_at, other };

constexpr std::array<std::string_view, 5> FIELD_NAMES{
    "certificates", "holders", "verifications_human", "verifications_raw", "generated_at",
};

Field field_named(std::string_view key) {
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
        if (FIELD_NAMES[i] == key) return static_cast<Field>(i);
    }
    return Field::other;
}

// Strict reader over nlohmann's SAX events. Every callback that returns false
// stops the parse, which then reports failure. Only the outermost value and
// its direct members are checked; whatever sits under an unknown key is
// skipped whatever it holds.
class StatsReader final : public nlohmann::json_sax<json> {
public:
    enum class Form { none, object, array };

    bool complete() const {
        if (!closed_) return false;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!seen_[i]) return false;
        }
        return true;
    }
    Stats&& take() { return std::move(stats_); }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool binary(binary_t&) override { return false; }

    // Only reached for text with a leading minus sign.
    bool number_integer(number_integer_t) override { return scalar(); }

    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ > 1) return true;
        if (!open_member()) return false;
        switch (current_) {
        case Field::certificates: stats_.certificates = v; return true;
        case Field::holders: stats_.holders = v; return true;
        case Field::verifications_human: stats_.verifications_human = v; return true;
        case Field::verifications_raw: stats_.verifications_raw = v; return true;
        case Field::generated_at: return false;
        case Field::other: return true;
        }
        return false;
    }

    // A decimal point or an exponent, or an integer beyond 64 bits: never a count.
    bool number_float(number_float_t, const string_t&) override { return scalar(); }

    bool string(string_t& s) override {
        if (depth_ > 1) return true;
        if (!open_member()) return false;
        if (current_ == Field::generated_at) {
            stats_.generated_at = std::move(s);
            return true;
        }
        return current_ == Field::other;
    }

    bool start_object(std::size_t) override { return open(Form::object); }
    bool start_array(std::size_t) override { return open(Form::array); }

    bool key(string_t& k) override {
        if (depth_ > 1) return true;
        if (!keys_.insert(k).second) return false;  // a key given twice
        current_ = field_named(k);
        return true;
    }

    bool end_object() override { return close(); }

    bool end_array() override {
        if (depth_ == 1 && index_ != 4 && index_ != 5) return false;
        return close();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Null, booleans, negative and fractional numbers: fine inside an ignored
    // value, wrong for every field we read.
    bool scalar() {
        if (depth_ > 1) return true;
        if (!open_member()) return false;
        return current_ == Field::other;
    }

    // Called for each direct member value; in the array form the position
    // names the field.
    bool open_member() {
        if (depth_ == 0) return false;  // a bare scalar instead of an object or array
        if (form_ == Form::array) {
            if (index_ >= FIELD_NAMES.size()) return false;
            current_ = static_cast<Field>(index_++);
        }
        if (current_ != Field::other) seen_[static_cast<std::size_t>(current_)] = true;
        return true;
    }

    bool open(Form form) {
        if (depth_ == 0) {
            form_ = form;
        } else if (depth_ == 1) {
            // A container may only stand under an unknown key of the object form.
            if (form_ == Form::array || current_ != Field::other) return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (--depth_ == 0) closed_ = true;
        return true;
    }

    Stats stats_;
    Form form_ = Form::none;
    std::size_t depth_ = 0;
    std::size_t index_ = 0;  // next position in the array form
    Field current_ = Field::other;
    std::array<bool, 5> seen_{};
    std::unordered_set<std::string> keys_;
    bool closed_ = false;
};

// The age check in whole seconds first, so that absurd modification times
// (far past or far future) cannot overflow the nanosecond arithmetic.
bool recent(const struct timespec& mtime, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::int64_t now_ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    constexpr std::int64_t NS = 1'000'000'000;
    std::int64_t now_s = now_ns / NS;
    if (now_ns % NS < 0) --now_s;  // floor for instants before the epoch
    const std::int64_t m_s = mtime.tv_sec;
    if (m_s > now_s) return false;  // dated in the future
    if (m_s < now_s - MAX_FILE_AGE_SECONDS - 1) return false;
    const std::int64_t age_ns = now_ns - (m_s * NS + mtime.tv_nsec);
    return age_ns >= 0 && age_ns <= MAX_FILE_AGE_SECONDS * NS;
}

std::filesystem::path& process_stats_path() {
    static std::filesystem::path path(STATS_PATH);
    return path;
}

}  // namespace

std::optional<Stats> parse_stats(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of the input, which would
    // let anything after one pass unseen. No valid file holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    StatsReader reader;
    try {
        if (!json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!reader.complete()) return std::nullopt;
    return reader.take();
}

std::optional<Stats> load_stats(const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
    return load_stats(path, [now] { return now; });
}

std::optional<Stats> load_stats(const std::filesystem::path& path,
                                const std::function<std::chrono::system_clock::time_point()>& wall) {
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // follows symbolic links
        metrics::stats_file_seen(st.st_mtim.tv_sec);
        if (!recent(st.st_mtim, wall())) return std::nullopt;  // a stale file is never read
        auto text = read_whole_file(path.string());
        if (!text) return std::nullopt;
        metrics::stats_file_read();
        auto stats = parse_stats(*text);
        if (!stats) metrics::stats_file_unparsed();
        return stats;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Stats> load_stats() {
    return load_stats(std::filesystem::path(STATS_PATH), std::chrono::system_clock::now());
}

StatsCache::StatsCache(std::filesystem::path path, MonotonicClock monotonic, WallClock wall)
    : path_(std::move(path)), monotonic_(std::move(monotonic)), wall_(std::move(wall)) {}

StatsSnapshot StatsCache::snapshot() {
    {
        std::shared_lock lock(mutex_);
        if (entry_ &&
            std::chrono::duration_cast<std::chrono::seconds>(monotonic_() - entry_->loaded_at) < CACHE_LIFETIME) {
            return entry_->value;
        }
    }
    // Loaded without any lock: concurrent renders that all find the entry
    // expired each read the file, and the last one to store wins.
    auto value = std::make_shared<const std::optional<Stats>>(load());
    const auto loaded_at = monotonic_();
    std::unique_lock lock(mutex_);
    entry_ = Entry{loaded_at, value};
    return value;
}

std::optional<Stats> StatsCache::load() const {
    return load_stats(path_, wall_);
}

StatsSnapshot current_stats_snapshot() {
    static StatsCache cache(
        process_stats_path(), [] { return std::chrono::steady_clock::now(); },
        [] { return std::chrono::system_clock::now(); });
    return cache.snapshot();
}

std::optional<Stats> current_stats() {
    return *current_stats_snapshot();
}

void use_stats_path(std::filesystem::path path) {
    process_stats_path() = std::move(path);
}

std::string format_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

unsigned bot_share_percent(std::uint64_t human, std::uint64_t raw) {
    if (raw == 0) return 0;
    const std::uint64_t bots = human >= raw ? 0 : raw - human;
    const double p = static_cast<double>(bots) / static_cast<double>(raw) * 100.0;
    const double r = std::round(p);  // halves away from zero
    if (!(r > 0.0)) return 0;
    if (r >= 100.0) return 100;
    return static_cast<unsigned>(r);
}

}  // namespace velmora
