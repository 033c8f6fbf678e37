#include "request_labels.hpp"

#include "assets/asset_handler.hpp"
#include "site/documents.hpp"

namespace velmora {

// Compares lengths before bytes: most paths differ in length from most
// routes, so a request costs a few comparisons, not a lookup.
metrics::RouteGroup route_group(std::string_view path) {
    using metrics::RouteGroup;
    if (path == "/") return RouteGroup::home;
    if (path == "/healthz") return RouteGroup::health;
    if (path == "/download/velmora-quorix-srv") return RouteGroup::download;
    for (std::string_view folder : ASSET_FOLDERS)
        if (path.size() > folder.size() && path.starts_with(folder)) return RouteGroup::asset;
    for (const Document& doc : documents())
        if (path == doc.path) return RouteGroup::document;
    return RouteGroup::unmatched;
}

}  // namespace velmora
