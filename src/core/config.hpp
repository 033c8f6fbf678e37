// Configuration from the environment: read once at start-up (the download
// path excepted, which its handler reads per request).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/net.hpp"

namespace velmora::config {

inline constexpr std::string_view DEFAULT_LISTEN_ADDR = "127.0.0.1:3088";

// The variable's value, or nullopt when it is unset or not valid UTF-8.
// A present but empty value is returned as an empty string.
std::optional<std::string> env_var(const char* name);

bool is_valid_utf8(std::string_view s);

// A number of seconds: decimal digits with an optional fraction of up to
// three digits ("20", "0.25"), at most a week. Nothing else is accepted.
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);

// Numeric socket addresses only: "a.b.c.d:port" or "[v6(%scope)]:port".
std::optional<net::ip::tcp::endpoint> parse_listen_address(std::string_view text);

// "127.0.0.1:3088" or "[::1]:8080" ("[fe80::1%2]:80" with a scope id).
std::string format_listen_address(const net::ip::tcp::endpoint& ep);

}  // namespace velmora::config
