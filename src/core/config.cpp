/*
 * Reads settings from the environment and turns their text into checked values; text that does not
 * fit gives nullopt. parse_decimal() does the digit work for ports, IPv4 parts, scope ids and
 * seconds, so signs, spaces and empty numbers are refused alike. parse_listen_address() splits
 * host from port and hands the host to the IPv6 or IPv4 parser, and format_listen_address() writes
 * an endpoint back in the same form.
 */
#include "core/config.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace velmora::config {
namespace {

// Decimal digits only; rejects empty text and values above `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so v is at most a 32-bit value before the next multiplication
        // and cannot overflow its 64 bits, however long the text is.
        if (v > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Takes exactly four parts. The last one is all the remaining text, so "1.2.3.4.5" ends with the
// part "4.5", which parse_decimal() refuses for its dot.
std::optional<net::ip::address_v4> parse_v4(std::string_view s) {
    std::array<unsigned char, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto dot = s.find('.');
        std::string_view part = i < 3 ? s.substr(0, dot) : s;
        if (i < 3 && dot == std::string_view::npos) return std::nullopt;
        // "010" is ambiguous (octal to some parsers), so it is refused.
        if (part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        auto v = parse_decimal(part, 255);
        if (!v) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(*v);
        if (i < 3) s.remove_prefix(dot + 1);
    }
    return net::ip::address_v4(bytes);
}

std::optional<net::ip::address_v6> parse_v6(std::string_view s) {
    std::uint32_t scope = 0;
    if (auto pct = s.find('%'); pct != std::string_view::npos) {
        // The scope must be a number: "fe80::1%2" gives scope 2, while an interface name after the
        // percent sign is refused.
        auto v = parse_decimal(s.substr(pct + 1), 0xffffffffu);
        if (!v) return std::nullopt;
        scope = *v;
        s = s.substr(0, pct);
    }
    if (s.empty() || s.size() > INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton() needs a terminated string and a view has no terminator, so the text is copied;
    // the extra byte holds the terminator at the longest accepted size.
    char text[INET6_ADDRSTRLEN + 1];
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = '\0';
    net::ip::address_v6::bytes_type bytes{};
    if (inet_pton(AF_INET6, text, bytes.data()) != 1) return std::nullopt;
    return net::ip::address_v6(bytes, scope);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else return false;
        // A sequence cut off by the end of the text is refused here, before its continuation bytes
        // are read.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
    constexpr std::uint32_t WEEK = 7 * 24 * 3600;
    const auto dot = text.find('.');
    const auto whole = parse_decimal(text.substr(0, dot), WEEK);
    if (!whole) return std::nullopt;
    std::uint32_t millis = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3 || !parse_decimal(fraction, 999)) return std::nullopt;
        // Missing digits count as zeros, so the fraction is always in thousandths: "25" goes 2,
        // 25, 250 milliseconds.
        for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    const auto total = std::chrono::seconds(*whole) + std::chrono::milliseconds(millis);
    // The whole part may itself be exactly a week, so a fraction on top of it, as in "604800.5",
    // is caught only here.
    if (total > std::chrono::seconds(WEEK)) return std::nullopt;
    return total;
}

std::optional<net::ip::tcp::endpoint> parse_listen_address(std::string_view text) {
    // The last colon separates the port, because an IPv6 host has colons of its own. Without
    // brackets such a host goes to parse_v4() and is refused.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_decimal(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = parse_v6(host.substr(1, host.size() - 2));
        if (!v6) return std::nullopt;
        return net::ip::tcp::endpoint(*v6, static_cast<unsigned short>(*port));
    }
    auto v4 = parse_v4(host);
    if (!v4) return std::nullopt;
    return net::ip::tcp::endpoint(*v4, static_cast<unsigned short>(*port));
}

std::string format_listen_address(const net::ip::tcp::endpoint& ep) {
    const auto addr = ep.address();
    if (addr.is_v4()) return fmt::format("{}:{}", addr.to_v4().to_string(), ep.port());
    const auto v6 = addr.to_v6();
    auto bytes = v6.to_bytes();
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    if (v6.scope_id() != 0) return fmt::format("[{}%{}]:{}", text, v6.scope_id(), ep.port());
    return fmt::format("[{}]:{}", text, ep.port());
}

}  // namespace velmora::config
