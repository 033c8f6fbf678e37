#include "site/documents.hpp"

#include <array>
#include <memory>
#include <vector>

#include "compression/compressed_once.hpp"
#include "embedded_text.hpp"

namespace velmora {
namespace {

constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
constexpr std::string_view XML = "application/xml; charset=utf-8";

const std::array<Document, 10>& table() {
    static const std::array<Document, 10> docs{{
        {"/robots.txt", TEXT_PLAIN, embedded::robots_txt()},
        {"/sitemap.xml", XML, embedded::sitemap_xml()},
        {"/sitemap-images.xml", XML, embedded::sitemap_images_xml()},
        {"/sitemap-videos.xml", XML, embedded::sitemap_videos_xml()},
        {"/llms.txt", TEXT_PLAIN, embedded::llms_txt()},
        {"/llms-full.txt", TEXT_PLAIN, embedded::llms_full_txt()},
        {"/llms-fr.txt", TEXT_PLAIN, embedded::llms_fr_txt()},
        {"/llms-ar.txt", TEXT_PLAIN, embedded::llms_ar_txt()},
        {"/favicon.svg", "image/svg+xml", embedded::favicon_svg()},
        {"/manifest.webmanifest", "application/manifest+json", embedded::manifest_webmanifest()},
    }};
    return docs;
}

// The compressed forms of each document, in table order. Built on first use
// and never destroyed: the answers borrow their bytes, and the pool thread
// that makes them from start-up may still be at work while the process exits.
const std::vector<std::shared_ptr<compression::CompressedOnce>>& forms_table() {
    static const auto* const forms = [] {
        auto* v = new std::vector<std::shared_ptr<compression::CompressedOnce>>;
        for (const Document& doc : table()) v->push_back(compression::CompressedOnce::create(doc.body));
        return v;
    }();
    return *forms;
}

}  // namespace

std::span<const Document> documents() {
    return table();
}

http::Service document_handler(const Document& doc) {
    // The document lives as long as the program, its media type with it;
    // each coding is compressed once.
    std::shared_ptr<compression::CompressedOnce> forms;
    for (std::size_t i = 0; i < table().size(); ++i)
        if (table()[i].body.data() == doc.body.data()) forms = forms_table()[i];
    if (!forms) forms = compression::CompressedOnce::create(doc.body);  // a document from elsewhere
    return [body = doc.body, type = doc.content_type, forms](const http::Request&) -> http::Response {
        http::Response r;
        r.headers.add("content-type", http::HeaderText(type));
        r.body = http::BorrowedBody{body};
        compression::answer_from(*forms, r);
        return r;
    };
}

void make_compressed_forms_of_documents(const std::atomic<bool>& stop) {
    for (const auto& forms : forms_table()) {
        if (stop.load(std::memory_order_relaxed)) return;
        forms->make_all();
    }
}

http::Response health_handler(const http::Request&) {
    http::Response r;
    r.headers.add("content-type", http::HeaderText(TEXT_PLAIN));
    r.body = http::BorrowedBody{"ok"};
    return r;
}

}  // namespace velmora
