#include "router.hpp"

#include <memory>

#include "assets/asset_handler.hpp"
#include "documents.hpp"
#include "download.hpp"
#include "page/home.hpp"

namespace velmora {

void RouteTable::add_literal(std::string path, Handler handler) { literals_.emplace(std::move(path), std::move(handler)); }

void RouteTable::add_prefix(std::string prefix, Handler handler) {
    prefixes_.emplace(std::move(prefix), std::move(handler));
}

const Handler* RouteTable::match(std::string_view path) const {
    // Heterogeneous lookup needs C++20 transparent hashing; the copy is small.
    std::string key(path);
    if (auto it = literals_.find(key); it != literals_.end()) return &it->second;
    // A folder route is "/" + name + "/" followed by at least one byte.
    if (path.size() < 2 || path[0] != '/') return nullptr;
    auto slash = path.find('/', 1);
    if (slash == std::string_view::npos || slash + 1 >= path.size()) return nullptr;
    key.resize(slash + 1);
    if (auto it = prefixes_.find(key); it != prefixes_.end()) return &it->second;
    return nullptr;
}

net::awaitable<http::Response> RouteTable::dispatch(const http::Request& request) const {
    const Handler* handler = match(request.path());
    if (!handler) co_return http::Response::empty(404);
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        auto r = http::Response::empty(405);
        r.headers.add("allow", "GET,HEAD");
        co_return r;
    }
    http::Response response = co_await (*handler)(request);
    // The body stays attached: the connection drops it, so that the layers
    // outside see the same body (and make the same decisions) as for GET.
    if (head && !response.headers.contains("content-length"))
        if (auto size = response.body.size()) response.headers.add("content-length", std::to_string(*size));
    co_return response;
}

http::Service build_router() {
    auto table = std::make_shared<RouteTable>();
    table->add_literal("/", home_page_handler);
    table->add_literal("/healthz", health_handler);
    table->add_literal("/download/velmora-quorix-srv", download_handler);
    for (const Document& doc : documents()) table->add_literal(std::string(doc.path), document_handler(doc));
    for (const char* folder : {"/img/", "/audio/", "/.well-known/", "/schemas/"})
        table->add_prefix(folder, asset_handler);
    return [table](const http::Request& request) { return table->dispatch(request); };
}

}  // namespace velmora
