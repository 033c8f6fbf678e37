// The content codings an answer may be sent in: what a client's
// `accept-encoding` chooses and what `content-encoding` names.
#pragma once

#include <string_view>

namespace velmora::http {

enum class Encoding { identity, gzip, br };

// The coding's token in `content-encoding`: "identity", "gzip", "br".
constexpr std::string_view encoding_name(Encoding e) {
    switch (e) {
    case Encoding::identity: return "identity";
    case Encoding::gzip: return "gzip";
    case Encoding::br: return "br";
    }
    return "identity";
}

}  // namespace velmora::http
