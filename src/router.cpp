#include "router.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "assets/asset_handler.hpp"
#include "core/blocking_pool.hpp"
#include "core/log.hpp"
#include "page/home.hpp"
#include "site/documents.hpp"
#include "site/download.hpp"

namespace velmora {

void RouteTable::add_literal(std::string path, Handler handler) {
    literals_.emplace(std::move(path), std::move(handler));
}

void RouteTable::add_prefix(std::string prefix, Handler handler) {
    prefixes_.emplace(std::move(prefix), std::move(handler));
}

const Handler* RouteTable::match(std::string_view path) const {
    if (auto it = literals_.find(path); it != literals_.end()) return &it->second;
    // A folder route is "/" + name + "/" followed by at least one byte.
    if (path.size() < 2 || path[0] != '/') return nullptr;
    auto slash = path.find('/', 1);
    if (slash == std::string_view::npos || slash + 1 >= path.size()) return nullptr;
    if (auto it = prefixes_.find(path.substr(0, slash + 1)); it != prefixes_.end()) return &it->second;
    return nullptr;
}

net::awaitable<http::Response> RouteTable::dispatch(const http::Request& request) const {
    const Handler* handler = match(request.path());
    if (!handler) co_return http::Response::empty(404);
    if (request.method != "GET" && request.method != "HEAD") {
        auto r = http::Response::empty(405);
        r.headers.add("allow", "GET,HEAD");
        co_return r;
    }
    co_return co_await (*handler)(request);
}

namespace {

// Set as the process exits. The pool's destructor waits for its tasks, so
// without it an exit soon after start-up would wait for every form to be
// made, not for one at most.
std::atomic<bool> exiting{false};

// The documents and text assets never change, so each coding of them is made
// once, and made now, in the background, rather than at first demand: until a
// form is ready its answers are compressed as they stream, each holding an
// encoder, and on a cold instance under load those could spend the encoder
// budget and go out uncompressed. One pool thread does it all, so start-up
// and the workers are not held up.
void prepare_compressed_forms() {
    BlockingPool& pool = blocking_pool();
    // Registered after the pool was built, so run before it is destroyed.
    std::atexit([] { exiting.store(true, std::memory_order_relaxed); });
    pool.post([] {
        const auto start = std::chrono::steady_clock::now();
        make_compressed_forms_of_documents(exiting);
        make_compressed_forms_of_assets(exiting);
        if (exiting.load(std::memory_order_relaxed)) return;
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        log::event(log::Level::debug, "compression", "the compressed forms of the constant bodies are ready",
                   {{"ms", fmt::format("{:.1f}", took.count())}});
    });
}

}  // namespace

http::Service build_router() {
    auto table = std::make_shared<RouteTable>();
    table->add_literal("/", home_page_handler);
    table->add_literal("/healthz", health_handler);
    table->add_literal("/download/velmora-quorix-srv", download_handler);
    for (const Document& doc : documents()) table->add_literal(std::string(doc.path), document_handler(doc));
    for (std::string_view folder : ASSET_FOLDERS) table->add_prefix(std::string(folder), asset_handler);
    prepare_compressed_forms();
    return [table](const http::Request& request) { return table->dispatch(request); };
}

}  // namespace velmora
