/*
 * Turns header names into views of one lower-case table, indexed by Beast's field number and built
 * once, on the first lookup.
 */
#include "http/header_names.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <boost/beast/http/field.hpp>

namespace velmora::http {

namespace bhttp = boost::beast::http;

std::string_view known_header_name(bhttp::field field) {
    static const std::vector<std::string> names = [] {
        // Slot 0, `unknown`, stays an empty string; xref must be the highest field number, as the
        // lookup below checks no bounds.
        std::vector<std::string> all(static_cast<std::size_t>(bhttp::field::xref) + 1);
        for (std::size_t i = 1; i < all.size(); ++i) {
            all[i] = std::string(bhttp::to_string(static_cast<bhttp::field>(i)));
            to_lower_ascii(all[i]);
        }
        return all;
    }();
    return names[static_cast<std::size_t>(field)];
}

HeaderText request_header_name(std::string_view lower_name) {
    const bhttp::field field = bhttp::string_to_field(lower_name);
    // An unlisted name has no slot to point at, so the copy keeps it independent of the caller's
    // buffer.
    if (field == bhttp::field::unknown) return HeaderText::owned(std::string(lower_name));
    return HeaderText(known_header_name(field));
}

std::string_view known_request_header_name(std::string_view lower_name) {
    const bhttp::field field = bhttp::string_to_field(lower_name);
    return field == bhttp::field::unknown ? std::string_view() : known_header_name(field);
}

}  // namespace velmora::http
