// The names of the header fields the parser knows, in lower case, as
// constants: most fields of most requests have one of them, and naming a
// field by its constant costs neither a copy nor a pass to lower it. Both
// transports name a request's fields here.
#pragma once

#include <string_view>

#include <boost/beast/http/field.hpp>

#include "http/message.hpp"

namespace velmora::http {

// The lower-case name of a field the parser knows.
std::string_view known_header_name(boost::beast::http::field field);

// A request's field name, already in lower case: the constant when it is
// known, its own copy otherwise.
HeaderText request_header_name(std::string_view lower_name);
// The constant for a field the parser knows; empty for any other.
std::string_view known_request_header_name(std::string_view lower_name);

}  // namespace velmora::http
