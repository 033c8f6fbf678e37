/*
 * Checks how a request reaches its handler, first in a small table whose handlers answer with a
 * tag telling which one ran, then on the site's own routes behind their response layers. The path
 * is matched before the method counts, so POST to an unknown path gives 404 and 405 is left for
 * known ones. An answer may be ready at once or have to be waited for; resolve takes both, so the
 * table tests need not tell them apart.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "layers.hpp"

namespace velmora {
namespace {

Handler tagged(std::string tag) {
    // The tag is captured by value because the handler stays in the table long after this call has
    // returned.
    return [tag](const http::Request&) {
        http::Response r;
        r.body = http::Body::from_string(tag);
        return r;
    };
}

// The response of an answer, waited for on a private context if need be.
http::Response resolve(http::Answer answer) {
    if (answer.ready()) return std::move(answer).take();
    net::io_context ctx;
    http::Response out;
    net::co_spawn(ctx, std::move(answer).wait(), [&](std::exception_ptr, http::Response r) { out = std::move(r); });
    // Blocks until the coroutine is done and its handler has filled out, which is why the lambda
    // may hold that local by reference.
    ctx.run();
    return out;
}

class RouteTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.add_literal("/", tagged("home"));
        table.add_literal("/robots.txt", tagged("robots"));
        table.add_prefix("/img/", tagged("img"));
        table.add_prefix("/.well-known/", tagged("wk"));
    }

    http::Response run(std::string method, std::string target) {
        http::Request req;
        req.method = std::move(method);
        req.target = std::move(target);
        return resolve(table.dispatch(req));
    }

    // Goes to match directly, so neither method nor query plays a part. An empty result stands for
    // no match, and the body is copied into a string because the response is a temporary.
    std::string tag_of(std::string_view path) {
        const Handler* h = table.match(path);
        if (!h) return "";
        http::Request req;
        return std::string(resolve((*h)(req)).body.bytes());
    }

    RouteTable table;
};

TEST_F(RouteTableTest, MatchesLiteralsAndFolderPrefixes) {
    // The path is compared as it stands: letter case, doubled slashes and %2E are not normalised.
    // A prefix needs at least one character behind it, so /img/ finds nothing while /img// does.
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
    // The query is cut off before matching, so this finds the literal /robots.txt.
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

    // Methods are case-sensitive: lower-case get is refused just like the made-up BREW.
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

// The site's handlers that never wait answer at once, through the layers
// too: no coroutine is made for them. Only the download waits (its file is
// opened on the blocking pool).
TEST(SiteRoutes, AnswerAtOnceAllButTheDownload) {
    const http::Service site = apply_response_layers(build_router());
    const std::pair<std::string_view, bool> cases[] = {
        {"/", true},
        {"/?lang=ar", true},
        {"/healthz", true},
        {"/robots.txt", true},
        {"/favicon.svg", true},
        {"/img/none.jpg", true},
        {"/missing", true},
        {"/download/velmora-quorix-srv", false},
    };
    for (auto [target, at_once] : cases) {
        http::Request request;
        request.method = "GET";
        request.target = target;
        request.headers.add("accept-encoding", "br");
        http::Answer answer = site(request);
        EXPECT_EQ(answer.ready(), at_once) << target;
        if (answer.ready()) {
            // Only a server error counts as a failure here, since a target such as /missing is not
            // meant to succeed.
            EXPECT_LT(std::move(answer).take().status, 500u) << target;
        }
    }
    http::Request post;
    post.method = "POST";
    post.target = "/download/velmora-quorix-srv";
    EXPECT_TRUE(site(post).ready());  // 405: the handler is not called
}

}  // namespace
}  // namespace velmora
