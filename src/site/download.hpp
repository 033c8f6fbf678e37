// The executable self-download: the file named by VELMORA_BINARY_PATH, with
// its SHA-256 digest, version and licence in the headers.
#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace velmora {

inline constexpr std::string_view DEFAULT_BINARY_PATH = "/usr/local/bin/velmora-quorix-srv";
inline constexpr std::string_view BINARY_LICENSE = "AGPL-3.0-or-later";

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Reads the path from the environment on every request, opens the file and
// finds its digest on the blocking pool (hashing it only when this version
// of the file has not been hashed before), and answers 200 with the file
// streamed from that open descriptor, or 404 with an empty body.
net::awaitable<http::Response> download_handler(const http::Request&);

}  // namespace velmora
