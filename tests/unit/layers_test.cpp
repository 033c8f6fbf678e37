/*
 * Runs handlers through the response layers and compares what comes out when the answer is ready
 * at once with what comes out after a wait. Two small factories wrap the same response maker in
 * either form, and a helper plays the transport: it takes or awaits the answer, reads the body and
 * reports it sent. The last test leaves the layers aside and checks how a continuation chained on
 * an answer runs and throws.
 */
#include "layers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "metrics/counters.hpp"

namespace velmora {
namespace {

using MakeResponse = std::function<http::Response()>;

// The same handler answering at once, and after a wait on its executor.
http::Service at_once(MakeResponse make) {
    return [make](const http::Request&) { return make(); };
}
http::Service after_a_wait(MakeResponse make) {
    return [make](const http::Request&) -> net::awaitable<http::Response> {
        // Posting to the executor suspends the coroutine, so the response is made only once the
        // io_context runs. The coroutine reads `make` from the lambda object itself, not from its
        // own frame, so the service must outlive the wait.
        co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
        co_return make();
    };
}

// What the layers hand the transport, written out.
struct Seen {
    bool waited = false;
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool failed = false;  // the answer or its body failed
};

// Plays the transport for one request: gets the answer, drains its body into a string and calls
// the sent callback. Everything is copied into Seen, so two runs can be compared after their
// responses are gone.
Seen through(const http::Service& layered, const http::Request& request) {
    Seen seen;
    http::Answer answer = layered(request);
    // Read before the answer is moved from below, by take() or by wait().
    seen.waited = !answer.ready();
    http::Response r;
    if (answer.ready()) {
        r = std::move(answer).take();
    } else {
        net::io_context ctx;
        // If the coroutine throws, the handler gets the exception and a default response, so
        // `failed` has to be looked at before the other fields mean anything.
        net::co_spawn(ctx, std::move(answer).wait(), [&](std::exception_ptr e, http::Response out) {
            seen.failed = e != nullptr;
            r = std::move(out);
        });
        // Returns when no work is left, so the handler has run by then and the locals it captured
        // by reference are still alive.
        ctx.run();
    }
    seen.status = r.status;
    for (const http::Header& h : r.headers) seen.headers.emplace_back(h.name.view(), h.value.view());
    if (r.body.is_stream()) {
        char buf[4096];
        std::size_t taken = 0;
        std::string why;
        for (;;) {
            auto piece = http::read_stream(*r.body.stream(), buf, sizeof buf, taken, why);
            // Appended before the status is looked at, so bytes that arrive together with the
            // final status are kept.
            seen.body.append(buf, piece.size);
            if (piece.status == http::BodyStream::Status::error) seen.failed = true;
            if (piece.status != http::BodyStream::Status::more) break;
        }
    } else {
        for (std::size_t i = 0; i < r.body.piece_count(); ++i) seen.body.append(r.body.piece(i));
    }
    // Comes after the body is read, as a transport would report it, and is skipped when no
    // callback was set.
    if (r.on_sent) r.on_sent(http::SendOutcome{});
    return seen;
}

// Lives as long as the program, so a body that borrows it stays valid across the wait.
const std::string TEXT(1000, 'v');

http::Response text(unsigned status, std::string_view type) {
    http::Response r = http::Response::empty(status);
    r.headers.add("content-type", http::HeaderText(type));
    r.body = http::BorrowedBody{TEXT};
    return r;
}

// Every rule of the layers holds alike whether the handler answers at once
// or after a wait: the common headers (a handler's own replaced), the
// encoding and its `vary`, what is left alone, and the count of the answer.
TEST(ResponseLayers, ActAlikeOnAnAnswerKnownAtOnceAndOnOneWaitedFor) {
    struct Case {
        const char* name;
        const char* accept_encoding;
        const char* coding;  // the `content-encoding` it leaves with, if any
        MakeResponse make;
    };
    // With both codings accepted the first case expects br. The photograph and the empty 404 must
    // leave without a coding although br is accepted, and a response that already names its coding
    // keeps that name.
    const Case cases[] = {
        {"text, br", "gzip, br", "br", [] { return text(200, "text/plain; charset=utf-8"); }},
        {"text, gzip", "gzip", "gzip", [] { return text(200, "text/plain; charset=utf-8"); }},
        {"text, identity", "", "", [] { return text(200, "text/plain; charset=utf-8"); }},
        {"photograph", "br", "", [] { return text(200, "image/jpeg"); }},
        {"empty 404", "br", "", [] { return http::Response::empty(404); }},
        {"own server, 503", "br", "br",
         [] {
             http::Response r = text(503, "text/plain");
             r.headers.add("server", "handler-value");
             return r;
         }},
        {"already encoded", "br", "identity",
         [] {
             http::Response r = text(200, "text/plain");
             r.headers.add("content-encoding", "identity");
             return r;
         }},
    };
    // The requests the metrics count for the route, of any status.
    const auto counted = [] {
        const metrics::Totals totals = metrics::gather();
        std::uint64_t n = 0;
        // Sums over the status classes because the cases answer 200, 404 and 503. The group and
        // protocol stay fixed: the target is /robots.txt, counted as a document.
        for (std::size_t status_class = 0; status_class < metrics::STATUS_CLASSES; ++status_class)
            n += totals[metrics::slot::requests(metrics::RouteGroup::document, status_class,
                                                metrics::RequestProtocol::http11)];
        return n;
    };
    for (const Case& c : cases) {
        http::Request request;
        request.method = "GET";
        request.target = "/robots.txt";
        // An empty string means the header is not sent at all, rather than sent empty.
        if (*c.accept_encoding)
            request.headers.add("accept-encoding", http::HeaderText(std::string_view(c.accept_encoding)));

        const std::uint64_t before = counted();
        const Seen now = through(apply_response_layers(at_once(c.make)), request);
        const Seen later = through(apply_response_layers(after_a_wait(c.make)), request);

        EXPECT_FALSE(now.waited) << c.name;
        EXPECT_TRUE(later.waited) << c.name;
        EXPECT_FALSE(now.failed || later.failed) << c.name;
        EXPECT_EQ(now.status, later.status) << c.name;
        EXPECT_EQ(now.headers, later.headers) << c.name;
        EXPECT_EQ(now.body, later.body) << c.name;
        // Two requests went through since `before` was read, one in either form, and each must be
        // counted once.
        EXPECT_EQ(counted() - before, 2u) << c.name;
        // Stays empty when no such header is found, which is what the cases with an empty `coding`
        // expect.
        std::string coding;
        for (const auto& [name, value] : now.headers)
            if (name == "content-encoding") coding = value;
        EXPECT_EQ(coding, c.coding) << c.name;
        // Exactly one of each catches a header left out as well as one doubled. In the 503 case
        // the handler sets its own `server`, so adding without replacing would give two.
        for (const char* common :
             {"server", "x-powered-by", "x-content-type-options", "referrer-policy", "strict-transport-security"})
            EXPECT_EQ(
                std::count_if(now.headers.begin(), now.headers.end(), [&](const auto& h) { return h.first == common; }),
                1)
                << c.name << " " << common;
    }
}

// The way out of the layers may throw (out of memory): on an answer known
// at once the service call throws, on one waited for the wait does, and
// either reaches the transport, which answers with its last resort.
TEST(Answer, ThenRunsNowOrAfterTheWaitAndPassesOnWhatItThrows) {
    int finished = 0;
    auto finish = [&](http::Response r) {
        ++finished;
        r.status += 1;
        return r;
    };
    // The answer is ready, so the continuation runs inside then() and `finished` is already 1 on
    // the next line; the status goes from 200 to 201.
    http::Answer now = http::Answer(http::Response::empty(200)).then(finish);
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(now.ready());
    EXPECT_EQ(std::move(now).take().status, 201u);

    // Kept in a named variable because the coroutines started from it read its captured maker
    // while they wait.
    const http::Service waiting = after_a_wait([] { return http::Response::empty(300); });
    http::Answer later = waiting(http::Request{}).then(finish);
    EXPECT_EQ(finished, 1);  // not before the wait
    ASSERT_FALSE(later.ready());
    net::io_context ctx;
    unsigned status = 0;
    net::co_spawn(ctx, std::move(later).wait(), [&](std::exception_ptr, http::Response r) { status = r.status; });
    ctx.run();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(status, 301u);

    auto fails = [](http::Response) -> http::Response { throw std::bad_alloc(); };
    EXPECT_THROW(http::Answer(http::Response::empty(200)).then(fails), std::bad_alloc);
    // Chaining on a waiting answer does not throw here; the exception comes out of the wait and
    // reaches the completion handler as an exception_ptr.
    http::Answer failing = waiting(http::Request{}).then(fails);
    bool threw = false;
    net::co_spawn(ctx, std::move(failing).wait(), [&](std::exception_ptr e, http::Response) { threw = e != nullptr; });
    // The earlier run() ended for lack of work and left the context stopped. Without a restart the
    // next run() would return at once and `threw` would stay false.
    ctx.restart();
    ctx.run();
    EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace velmora
