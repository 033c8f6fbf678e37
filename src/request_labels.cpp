#include "request_labels.hpp"

#include "assets/asset_handler.hpp"
#include "site/documents.hpp"

namespace velmora {

// Called for every request, so the second byte picks the few routes worth
// comparing: a request costs a comparison or two, not a lookup.
metrics::RouteGroup route_group(std::string_view path) {
    using metrics::RouteGroup;
    if (path.size() < 2) return path == "/" ? RouteGroup::home : RouteGroup::unmatched;
    const auto under = [&](std::string_view folder) { return path.size() > folder.size() && path.starts_with(folder); };
    switch (path[1]) {
    case 'h':
        if (path == "/healthz") return RouteGroup::health;
        break;
    case 'd':
        if (path == "/download/velmora-quorix-srv") return RouteGroup::download;
        break;
    case 'i':
    case 'a':
    case '.':
    case 's':
        for (std::string_view folder : ASSET_FOLDERS)
            if (folder[1] == path[1] && under(folder)) return RouteGroup::asset;
        break;
    default: break;
    }
    for (const Document& doc : documents())
        if (path == doc.path) return RouteGroup::document;
    return RouteGroup::unmatched;
}

}  // namespace velmora
