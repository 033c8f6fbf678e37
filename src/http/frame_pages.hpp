// nghttp2 builds every outgoing frame in a buffer of 16 KiB that it makes
// with the session and keeps for the session's life, and between frames that
// buffer holds nothing. This allocator gives it whole pages of its own, so
// that a connection quiet for a while can hand those pages back to the
// system (a tenth of an idle connection's cost, and four pages once it has
// sent a large head); the next frame finds them again, zeroed, at the price
// of a page fault. Every other allocation of the session goes to malloc.
#pragma once

#include <nghttp2/nghttp2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace velmora::http {

inline std::size_t page_size() {
    static const std::size_t size = [] {
        const long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
    }();
    return size;
}

// A connection's read buffer: whole pages of its own, made at the first read
// and kept, so that a read may stay waiting on it; a quiet connection hands
// the pages back to the system (only the ones a read touched come back).
class ReadPages {
public:
    explicit ReadPages(std::size_t size) : size_((size + page_size() - 1) / page_size() * page_size()) {}
    ReadPages(const ReadPages&) = delete;
    ReadPages& operator=(const ReadPages&) = delete;
    ~ReadPages() { std::free(pages_); }

    // Null when there is no memory for it.
    char* get() {
        if (!pages_) pages_ = static_cast<char*>(std::aligned_alloc(page_size(), size_));
        return pages_;
    }
    std::size_t size() const { return size_; }

    // Only while no read may be writing into them.
    void release() {
        if (pages_) ::madvise(pages_, size_, MADV_DONTNEED);
    }

private:
    char* pages_ = nullptr;
    std::size_t size_;
};

class FramePages {
public:
    FramePages() = default;
    FramePages(const FramePages&) = delete;
    FramePages& operator=(const FramePages&) = delete;

    // For nghttp2_session_server_new3; this object must outlive the session.
    nghttp2_mem* allocator() { return &mem_; }

    // Set around the session's creation: the one large allocation made then
    // is the frame buffer.
    void expect_frame_buffer(bool expecting) { expecting_ = expecting; }

    // Gives the frame buffer's pages back. Only while no frame is being
    // built: between writes, with nothing left to send.
    void release() {
        if (pages_) ::madvise(pages_, size_, MADV_DONTNEED);
    }

private:
    static constexpr std::size_t LARGE = 8 * 1024;

    // Page-aligned and a whole number of pages long, so that releasing them
    // touches nothing of malloc's own.
    void* take_pages(std::size_t n) {
        const std::size_t page = page_size();
        const std::size_t size = (n + page - 1) / page * page;
        void* p = std::aligned_alloc(page, size);
        if (!p) return nullptr;
        pages_ = p;
        size_ = size;
        return p;
    }

    static void* on_malloc(std::size_t n, void* self) {
        auto* pages = static_cast<FramePages*>(self);
        if (pages->expecting_ && !pages->pages_ && n >= LARGE) return pages->take_pages(n);
        return std::malloc(n);
    }
    static void* on_calloc(std::size_t count, std::size_t n, void*) { return std::calloc(count, n); }
    static void on_free(void* p, void* self) {
        auto* pages = static_cast<FramePages*>(self);
        if (p && p == pages->pages_) pages->pages_ = nullptr;
        std::free(p);
    }
    static void* on_realloc(void* p, std::size_t n, void* self) {
        auto* pages = static_cast<FramePages*>(self);
        if (!p) return on_malloc(n, self);
        // nghttp2 does not grow its frame buffer today; if it ever does, the
        // buffer is malloc's from then on and nothing is given back.
        if (p == pages->pages_) pages->pages_ = nullptr;
        return std::realloc(p, n);
    }

    nghttp2_mem mem_{this, on_malloc, on_free, on_calloc, on_realloc};
    void* pages_ = nullptr;
    std::size_t size_ = 0;
    bool expecting_ = false;
};

}  // namespace velmora::http
