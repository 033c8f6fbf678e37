#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "http/header_names.hpp"
#include "http/message.hpp"

namespace velmora::http {
namespace {

static constexpr std::string_view TABLE_ENTRY = "public, max-age=300";

// A constant keeps pointing at its bytes through every copy and move an
// answer's headers make on their way out; owned bytes go with the text.
TEST(HeaderText, ConstantsAreViewsAndOwnedTextIsItsOwn) {
    static constexpr char literal[] = "text/html; charset=utf-8";
    const HeaderText from_literal = literal;
    const HeaderText from_table(TABLE_ENTRY);
    for (const HeaderText* c : {&from_literal, &from_table}) {
        std::vector<HeaderText> moved;
        moved.push_back(*c);
        moved.push_back(std::move(moved.front()));
        HeaderText assigned;
        assigned = moved.back();
        for (const HeaderText& t : {*c, moved.back(), assigned}) {
            EXPECT_EQ(t.view().data(), c == &from_literal ? literal : TABLE_ENTRY.data());
            EXPECT_EQ(t.size(), c->size());
        }
    }
    EXPECT_EQ(from_literal.size(), sizeof literal - 1);  // no terminating zero

    std::string bytes = "made for this answer";
    const HeaderText owned = HeaderText::owned(bytes);
    bytes.assign(bytes.size(), 'x');
    HeaderText copy = owned;
    EXPECT_EQ(copy, "made for this answer");
    EXPECT_NE(copy.view().data(), owned.view().data());
    copy = from_literal;
    EXPECT_EQ(copy.view().data(), literal);
    EXPECT_TRUE(HeaderText().empty());
    EXPECT_TRUE(HeaderText(std::string_view()).view().data());
}

// Text whose bytes may change or go is never taken for a constant.
TEST(HeaderText, OnlyConstantsConvertAsTheyStand) {
    static_assert(std::is_convertible_v<const char(&)[5], HeaderText>);
    static_assert(!std::is_constructible_v<HeaderText, char(&)[5]>);
    static_assert(!std::is_constructible_v<HeaderText, std::string>);
    static_assert(!std::is_constructible_v<HeaderText, const std::string&>);
    static_assert(!std::is_convertible_v<std::string_view, HeaderText>);
    static_assert(!std::is_convertible_v<const char*, HeaderText>);
}

// Both transports name a request's known fields by their constants, and
// keep a copy of the others.
TEST(HeaderNames, KnownNamesAreTheirConstants) {
    const std::string_view host = known_header_name(boost::beast::http::field::host);
    EXPECT_EQ(host, "host");
    EXPECT_EQ(known_header_name(boost::beast::http::field::accept_encoding), "accept-encoding");
    EXPECT_EQ(known_header_name(boost::beast::http::field::unknown), "");
    EXPECT_EQ(known_header_name(boost::beast::http::field::xref), "xref");  // the last the parser knows
    EXPECT_EQ(request_header_name("xref").view().data(), known_header_name(boost::beast::http::field::xref).data());
    const std::string sent = "host";
    EXPECT_EQ(request_header_name(sent).view().data(), host.data());
    EXPECT_EQ(request_header_name("user-agent").view().data(),
              known_header_name(boost::beast::http::field::user_agent).data());

    std::string unknown = "x-velmora-probe";
    const HeaderText name = request_header_name(unknown);
    unknown.assign(unknown.size(), 'x');
    EXPECT_EQ(name, "x-velmora-probe");
}

}  // namespace
}  // namespace velmora::http
