// Built with -fsanitize=thread: several threads ask for every row of the
// store at the same moment, in a fresh process where no row is inflated yet.
// Each row must inflate exactly once and every caller must see that one
// buffer; ThreadSanitizer reports any unguarded access on the way.
#include <cstdio>

#include "assets/asset_store.hpp"
#include "assets/asset_table.hpp"
#include "support/race.hpp"

using namespace velmora;

int main() {
    constexpr int THREADS = 4;
    int failures = 0;
    for (std::size_t i = 0; i < assets_detail::ASSET_ROW_COUNT; ++i) {
        const auto& row = assets_detail::ASSET_ROWS[i];
        const auto seen = test_support::race(THREADS, [&] { return AssetStore::get(row.name); });

        const unsigned inflations = assets_detail::ASSET_SLOTS[i].inflations.load();
        bool ok = inflations == 1;
        for (const auto& f : seen)
            ok = ok && f && f->bytes.size() == row.size && f->bytes.data() == seen[0]->bytes.data();
        if (!ok) {
            std::fprintf(stderr, "row %.*s: inflated %u times or callers disagree\n", static_cast<int>(row.name.size()),
                         row.name.data(), inflations);
            ++failures;
        }
    }
    std::printf("%zu rows, %d failures\n", assets_detail::ASSET_ROW_COUNT, failures);
    return failures == 0 ? 0 : 1;
}
