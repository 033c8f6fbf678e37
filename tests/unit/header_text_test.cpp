#include <string>
#include <string_view>
#include <thread>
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

namespace velmora::http {
namespace {

// Only a constant may be sent as a view that outlives its message: borrowed
// bytes stay borrowed through every copy and move.
TEST(HeaderText, OnlyConstantsLast) {
    const std::string bytes = "borrowed from a request's head";
    const HeaderText borrowed = HeaderText::borrowed(bytes);
    EXPECT_EQ(borrowed.view().data(), bytes.data());
    EXPECT_FALSE(borrowed.lasting());
    HeaderText copy = borrowed;
    HeaderText moved = std::move(copy);
    EXPECT_FALSE(moved.lasting());
    HeaderText assigned = "a literal";
    EXPECT_TRUE(assigned.lasting());
    assigned = moved;
    EXPECT_FALSE(assigned.lasting());
    assigned = HeaderText(TABLE_ENTRY);
    EXPECT_TRUE(assigned.lasting());
    EXPECT_FALSE(HeaderText::owned("made for one answer").lasting());
    EXPECT_EQ(moved, "borrowed from a request's head");
}

// A message's list of headers goes, with its room, to the thread's next
// message, up to a bound: a burst of many messages leaves only that many.
TEST(Headers, TheRoomOfAListGoesToTheNextMessage) {
    std::thread([] {
        const Header* first = nullptr;
        {
            Headers a;
            a.add("x-a", "1");
            first = &*a.begin();
        }
        Headers b;
        b.add("x-b", "2");
        EXPECT_EQ(&*b.begin(), first);
        EXPECT_EQ(b.size(), 1u);
        EXPECT_EQ(b.begin()->name, "x-b");

        {
            std::vector<Headers> many(100);
            for (Headers& h : many) h.add("x-c", "3");
            EXPECT_EQ(Headers::kept_lists(), 0u);
        }
        EXPECT_EQ(Headers::kept_lists(), 32u) << "the rest are freed";
        Headers c;
        c.add("x-d", "4");
        EXPECT_EQ(Headers::kept_lists(), 31u);
        Headers empty;
        { Headers unused; }
        EXPECT_EQ(Headers::kept_lists(), 31u) << "a list that never had room gives none";
        c = std::move(b);
        EXPECT_EQ(Headers::kept_lists(), 32u) << "an assignment gives the old room back";
        EXPECT_EQ(c.begin()->name, "x-b");
    }).join();
}

}  // namespace
}  // namespace velmora::http
