/*
 * Checks how a RouteTable picks a handler for a path and how it answers a whole request. Each
 * handler replies with its own tag as the body, so the tag read back names the route that won.
 * tag_of() asks match() with a bare path, while run() goes through dispatch() with a method and a
 * target that may carry a query. Both drive the coroutine to its end on an io_context of their
 * own.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

namespace velmora {
namespace {

Handler tagged(std::string tag) {
    // A coroutine lambda reaches its captures through the lambda object, so the handler must live
    // until the awaitable has finished. Here the fixture's table holds it throughout.
    return [tag](const http::Request&) -> net::awaitable<http::Response> {
        http::Response r;
        r.body = http::Body::from_string(tag);
        co_return r;
    };
}

class RouteTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.add_literal("/", tagged("home"));
        table.add_literal("/robots.txt", tagged("robots"));
        table.add_prefix("/img/", tagged("img"));
        table.add_prefix("/.well-known/", tagged("wk"));
    }

    // Runs dispatch to completion on a private context.
    http::Response run(std::string method, std::string target) {
        http::Request req;
        req.method = std::move(method);
        req.target = std::move(target);
        net::io_context ctx;
        http::Response out;
        // The completion handler writes to a local by reference, which holds because ctx.run()
        // returns only when the coroutine is done. An exception is not passed on: the answer is
        // then a default Response.
        net::co_spawn(ctx, table.dispatch(req), [&](std::exception_ptr, http::Response r) { out = std::move(r); });
        ctx.run();
        return out;
    }

    std::string tag_of(std::string_view path) {
        const Handler* h = table.match(path);
        // Empty stands for no match, since no handler here has an empty tag.
        if (!h) return "";
        http::Request req;
        net::io_context ctx;
        std::string tag;
        net::co_spawn(ctx, (*h)(req), [&](std::exception_ptr, http::Response r) { tag = r.body.bytes(); });
        ctx.run();
        return tag;
    }

    RouteTable table;
};

TEST_F(RouteTableTest, MatchesLiteralsAndFolderPrefixes) {
    // Paths are compared byte for byte, without decoding, case folding or merging of slashes. A
    // prefix needs at least one character after it, so /img/ alone finds nothing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "home"},        {"/robots.txt", "robots"},
        {"/robots.txt/", ""}, {"/Robots.txt", ""},
        {"//robots.txt", ""}, {"/robots%2Etxt", ""},
        {"/img", ""},         {"/img/", ""},
        {"/img/x", "img"},    {"/img/a/b/c.jpg", "img"},
        {"/img//", "img"},  // the remainder may be anything, even "/"
        {"/IMG/x", ""},       {"/.well-known/security.txt", "wk"},
        {"/imgx/a", ""},      {"", ""},
        {"img/x", ""},
    };
    for (auto [path, tag] : cases) EXPECT_EQ(tag_of(path), tag) << path;
}

TEST_F(RouteTableTest, MethodsDecideBetweenHandler405AndHead) {
    auto get = run("GET", "/robots.txt?x=1");
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.body.bytes(), "robots");
    EXPECT_FALSE(get.headers.contains("content-length"));  // the transport frames every answer

    // HEAD gets the GET answer whole, body included: the transport states its
    // length and drops it.
    auto head = run("HEAD", "/robots.txt");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body.bytes(), "robots");
    EXPECT_FALSE(head.headers.contains("content-length"));

    // Method names are case-sensitive, so get is refused like BREW. The path is looked up first:
    // POST to a missing path gives 404, not 405.
    for (const char* m : {"POST", "PUT", "DELETE", "OPTIONS", "get", "BREW"}) {
        auto r = run(m, "/");
        EXPECT_EQ(r.status, 405u) << m;
        ASSERT_TRUE(r.headers.find("allow")) << m;
        EXPECT_EQ(r.headers.find("allow")->value, "GET,HEAD");
        EXPECT_EQ(r.body.size(), 0u);
    }
    EXPECT_EQ(run("POST", "/missing").status, 404u);
    EXPECT_EQ(run("GET", "/missing").status, 404u);
    EXPECT_EQ(run("GET", "/missing").body.size(), 0u);
}

}  // namespace
}  // namespace velmora
