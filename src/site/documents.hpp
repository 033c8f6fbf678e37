// The fixed site documents and the health probe. The documents are compiled
// in as plain text from the asset folder, so answering costs no lookup, no
// inflation and no file access.
#pragma once

#include <atomic>
#include <span>
#include <string_view>

#include "http/message.hpp"

namespace velmora {

struct Document {
    std::string_view path;          // the route, e.g. "/robots.txt"
    std::string_view content_type;  // chosen per route, not from the extension
    std::string_view body;
};

// The ten documents in route registration order.
std::span<const Document> documents();

// 200 with the document's bytes and exactly one `content-type`.
http::Service document_handler(const Document& doc);

// Makes the gzip and Brotli forms of every document not made yet, on this
// thread (a blocking-pool thread: it takes a while). Once `stop` is set it
// makes no further one; those are then made at first demand.
void make_compressed_forms_of_documents(const std::atomic<bool>& stop);

http::Response health_handler(const http::Request&);

}  // namespace velmora
