// Cost of the home page: one render pass per language, the whole handler
// (two passes, headers, response), and as a floor a plain copy of as many
// bytes into a reserved string.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstring>
#include <string>

#include "http/message.hpp"
#include "page/home.hpp"
#include "page/html.hpp"
#include "support/helpers.hpp"

namespace {

using namespace velmora;

void BM_render(benchmark::State& state, Language l) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string page = test_support::render_home_page(l, 123);
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["page_bytes"] = static_cast<double>(bytes);
}

// The same number of bytes as the English page, copied into a buffer
// reserved the same way: what a render pass would cost if it did nothing
// but move its output.
void BM_copy_reference(benchmark::State& state) {
    const std::string source = test_support::render_home_page(Language::en, 123);
    for (auto _ : state) {
        std::string out;
        out.reserve(192 * 1024);
        out.resize(source.size());
        std::memcpy(out.data(), source.data(), source.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// The writer's text path: 4 KiB of prose, with no special characters and
// with one every 40 bytes (entities expand it).
void BM_escape_html(benchmark::State& state, bool specials) {
    std::string text;
    while (text.size() < 4096)
        text += specials ? "Quorix & partners <since 2014> \"ledger\" " : "Quorix Systems builds ledgers for souks. ";
    std::string out;
    for (auto _ : state) {
        out.clear();
        escape_html(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_escape_html, plain, false);
BENCHMARK_CAPTURE(BM_escape_html, specials, true);

void BM_handler(benchmark::State& state, const char* target) {
    net::io_context io;
    http::Request request;
    request.method = "GET";
    request.target = target;
    for (auto _ : state) {
        net::co_spawn(io, home_page_handler(request),
                      [](std::exception_ptr, http::Response r) { benchmark::DoNotOptimize(r.body.bytes().data()); });
        io.run();
        io.restart();
    }
}

BENCHMARK_CAPTURE(BM_render, en, Language::en);
BENCHMARK_CAPTURE(BM_render, fr, Language::fr);
BENCHMARK_CAPTURE(BM_render, ar, Language::ar);
BENCHMARK(BM_copy_reference);
BENCHMARK_CAPTURE(BM_handler, en, "/");
BENCHMARK_CAPTURE(BM_handler, ar, "/?_=1712345678901&lang=ar");

}  // namespace
