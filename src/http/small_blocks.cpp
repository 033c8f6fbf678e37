#include "http/small_blocks.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace velmora::http {
namespace {

constexpr std::size_t CLASSES = SmallBlocks::SIZES.size();

// Where each size's slots begin in a thread's piece of the region.
constexpr std::array<std::size_t, CLASSES + 1> OFFSETS = [] {
    std::array<std::size_t, CLASSES + 1> at{};
    for (std::size_t c = 0; c < CLASSES; ++c) at[c + 1] = at[c] + SmallBlocks::SIZES[c] * SmallBlocks::SLOTS[c];
    return at;
}();
constexpr std::size_t PIECE = OFFSETS[CLASSES];

// Address space only: a page costs memory once a slot in it is used.
char* region() {
    static char* const base = [] {
        void* p = ::mmap(nullptr, PIECE * SmallBlocks::THREADS, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }();
    return base;
}

// The calling thread's slots. Trivially destructible: a block freed late
// in the thread's exit still finds it.
struct Slots {
    char* base = nullptr;  // this thread's piece; null when it has none
    bool tried = false;
    std::array<void*, CLASSES> free{};         // freed slots, linked through their first word
    std::array<std::size_t, CLASSES> fresh{};  // slots never used yet, from the start of each size
    std::size_t in_use = 0;
};
thread_local Slots slots;

Slots& mine() {
    Slots& s = slots;
    if (!s.tried) {
        s.tried = true;
        static std::atomic<std::size_t> next_piece{0};
        char* const all = region();
        const std::size_t piece = next_piece.fetch_add(1, std::memory_order_relaxed);
        if (all && piece < SmallBlocks::THREADS) s.base = all + piece * PIECE;
    }
    return s;
}

std::size_t class_for(std::size_t n) {
    for (std::size_t c = 0; c < CLASSES; ++c)
        if (n <= SmallBlocks::SIZES[c]) return c;
    return CLASSES;
}

// A slot of the calling thread's, or null when it has none left.
void* take(std::size_t n) {
    const std::size_t c = class_for(n);
    if (c == CLASSES) return nullptr;
    Slots& s = mine();
    if (!s.base) return nullptr;
    void* p = s.free[c];
    if (p) {
        std::memcpy(&s.free[c], p, sizeof(void*));
    } else {
        if (s.fresh[c] == SmallBlocks::SLOTS[c]) return nullptr;
        p = s.base + OFFSETS[c] + s.fresh[c]++ * SmallBlocks::SIZES[c];
    }
    ++s.in_use;
    return p;
}

// The size of the slot `p`, which is one.
std::size_t slot_size(const void* p) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(p) - region()) % PIECE;
    std::size_t c = 0;
    while (at >= OFFSETS[c + 1]) ++c;
    return SmallBlocks::SIZES[c];
}

void give(void* p) {
    Slots& s = mine();
    char* const at = static_cast<char*>(p);
    if (!s.base || at < s.base || at >= s.base + PIECE) return;  // another thread's: left unused
    std::size_t c = 0;
    while (static_cast<std::size_t>(at - s.base) >= OFFSETS[c + 1]) ++c;
    std::memcpy(p, &s.free[c], sizeof(void*));
    s.free[c] = p;
    --s.in_use;
}

}  // namespace

bool SmallBlocks::is_slot(const void* p) {
    const char* const all = region();
    const char* const at = static_cast<const char*>(p);
    return all && at >= all && at < all + PIECE * THREADS;
}

std::size_t SmallBlocks::in_use() {
    return mine().in_use;
}

void* SmallBlocks::on_malloc(std::size_t n, void* self) {
    if (void* p = take(n)) return p;
    nghttp2_mem* inner = static_cast<SmallBlocks*>(self)->inner_;
    return inner->malloc(n, inner->mem_user_data);
}

void SmallBlocks::on_free(void* p, void* self) {
    if (!p) return;
    if (is_slot(p)) return give(p);
    nghttp2_mem* inner = static_cast<SmallBlocks*>(self)->inner_;
    inner->free(p, inner->mem_user_data);
}

void* SmallBlocks::on_calloc(std::size_t count, std::size_t n, void* self) {
    if (n != 0 && count <= SIZES.back() / n) {
        if (void* p = take(count * n)) return std::memset(p, 0, count * n);
    }
    nghttp2_mem* inner = static_cast<SmallBlocks*>(self)->inner_;
    return inner->calloc(count, n, inner->mem_user_data);
}

void* SmallBlocks::on_realloc(void* p, std::size_t n, void* self) {
    if (!p) return on_malloc(n, self);
    if (!is_slot(p)) {
        nghttp2_mem* inner = static_cast<SmallBlocks*>(self)->inner_;
        return inner->realloc(p, n, inner->mem_user_data);
    }
    const std::size_t had = slot_size(p);
    if (n <= had) return p;
    void* grown = on_malloc(n, self);
    if (!grown) return nullptr;
    std::memcpy(grown, p, had);
    on_free(p, self);
    return grown;
}

}  // namespace velmora::http
