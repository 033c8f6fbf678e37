// Cost of compressing one answer, from encoder creation to the last byte.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "compression/compression.hpp"
#include "embedded_text.hpp"
#include "page/home.hpp"
#include "support/helpers.hpp"

namespace {

using namespace velmora;

void compress_whole(benchmark::State& state, Encoding e, std::string_view doc) {
    // Allocated before timing starts and overwritten by every read, so the loop measures
    // compression without the cost of growing or keeping an output.
    std::vector<char> out(16384);
    for (auto _ : state) {
        // A stream is used up once drained, so each iteration needs a new one, and its set-up is
        // part of the measured time.
        auto s = compress_stream(http::Body(http::BorrowedBody{doc}), e);
        for (;;) {
            auto c = s->read(out.data(), out.size());
            benchmark::DoNotOptimize(out.data());
            if (c.status != http::BodyStream::Status::more) break;
        }
    }
    // Counts input bytes, not compressed ones, so the two encodings' rates compare directly: 1000
    // iterations over a 4096-byte document report 4,096,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_robots_br(benchmark::State& s) {
    compress_whole(s, Encoding::br, embedded::robots_txt());
}
void BM_robots_gzip(benchmark::State& s) {
    compress_whole(s, Encoding::gzip, embedded::robots_txt());
}
void BM_llms_full_br(benchmark::State& s) {
    compress_whole(s, Encoding::br, embedded::llms_full_txt());
}
void BM_llms_full_gzip(benchmark::State& s) {
    compress_whole(s, Encoding::gzip, embedded::llms_full_txt());
}
// The home page as it is sent most often: rendered once here, compressed per iteration.
const std::string& english_page() {
    // Rendered on the first call, while the argument is evaluated and before the timed loop; later
    // calls reuse it, and the view taken of it stays valid.
    static const std::string page = test_support::render_home_page(Language::en, 123);
    return page;
}
void BM_page_br(benchmark::State& s) {
    compress_whole(s, Encoding::br, english_page());
}
void BM_page_gzip(benchmark::State& s) {
    compress_whole(s, Encoding::gzip, english_page());
}
BENCHMARK(BM_page_br);
BENCHMARK(BM_page_gzip);
BENCHMARK(BM_robots_br);
BENCHMARK(BM_robots_gzip);
BENCHMARK(BM_llms_full_br);
BENCHMARK(BM_llms_full_gzip);

}  // namespace
