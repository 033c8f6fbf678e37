#include "site/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <openssl/evp.h>

#include "core/blocking_pool.hpp"
#include "core/config.hpp"
#include "core/version.hpp"
#include "metrics/counters.hpp"

namespace velmora {
namespace {

// Pieces in which a file is read to be hashed.
constexpr std::size_t HASH_PIECE = 256 * 1024;
// Bytes of an answer between two checks that its file is still the version
// that was hashed.
constexpr std::size_t CHECK_EVERY = 256 * 1024;
// Tries at hashing a file that keeps changing while it is hashed, before
// the download is refused as if the file could not be read.
constexpr int HASH_ATTEMPTS = 3;
// Digests remembered: the offered file and the few it was recently replaced
// by or with. Each entry is a few dozen bytes; no entry holds the file open.
constexpr std::size_t DIGEST_CACHE_ENTRIES = 8;

std::string hex_of(const unsigned char* digest, unsigned len) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(2 * len, '0');
    for (unsigned i = 0; i < len; ++i) {
        out[2 * i] = HEX[digest[i] >> 4];
        out[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
    return out;
}

// An open descriptor, closed with its last owner.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What tells one version of a file from another without reading it: a file
// replaced by rename is another inode, and one rewritten in place has another
// size or modification or change time, even when its size comes out the same.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit Identity(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim) {}

    bool operator==(const Identity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The identity of the file behind `fd` now; nullopt when it cannot be had.
std::optional<Identity> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Identity(st);
}

// Whether the file behind `fd` still holds the version `id` was taken of.
// Any change counts, the change time alone included: that is a change of
// mode or links, or a rewrite whose modification time was set back (cp -p,
// rsync --inplace). One exception: a file that has lost its last name
// (replaced by rename, or deleted) had its change time moved by that alone,
// and is written by nobody who opens files by name; `id` then takes the new
// change time, so that a later change is still seen.
bool still_the_version(int fd, Identity& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const Identity now(st);
    if (now == id) return true;
    Identity same_but_changed = id;
    same_but_changed.changed = now.changed;
    if (st.st_nlink != 0 || !(now == same_but_changed)) return false;
    id = now;
    return true;
}

// Reads exactly `n` bytes at `offset`. Fails on an I/O error and when the
// file ends first (it was truncated since it was opened).
bool pread_exact(int fd, char* out, std::size_t n, off_t offset, std::string& why) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            why = std::string("the offered file cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            why = "the offered file shrank while it was sent";
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// The SHA-256 of the first `size` bytes of the file, in lower-case
// hexadecimal; empty when they cannot all be read.
std::string hash_file(int fd, std::size_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    auto piece = std::make_unique_for_overwrite<char[]>(HASH_PIECE);
    std::string why;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(HASH_PIECE, size - done);
        if (!pread_exact(fd, piece.get(), n, static_cast<off_t>(done), why)) return {};
        if (EVP_DigestUpdate(ctx.get(), piece.get(), n) != 1) return {};
        done += n;
    }
    // One byte past the stated size, which is not sent: a file that has grown
    // since is fine, but a read error here is a file that cannot be read.
    // Files of pseudo file systems state size 0 and only fail when read.
    for (;;) {
        if (::pread(fd, piece.get(), 1, static_cast<off_t>(size)) >= 0) break;
        if (errno != EINTR) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 32) return {};
    return hex_of(digest, len);
}

// Digests by file identity, so that a file is hashed once however often it
// is downloaded. A download in progress also lends its open descriptor to
// the next download of the same identity, so that many concurrent downloads
// of one file hold one descriptor.
class DigestCache {
public:
    struct Found {
        std::shared_future<std::string> digest;
        std::shared_ptr<const OpenFile> file;                 // the one to read, same identity as the caller's
        std::optional<std::promise<std::string>> to_compute;  // set when the caller must hash
    };

    Found find(const Identity& id, std::shared_ptr<const OpenFile> file) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        if (it != entries_.end()) {
            entries_.splice(entries_.begin(), entries_, it);  // most recently used first
            if (auto open = it->file.lock()) file = std::move(open);
            else it->file = file;
            return {it->digest, std::move(file), std::nullopt};
        }
        std::promise<std::string> promise;
        entries_.push_front(Entry{id, promise.get_future().share(), file});
        if (entries_.size() > DIGEST_CACHE_ENTRIES) entries_.pop_back();
        return {entries_.front().digest, std::move(file), std::move(promise)};
    }

    // Drops a failed digest, so that the next request tries again.
    void forget(const Identity& id) {
        std::lock_guard lock(mutex_);
        entries_.remove_if([&](const Entry& e) { return e.id == id; });
    }

private:
    struct Entry {
        Identity id;
        std::shared_future<std::string> digest;  // empty text: the file could not be read
        std::weak_ptr<const OpenFile> file;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

// Built before main and so destroyed after the blocking pool, whose threads
// use it.
DigestCache digest_cache_instance;

DigestCache& digest_cache() {
    return digest_cache_instance;
}

struct Offered {
    std::shared_ptr<const OpenFile> file;
    Identity id;  // of the version the digest describes
    std::string digest;
};

// Opens the file and finds its digest; nullopt when it is not a regular file
// that can be read. Blocks: runs on the blocking pool.
std::optional<Offered> open_offered(const std::string& path) {
    // Non-blocking, so that a FIFO named by mistake does not hold a pool
    // thread until a writer comes; it is no regular file and is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    auto file = std::make_shared<const OpenFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // A file written to while it is hashed gives a digest of neither
    // version: it is hashed again as it is now, a few times at most.
    for (int attempt = 0; attempt < HASH_ATTEMPTS; ++attempt) {
        const std::optional<Identity> id = identity_of(fd);
        if (!id || id->size < 0) return std::nullopt;
        const auto size = static_cast<std::size_t>(id->size);
        auto found = digest_cache().find(*id, file);
        std::string digest;
        if (found.to_compute) {
            try {
                digest = hash_file(found.file->fd(), size);
            } catch (...) {
                digest.clear();  // out of memory for the read buffer: as unreadable
            }
            Identity after = *id;
            if (!still_the_version(fd, after)) digest.clear();  // changed meanwhile: describes no version
            found.to_compute->set_value(digest);
            if (digest.empty()) digest_cache().forget(*id);
        } else {
            // Another download of this identity is hashing it: wait for it.
            digest = found.digest.get();
        }
        if (!digest.empty()) return Offered{std::move(found.file), *id, std::move(digest)};
        if (Identity now = *id; still_the_version(fd, now)) return std::nullopt;  // unreadable as it stands
    }
    return std::nullopt;
}

// The body, read piece by piece from the descriptor the digest describes,
// each piece only when the transport has room for it. The file must stay the
// version that was hashed: its identity is checked again as the answer goes
// (after every CHECK_EVERY bytes, and after reading the last piece, before
// it is handed over), and a file changed in place (rewritten, grown,
// truncated) fails the body. The client then sees an aborted answer (closed
// short, or its stream reset), never a whole one whose digest describes other
// bytes. A file replaced by rename is another inode and does not disturb the
// answers that still read the old one (see still_the_version).
class FileStream final : public http::BodyStream {
public:
    FileStream(std::shared_ptr<const OpenFile> file, const Identity& id)
        : file_(std::move(file)), id_(id), size_(static_cast<std::size_t>(id.size)) {}

    // The transport asks for at most a frame or a chunk (16 KiB) at a time,
    // which the page cache serves without stalling the worker.
    Chunk read(char* out, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, size_ - offset_);
        if (n > 0 && !pread_exact(file_->fd(), out, n, static_cast<off_t>(offset_), error_)) return {0, Status::error};
        const std::size_t next = offset_ + n;
        // The check that matters is the one before the last piece leaves: no
        // answer ends whole after a change. The others only stop a doomed
        // answer early, so they come once per CHECK_EVERY bytes; one fstat
        // per 16 KiB frame cost a quarter more CPU per download.
        if ((next == size_ || next / CHECK_EVERY != offset_ / CHECK_EVERY) && !still_the_version(file_->fd(), id_)) {
            error_ = "the offered file changed while it was sent";
            metrics::download_cut_short();
            return {0, Status::error};
        }
        offset_ = next;
        return {n, offset_ == size_ ? Status::end : Status::more};
    }

    std::string error_message() const override { return error_; }
    std::optional<std::size_t> length() const override { return size_; }

private:
    std::shared_ptr<const OpenFile> file_;
    Identity id_;
    std::size_t size_;
    std::size_t offset_ = 0;
    std::string error_;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) return {};
    return hex_of(digest, len);
}

net::awaitable<http::Response> download_handler(const http::Request&) {
    // Read per request, so the offered file can be changed without a restart.
    // Set but empty is used as it is (and fails to open).
    const std::string path = config::env_var("VELMORA_BINARY_PATH").value_or(std::string(DEFAULT_BINARY_PATH));

    // nullopt outside: the task threw; nullopt inside: the file was unreadable.
    // Named, not a temporary inside co_await: see BlockingPool::run.
    auto task = [path] { return open_offered(path); };
    std::optional<std::optional<Offered>> offered = co_await blocking_pool().run(std::move(task));
    if (!offered || !*offered) co_return http::Response::empty(404);

    http::Response r;
    r.headers.reserve(5);
    r.headers.add("content-type", "application/octet-stream");
    r.headers.add("content-disposition",
                  http::HeaderText::owned("attachment; filename=\"" + std::string(PROGRAM_NAME) + "\""));
    r.headers.add("x-binary-sha256", http::HeaderText::owned(std::move((*offered)->digest)));
    r.headers.add("x-binary-version", http::HeaderText(SERVER_VERSION));
    r.headers.add("x-binary-license", http::HeaderText(BINARY_LICENSE));
    r.body = http::Body(std::make_unique<FileStream>(std::move((*offered)->file), (*offered)->id));
    co_return r;
}

}  // namespace velmora
