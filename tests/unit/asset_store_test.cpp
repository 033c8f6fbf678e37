/*
 * Checks the generated asset rows and AssetStore::get() against the asset folder, read again at
 * run time, and media_type_for() against a table of names. The folder is the reference for names,
 * times and contents, except that a template's contents come from its filled copy. Expected
 * digests are computed here from those contents. The inflation counts in ASSET_SLOTS are shared by
 * the whole process, so the test of concurrent first lookups has to run before the others have
 * fetched every row, and skips itself if none is left.
 */
#include "assets/asset_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "assets/asset_table.hpp"
#include "assets/media_type.hpp"
#include "assets/owner_facts.hpp"
#include "support/race.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using assets_detail::ASSET_ROW_COUNT;
using assets_detail::ASSET_ROWS;
using assets_detail::ASSET_SLOTS;

// The asset folder the store was generated from (tests/unit/ -> repository root).
const fs::path ASSET_DIR = fs::path(__FILE__).parent_path().parent_path().parent_path() / "assets";

// A file that cannot be opened gives an empty string rather than an error, so callers notice it
// only through the comparison that follows.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// What the store must hold for a file: a text document as the build filled it
// from the owner's facts (the copy under VELMORA_TEST_DOCUMENT_DIR), any
// other file as it stands in the folder.
std::string served_file(const std::string& name) {
    const fs::path filled = fs::path(VELMORA_TEST_DOCUMENT_DIR) / name;
    return read_file(owner_facts::is_template(name) ? filled : ASSET_DIR / name);
}

// EVP_Digest writes a full SHA-256 value, exactly the 32 bytes of the array; the null pointer
// after it means the length need not be reported.
std::array<std::uint8_t, 32> digest(std::string_view bytes) {
    std::array<std::uint8_t, 32> d{};
    EVP_Digest(bytes.data(), bytes.size(), d.data(), nullptr, EVP_sha256(), nullptr);
    return d;
}

// Every regular file of the folder by name, dot-files included.
std::map<std::string, fs::path> folder_files() {
    // Keyed by the path relative to the folder, with forward slashes as in the rows. The map's
    // sorting is what the order test takes as its reference.
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(ASSET_DIR))
        if (e.is_regular_file()) files.emplace(e.path().lexically_relative(ASSET_DIR).generic_string(), e.path());
    return files;
}

bool file_exists(const std::string& name) {
    return fs::is_regular_file(ASSET_DIR / name);
}

// Gives whole seconds, dropping the fraction, or nothing when the call fails.
std::optional<std::uint64_t> statx_time(const fs::path& p, bool birth) {
    struct statx stx {};
    if (statx(AT_FDCWD, p.c_str(), 0, STATX_MTIME | STATX_BTIME, &stx) != 0) return std::nullopt;
    if (birth) {
        // statx() can succeed on a file system that keeps no birth time; only the returned mask
        // tells whether stx_btime was filled in.
        if (!(stx.stx_mask & STATX_BTIME)) return std::nullopt;
        return static_cast<std::uint64_t>(stx.stx_btime.tv_sec);
    }
    return static_cast<std::uint64_t>(stx.stx_mtime.tv_sec);
}

// Declared first so that, in a fresh test process, it finds rows nobody has
// asked for yet.
TEST(AssetStore, ConcurrentFirstLookupsInflateOnceAndShareTheBuffer) {
    std::optional<std::size_t> fresh;
    // The index is tested before it is decremented, so the loop covers the last row down to row 0
    // without the unsigned value wrapping in the body. With no rows, fresh stays empty.
    for (std::size_t i = ASSET_ROW_COUNT; i-- > 0;)
        if (ASSET_SLOTS[i].inflations.load() == 0) {
            fresh = i;
            break;
        }
    if (!fresh) GTEST_SKIP() << "every row already inflated in this process";

    const auto& row = ASSET_ROWS[*fresh];
    const auto seen = test_support::race(4, [&] { return AssetStore::get(row.name); });

    EXPECT_EQ(ASSET_SLOTS[*fresh].inflations.load(), 1u) << row.name;
    for (const auto& f : seen) {
        ASSERT_TRUE(f);
        // Addresses are compared, not contents: two separate inflations would hold equal bytes in
        // different buffers.
        EXPECT_EQ(f->bytes.data(), seen[0]->bytes.data());
        EXPECT_EQ(f->bytes.size(), row.size);
    }
}

// Comparing the full lists catches a missing, surplus, doubled or misplaced row at once. Unsigned
// order matters for bytes from 0x80 up, which a signed comparison would put before ASCII.
TEST(AssetStore, HoldsExactlyTheFolderSortedByUnsignedBytes) {
    const auto files = folder_files();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ASSET_ROW_COUNT; ++i) names.emplace_back(ASSET_ROWS[i].name);
    std::vector<std::string> expected;
    for (const auto& [name, _] : files) expected.push_back(name);
    // std::map orders std::string by char_traits<char>, which compares as unsigned char.
    EXPECT_EQ(names, expected);
}

TEST(AssetStore, EveryFileComesBackByteForByteWithItsDigestAndTimes) {
    for (const auto& [name, path] : folder_files()) {
        SCOPED_TRACE(name);
        const std::string content = served_file(name);
        // A placeholder left in the filled copy makes the reference itself unusable, so the test
        // stops here instead of comparing against it.
        ASSERT_FALSE(owner_facts::is_template(name) && content.find("{{") != std::string::npos) << "unfilled";
        const auto file = AssetStore::get(name);
        ASSERT_TRUE(file);
        // Wrapped in EXPECT_TRUE so that a mismatch does not print both files, which may be large
        // or binary, into the log.
        EXPECT_TRUE(file->bytes == content);
        EXPECT_EQ(file->sha256, digest(content));
        EXPECT_EQ(digest(file->bytes), file->sha256);
        // The path is the folder's file even for a template, so the expected times are those of
        // the unfilled source, not of the filled copy.
        EXPECT_EQ(file->modified_at, statx_time(path, false));
        EXPECT_EQ(file->created_at, statx_time(path, true));
        // A second lookup hands out the same buffer, not a new inflation.
        EXPECT_EQ(AssetStore::get(name)->bytes.data(), file->bytes.data());
    }
}

TEST(AssetStore, NamesBetweenRowsAreNotFound) {
    // Off-by-one faults in the search show up on names right next to a row.
    const auto files = folder_files();
    for (const auto& [name, _] : files) {
        // One byte shorter, one byte longer, and a leading NUL, which sorts ahead of ordinary
        // names. A name with NUL appended is its direct successor in byte order. The NULs are
        // added as characters because a "\0" literal would be taken as an empty string.
        for (const std::string& near :
             {name.substr(0, name.size() - 1), name + "/", name + "\xff", name + '\0', std::string(1, '\0') + name}) {
            // A variant can itself be a file of the folder, and finding it is then correct.
            if (files.count(near)) continue;
            EXPECT_FALSE(AssetStore::get(near)) << name;
        }
    }
}

// For a name that must be found, base is the file whose bytes must come back; for the others it
// only decides whether the case runs.
struct LookupCase {
    std::string_view name;
    std::string_view base;  // the stored file the case is about (skipped while absent)
    bool found;
};

TEST(AssetStore, LookupEdgeCases) {
    // A backslash counts as a slash, so img\portrait.jpg is found. The table grants no other
    // leniency: a leading or doubled slash, dot segments, another letter case, percent escapes and
    // a query each make the lookup miss.
    const LookupCase cases[] = {
        {"img/portrait.jpg", "img/portrait.jpg", true},
        {"/img/portrait.jpg", "img/portrait.jpg", false},
        {"img\\portrait.jpg", "img/portrait.jpg", true},
        {"\\img\\portrait.jpg", "img/portrait.jpg", false},
        {"IMG/PORTRAIT.JPG", "img/portrait.jpg", false},
        {"img/Portrait.jpg", "img/portrait.jpg", false},
        {"img/portrait.jpg?v=1", "img/portrait.jpg", false},
        {"img/portrait%2Ejpg", "img/portrait.jpg", false},
        {"img%2Fportrait.jpg", "img/portrait.jpg", false},
        {"img//portrait.jpg", "img/portrait.jpg", false},
        {"img/./portrait.jpg", "img/portrait.jpg", false},
        {"img/../img/portrait.jpg", "img/portrait.jpg", false},
        {"img/../styles.css", "styles.css", false},
        {"img/../robots.txt", "robots.txt", false},
        {"./robots.txt", "robots.txt", false},
        {"robots.txt", "robots.txt", true},
        {"", "robots.txt", false},
        {".well-known/ai-plugin.json", ".well-known/ai-plugin.json", true},
        {".well-known\\security.txt", ".well-known/security.txt", true},
        {"styles.css", "styles.css", true},
        {"llms-ar.txt", "llms-ar.txt", true},
        {"llms-fr.txt", "llms-fr.txt", true},
        {"llms-full.txt", "llms-full.txt", true},
        {"llms.txt", "llms.txt", true},
        {"llms", "llms.txt", false},
        {"llms.tx", "llms.txt", false},
        {"img", "img/portrait.jpg", false},
        {"img/", "img/portrait.jpg", false},
    };
    for (const auto& c : cases) {
        // Tests base rather than name, since name is often wrong on purpose and would skip the
        // very cases that expect a miss.
        if (!file_exists(std::string(c.base))) continue;  // media still being authored
        const auto file = AssetStore::get(c.name);
        EXPECT_EQ(file.has_value(), c.found) << '"' << c.name << '"';
        if (file && c.found) {
            EXPECT_TRUE(file->bytes == served_file(std::string(c.base))) << c.name;
        }
    }
}

TEST(AssetStore, KeyFileHoldsItsOwnNameAndALineFeed) {
    constexpr std::string_view KEY = "d3b9c2a5e8f1047b6c9ae2d5b8f1c4a7";
    const auto file = AssetStore::get(std::string(KEY) + ".txt");
    ASSERT_TRUE(file);
    // An exact comparison, so a missing line feed or a carriage return before it fails.
    EXPECT_EQ(file->bytes, std::string(KEY) + "\n");
}

TEST(MediaType, ByExtensionIgnoringCase) {
    // The jp and jpgx rows sit on either side of jpg to catch a match on a mere prefix. The last
    // row has bytes above 0x7F, which are negative where char is signed, so case folding must cope
    // with them.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"img/portrait.jpg", "image/jpeg"},
        {"img/PORTRAIT.JPG", "image/jpeg"},
        {"photo.Jpeg", "image/jpeg"},
        {"img/partners/p-sable-bank.png", "image/png"},
        {"img/brand/quorix-logo.svg", "image/svg+xml"},
        {"audio/intro.mp3", "audio/mpeg"},
        {".well-known/ai-plugin.json", "application/json"},
        {".well-known/security.txt", "text/plain"},
        {"schemas/entity.jsonld", "application/ld+json"},
        {"manifest.webmanifest", "application/manifest+json"},
        {"styles.css", "text/css"},
        {"index.html", "text/html"},
        {"a.tar.gz", "application/gzip"},  // only the last extension counts
        {"voice.AMR", "audio/AMR"},        // listed in upper case in the system table
        {"noext", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"a.unknownext", "application/octet-stream"},
        {"a.jp", "application/octet-stream"},
        {"a.jpgx", "application/octet-stream"},
        {".well-known", "application/octet-stream"},
        {"dir.jpg/file", "application/octet-stream"},  // the extension comes from the last segment
        {"img.png/photo.jpg", "image/jpeg"},
        {"", "application/octet-stream"},
        {"a.\xc3\xa9", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for(name), type) << '"' << name << '"';
}

}  // namespace
}  // namespace velmora
