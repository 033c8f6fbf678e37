#include "metrics/counters.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace velmora::metrics {
namespace {

// The living threads' blocks and what ended threads counted. Taken when a
// thread counts for the first time, when it ends and at each scrape; never
// per request.
struct Registry {
    std::mutex mutex;
    std::vector<Block*> living;
    Totals ended{};
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may end after main
    return *r;
}

// Owns the thread's block; at the thread's end folds its counters into the
// totals. Its gauges go with it: they describe what the thread held.
struct ThreadBlock {
    std::unique_ptr<Block> block = std::make_unique<Block>();
    ~ThreadBlock() {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (std::size_t i = 0; i < slot::GAUGES; ++i) r.ended[i] += block->slots[i].load(std::memory_order_relaxed);
        std::erase(r.living, block.get());
        this_thread_block = nullptr;
    }
};

std::atomic<std::int64_t> stats_modified{0};
std::atomic<bool> stats_seen{false};

}  // namespace

Block& register_this_thread() {
    thread_local ThreadBlock owned;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.living.push_back(owned.block.get());
    }
    this_thread_block = owned.block.get();
    return *owned.block;
}

Totals gather() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Totals sum = r.ended;
    for (const Block* b : r.living)
        for (std::size_t i = 0; i < slot::COUNT; ++i) sum[i] += b->slots[i].load(std::memory_order_relaxed);
    return sum;
}

// Once per reload of the statistics (minutes apart), not per request.
void stats_file_seen(std::int64_t modified_unix_seconds) {
    stats_modified.store(modified_unix_seconds, std::memory_order_relaxed);
    stats_seen.store(true, std::memory_order_release);
}

bool stats_file_modified(std::int64_t& modified_unix_seconds) {
    if (!stats_seen.load(std::memory_order_acquire)) return false;
    modified_unix_seconds = stats_modified.load(std::memory_order_relaxed);
    return true;
}

}  // namespace velmora::metrics
