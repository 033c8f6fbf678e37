#include <string>

#include <gtest/gtest.h>

#include "core/version.hpp"
#include "layers.hpp"

namespace velmora {
namespace {

// The release is written once; every text that names it is made from it.
TEST(Version, TheServerHeaderIsMadeFromTheRelease) {
    const std::string release = std::string(PRODUCT_TOKEN) + "/" + std::string(SERVER_VERSION);
    EXPECT_EQ(PRODUCT_RELEASE, release);
    EXPECT_EQ(SERVER_HEADER, release + " (boost.beast/html-writer)");
    static constexpr std::string_view a = "ab", empty = "", c = "c";
    EXPECT_EQ((JoinedConstant<a, empty, c>::value), "abc");
}

}  // namespace
}  // namespace velmora
