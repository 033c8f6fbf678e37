#include "router.hpp"

#include <memory>

#include "assets/asset_handler.hpp"
#include "page/home.hpp"
#include "site/documents.hpp"
#include "site/download.hpp"

namespace velmora {

void RouteTable::add_literal(std::string path, Handler handler) {
    // A path added twice keeps its first handler, since emplace leaves an existing entry alone.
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
    // For "/img/a.png" the second slash is at 4, so the key is "/img/"; a prefix of two segments
    // would never be found.
    if (auto it = prefixes_.find(path.substr(0, slash + 1)); it != prefixes_.end()) return &it->second;
    return nullptr;
}

// The router's own answers are known at once; a request that finds its
// route gets the handler's answer as it is, with nothing of the router's
// around it.
http::Answer RouteTable::dispatch(const http::Request& request) const {
    const Handler* handler = match(request.path());
    if (!handler) return http::Response::empty(404);
    if (request.method != "GET" && request.method != "HEAD") {
        auto r = http::Response::empty(405);
        r.headers.add("allow", "GET,HEAD");
        return r;
    }
    return (*handler)(request);
}

http::Service build_router() {
    auto table = std::make_shared<RouteTable>();
    table->add_literal("/", home_page_handler);
    table->add_literal("/healthz", health_handler);
    table->add_literal("/download/velmora-quorix-srv", download_handler);
    for (const Document& doc : documents()) table->add_literal(std::string(doc.path), document_handler(doc));
    for (std::string_view folder : ASSET_FOLDERS) table->add_prefix(std::string(folder), asset_handler);
    // The closure keeps the table alive: document handlers are coroutine lambdas whose captures
    // stay in the stored handler while they run.
    return [table](const http::Request& request) { return table->dispatch(request); };
}

}  // namespace velmora
