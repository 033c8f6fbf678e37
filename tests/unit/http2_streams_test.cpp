/*
 * Drives Streams, which keeps an HTTP/2 connection's streams, through the life of a request and
 * its answer. A stream is opened, its head is counted, it is admitted to a slot or queued,
 * handled, given an answer to hold, sent and closed; the tests follow that order and check after a
 * step what is still held. The head and answer budgets outlive a Streams object, so tests compare
 * them with a reading taken at the start. Closed streams go to a pool that belongs to the thread,
 * so tests that count it run on a thread of their own.
 */
#include "http/http2_streams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/head_budget.hpp"

namespace velmora::http::h2 {
namespace {

using P = StreamPhase;
using namespace std::chrono_literals;

Response text(std::string body) {
    Response r;
    r.body = Body::from_string(std::move(body));
    return r;
}

// Tries all 64 pairs of the listed phases. 15 of them are expected to be allowed: the eight in the
// list and the seven moves to closed from another phase. Staying in the same phase is refused too,
// which callers must heed.
TEST(StreamPhases, OnlyForwardAndOnlyThroughTheLifeOfAnAnswer) {
    const P all[] = {P::receiving, P::queued, P::handling, P::sending, P::sent, P::failed, P::refused, P::closed};
    const std::vector<std::pair<P, P>> allowed = {
        {P::receiving, P::queued}, {P::receiving, P::handling}, {P::receiving, P::refused}, {P::queued, P::handling},
        {P::queued, P::refused},   {P::handling, P::sending},   {P::sending, P::sent},      {P::sending, P::failed},
    };
    for (P from : all)
        for (P to : all) {
            const bool expect = (to == P::closed && from != P::closed) ||
                                std::find(allowed.begin(), allowed.end(), std::pair{from, to}) != allowed.end();
            EXPECT_EQ(may_move(from, to), expect) << static_cast<int>(from) << " -> " << static_cast<int>(to);
        }
}

// Each step of an answer's life, and what the connection holds after it.
TEST(Streams, EachPhaseDoesItsAccounting) {
    // Budgets are counted beyond this one connection, so what matters is the difference from these
    // readings, not zero.
    const std::size_t heads = HeadBudget::used(), answers = AnswerBudget::used();
    // With a single slot the second request has to queue until the first gives its slot back.
    Streams streams(1);
    Stream& a = streams.open(1);
    ASSERT_EQ(streams.keep_field(a, 100), Streams::Field::kept);
    EXPECT_EQ(streams.held_head_bytes(), 100u);
    EXPECT_EQ(HeadBudget::used(), heads + 100);

    ASSERT_TRUE(streams.hold_request(a));
    ASSERT_TRUE(streams.admit(a));
    // Entering handling is what lets go of the head's bytes, on the connection and in the budget
    // alike.
    streams.set_phase(a, P::handling);
    EXPECT_EQ(streams.held_head_bytes(), 0u) << "a handler has the head";
    EXPECT_EQ(HeadBudget::used(), heads);
    EXPECT_EQ(streams.slots().in_progress(), 1u);

    // Opening another stream must not move the first: the reference a is used again further down.
    Stream& b = streams.open(3);
    ASSERT_EQ(streams.keep_field(b, 50), Streams::Field::kept);
    ASSERT_TRUE(streams.hold_request(b));
    EXPECT_FALSE(streams.admit(b));
    // admit itself moves the stream to queued when it finds no free slot; the test does not set
    // that phase.
    EXPECT_EQ(b.phase, P::queued);
    EXPECT_EQ(streams.held_head_bytes(), 50u) << "a queued head is still held";
    EXPECT_EQ(streams.next_admitted(), nullptr);

    a.response = text(std::string(1000, 'a'));
    streams.hold_answer(a);
    streams.set_phase(a, P::sending);
    EXPECT_TRUE(streams.sending(1));
    // Id 0 asks whether any stream is sending, as a window update for the whole connection would
    // need to know.
    EXPECT_TRUE(streams.sending(0));
    EXPECT_FALSE(streams.sending(3));
    EXPECT_EQ(streams.owed().answer_waits, true);
    streams.set_phase(a, P::sent);
    // The slot comes back at sent, before the stream closes, so a peer slow to close does not hold
    // up the queue.
    EXPECT_EQ(streams.slots().in_progress(), 0u) << "the whole answer is with the session";
    EXPECT_FALSE(streams.sending(0));

    // Only names the stream whose turn it is; the caller moves it on to handling.
    EXPECT_EQ(streams.next_admitted(), &b);
    streams.set_phase(b, P::handling);
    EXPECT_EQ(streams.held_head_bytes(), 0u);
    EXPECT_EQ(streams.slots().in_progress(), 1u);

    const Clock::time_point idle = streams.idle_since();
    // Without the pause both readings could fall on the same tick, and the strict comparison below
    // would fail.
    std::this_thread::sleep_for(20ms);  // past the coarse clock's grain
    streams.close(1, true);
    EXPECT_GT(streams.idle_since(), idle) << "idleness runs from the last answer";
    // Stream 3 is closed while still being handled, so closing has to free the slot that sent
    // would otherwise have freed.
    streams.close(3, false);
    EXPECT_EQ(streams.slots().in_progress(), 0u) << "a handler's slot goes back with its stream";
    EXPECT_TRUE(streams.empty());
    EXPECT_EQ(streams.held_answer_bytes(), 0u);
    EXPECT_EQ(AnswerBudget::used(), answers);
}

// Closes one stream still receiving and one being handled. Neither got an answer, so idle_since
// must keep its value; otherwise a peer could look busy by opening and dropping streams.
TEST(Streams, AStreamClosedUnansweredLeavesIdlenessAlone) {
    Streams streams(2);
    streams.open(1);
    Stream& b = streams.open(3);
    ASSERT_TRUE(streams.hold_request(b));
    ASSERT_TRUE(streams.admit(b));
    streams.set_phase(b, P::handling);
    const Clock::time_point idle = streams.idle_since();
    // Long enough for a wrong update of the idle time to show as a different value.
    std::this_thread::sleep_for(20ms);
    streams.close(1, false);
    streams.close(3, false);
    EXPECT_EQ(streams.idle_since(), idle);
}

TEST(Streams, ARequestWhoseStreamClosedWhileQueuedTakesNoSlot) {
    Streams streams(1);
    Stream& a = streams.open(1);
    ASSERT_TRUE(streams.admit(a));
    streams.set_phase(a, P::handling);
    // Both find the one slot taken and queue in the order 3, 5.
    for (std::int32_t id : {3, 5}) EXPECT_FALSE(streams.admit(streams.open(id)));
    streams.close(3, false);
    streams.close(1, false);
    // Stream 3 was first in the queue but is closed, and stream 1 has freed the slot, so the turn
    // passes to 5. Returning 3 would hand out a stream that is gone.
    Stream* next = streams.next_admitted();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->id, 5) << "the closed one is passed over";
    streams.set_phase(*next, P::handling);
    streams.close(5, true);
    EXPECT_EQ(streams.slots().in_progress(), 0u);
    // Would fail if the closed stream 3 had left a slot taken or a place in the queue.
    EXPECT_TRUE(streams.admit(streams.open(7)));
}

TEST(Streams, AnEndingConnectionDropsTheHeadsNotYetHandled) {
    const std::size_t heads = HeadBudget::used();
    Streams streams(1);
    Stream& a = streams.open(1);
    ASSERT_TRUE(streams.admit(a));
    streams.set_phase(a, P::handling);
    Stream& b = streams.open(3);
    ASSERT_EQ(streams.keep_field(b, 70), Streams::Field::kept);
    EXPECT_FALSE(streams.admit(b));
    Stream& c = streams.open(5);
    ASSERT_EQ(streams.keep_field(c, 30), Streams::Field::kept);
    // Gives the request some content, so that the check below can tell that refusing a stream also
    // empties its request.
    c.request.target = "/";
    // Refuses the queued stream and the one still receiving, which together held 100 bytes, and
    // leaves the one with its handler alone. The queue is emptied as well, so no refused stream
    // can be admitted later.
    streams.drop_unhandled();
    EXPECT_EQ(a.phase, P::handling);
    EXPECT_EQ(b.phase, P::refused);
    EXPECT_EQ(c.phase, P::refused);
    EXPECT_TRUE(c.request.target.empty());
    EXPECT_EQ(streams.held_head_bytes(), 0u);
    EXPECT_EQ(HeadBudget::used(), heads);
    EXPECT_EQ(streams.slots().waiting(), 0u);
}

// Meets three bounds in turn: the number of fields in a head, the bytes of a head, and the bytes
// of all heads on the connection. The first two give too_large, the last connection_full, so a
// caller can tell a bad request from a full connection.
TEST(Streams, AHeadIsBoundedByTheStreamAndTheConnection) {
    Streams streams(1);
    Stream& a = streams.open(1);
    for (std::size_t i = 0; i < MAX_HEADER_FIELDS; ++i) ASSERT_EQ(streams.keep_field(a, 40), Streams::Field::kept);
    EXPECT_EQ(streams.keep_field(a, 40), Streams::Field::too_large) << "one field too many";
    Stream& b = streams.open(3);
    EXPECT_EQ(streams.keep_field(b, MAX_HEADER_BYTES + 1), Streams::Field::too_large);
    std::int32_t id = 5;
    std::size_t held = streams.held_head_bytes();
    // Fills the connection with heads of the largest size until one more would not fit. The
    // streams from above stay open, so their bytes are part of the starting sum.
    while (held + MAX_HEADER_BYTES <= MAX_CONNECTION_HEADER_BYTES) {
        ASSERT_EQ(streams.keep_field(streams.open(id += 2), MAX_HEADER_BYTES), Streams::Field::kept);
        held += MAX_HEADER_BYTES;
    }
    EXPECT_EQ(streams.keep_field(streams.open(id += 2), MAX_HEADER_BYTES), Streams::Field::connection_full);
    // A refused field adds nothing to the count.
    EXPECT_EQ(streams.held_head_bytes(), held);
}

// The layers hear once how each answer ended; what the streams hold goes
// back even for an answer submitted after the connection was cut off.
TEST(Streams, SettlesEachAnswerOnceAndGivesEverythingBack) {
    const std::size_t answers = AnswerBudget::used();
    // Declared outside the blocks below, because the callbacks hold a reference to it and may be
    // called as late as the destruction of the streams.
    std::vector<SendOutcome::Kind> heard;
    auto answer = [&](Streams& streams, std::int32_t id, P until) -> Stream& {
        Stream& s = streams.open(id);
        EXPECT_TRUE(streams.hold_request(s));
        EXPECT_TRUE(streams.admit(s));
        streams.set_phase(s, P::handling);
        s.response = text("hello");
        s.response.on_sent = [&heard](const SendOutcome& o) { heard.push_back(o.kind); };
        streams.hold_answer(s);
        streams.set_phase(s, P::sending);
        // A move from sending to sending is not allowed, so the phase is left alone when that is
        // where the answer should stop.
        if (until != P::sending) streams.set_phase(s, until);
        return s;
    };
    {
        Streams streams(4);
        answer(streams, 1, P::sent);
        answer(streams, 3, P::sent);
        answer(streams, 5, P::failed);
        // How the answer ended depends on both phase and close: sent and closed cleanly is
        // complete, sent but not closed cleanly is aborted, and a failed body is body_error.
        streams.close(1, true);
        streams.close(3, false);
        streams.close(5, false);
        EXPECT_EQ(heard, (std::vector{SendOutcome::Kind::complete, SendOutcome::Kind::aborted,
                                      SendOutcome::Kind::body_error}));
    }
    heard.clear();
    {
        Streams streams(4);
        Stream& late = streams.open(7);
        ASSERT_TRUE(streams.hold_request(late));
        ASSERT_TRUE(streams.admit(late));
        streams.set_phase(late, P::handling);
        streams.cut_off();
        // Its handler answers once the socket is gone, while a write still
        // borrows from the streams.
        late.response = text(std::string(5000, 'x'));
        late.response.on_sent = [&heard](const SendOutcome& o) { heard.push_back(o.kind); };
        // The answer is held after cut_off has already given back what there was, so clear has to
        // find and return these bytes too.
        streams.hold_answer(late);
        streams.set_phase(late, P::sending);
        streams.clear();
        EXPECT_EQ(heard, std::vector{SendOutcome::Kind::aborted});
        // Checked while the streams object still exists, so it is clear, not the destructor, that
        // gives the bytes back.
        EXPECT_EQ(AnswerBudget::used(), answers);
    }
    // Read after the destructor has run, which must not settle the answer a second time.
    EXPECT_EQ(heard.size(), 1u);
}

// Runs `body` on a thread of its own, whose pool starts empty.
template <class F>
void on_fresh_thread(F body) {
    // Joined before returning, so the body may refer to the caller's locals.
    std::thread(body).join();
}

// A request's field as nghttp2 hands it over.
void take(Streams& streams, Stream& s, std::string_view name, std::string_view value) {
    ASSERT_EQ(streams.take_field(s, name, value), Streams::Field::kept);
}

// Compares addresses, not content, to tell a view into the stream's text from a copy that merely
// reads the same.
bool within(std::string_view part, const std::string& whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// A closed stream is the thread's next one, with nothing of the old left in
// it but room; its head's values live in the stream's own text, views that
// stay put until it closes.
TEST(StreamPool, AClosedStreamComesBackEmptyWithItsRoom) {
    on_fresh_thread([] {
        Streams streams(4);
        Stream& a = streams.open(1);
        take(streams, a, ":method", "GET");
        take(streams, a, ":path", "/robots.txt?lang=fr&x=a-longer-query");
        take(streams, a, "user-agent", "a browser of some length, 40 bytes long");
        take(streams, a, "x-unknown-field-name", "v");
        // Appending this to head_text could move the text and leave the earlier views dangling, so
        // a value that does not fit is stored apart.
        take(streams, a, "x-cargo", std::string(600, 'c'));  // past the room: its own copy
        const Header* agent = a.request.headers.find("user-agent");
        ASSERT_NE(agent, nullptr);
        EXPECT_FALSE(agent->value.lasting()) << "a view of the stream's text, never a constant";
        EXPECT_TRUE(within(agent->value.view(), a.head_text));
        const auto& list = a.request.headers;
        // Looked up by its value, since the point is where its name is stored: a name the server
        // does not know has to be kept in the stream's text too.
        const Header& unknown = *std::find_if(list.begin(), list.end(), [](const Header& h) { return h.value == "v"; });
        EXPECT_TRUE(within(unknown.name.view(), a.head_text));
        EXPECT_EQ(unknown.name, "x-unknown-field-name");
        EXPECT_FALSE(within(a.request.headers.find("x-cargo")->value.view(), a.head_text));
        EXPECT_EQ(a.request.headers.find("x-cargo")->value, std::string(600, 'c'));
        EXPECT_EQ(a.request.target, "/robots.txt?lang=fr&x=a-longer-query");
        // Leaves a body and a callback behind, so that the checks on the reused stream can show
        // that both are gone.
        a.response = text("gone with the stream");
        a.response.on_sent = [](const SendOutcome&) {};
        const Stream* was = &a;
        streams.close(1, false);
        EXPECT_EQ(StreamPool::kept(), 1u);

        Stream& b = streams.open(3);
        EXPECT_EQ(&b, was) << "the closed stream is reused";
        EXPECT_EQ(StreamPool::kept(), 0u);
        EXPECT_EQ(b.id, 3);
        EXPECT_EQ(b.phase, P::receiving);
        EXPECT_TRUE(b.request.headers.empty());
        EXPECT_TRUE(b.request.method.empty());
        EXPECT_TRUE(b.request.target.empty());
        EXPECT_EQ(b.request.version, Version::http2);
        EXPECT_TRUE(b.head_text.empty());
        // The room grows to what the last head wanted, not during that head. The same 600 bytes
        // that needed a copy above are a view into head_text below.
        EXPECT_GE(b.head_text.capacity(), 600u) << "room for what the last head wanted";
        EXPECT_EQ(b.response.body.size(), 0u);
        EXPECT_FALSE(b.response.on_sent);
        EXPECT_EQ(b.fields, 0u);
        EXPECT_EQ(b.header_bytes, 0u);
        EXPECT_EQ(b.answer_bytes, 0u);
        EXPECT_EQ(b.data.framed, 0u);
        EXPECT_FALSE(b.settled);
        EXPECT_FALSE(b.handler_running);
        take(streams, b, "x-cargo", std::string(600, 'd'));
        EXPECT_TRUE(within(b.request.headers.find("x-cargo")->value.view(), b.head_text));
    });
}

// Whatever a peer opens, a thread keeps at most KEPT streams: a connection
// at its stream limit, and several, free the rest.
TEST(StreamPool, KeepsNoMoreThanItsBound) {
    on_fresh_thread([] {
        constexpr std::int32_t LIMIT = 128;  // the connection's stream limit
        {
            Streams one(32), two(32);
            for (std::int32_t i = 0; i < LIMIT; ++i) {
                // Gives the odd ids 1 to 255.
                one.open(2 * i + 1);
                two.open(2 * i + 1);
            }
            EXPECT_EQ(StreamPool::kept(), 0u);
            for (std::int32_t i = 0; i < LIMIT; ++i) one.close(2 * i + 1, true);
            EXPECT_EQ(StreamPool::kept(), StreamPool::KEPT);
        }
        // The second connection ends with 128 streams open while the pool is already full, so none
        // of them may be added.
        EXPECT_EQ(StreamPool::kept(), StreamPool::KEPT) << "the second connection's streams are freed";
        Streams three(32);
        for (std::int32_t i = 0; i < LIMIT; ++i) three.open(2 * i + 1);
        // The pool is drained before new streams are made; this works as a check because LIMIT is
        // not below KEPT.
        EXPECT_EQ(StreamPool::kept(), 0u);
    });
}

// A stream its peer resets, or whose connection is cut off, while its
// handler still reads the request stays until the handler is done; then it
// goes back, and only its answer is dropped.
TEST(StreamPool, AStreamClosedUnderItsHandlerStaysUntilTheHandlerIsDone) {
    on_fresh_thread([] {
        Streams streams(4);
        auto handled = [&](std::int32_t id) -> Stream& {
            Stream& s = streams.open(id);
            take(streams, s, ":path", "/a-path-long-enough-to-be-on-the-heap");
            take(streams, s, "user-agent", "a browser of some length, 40 bytes long");
            EXPECT_TRUE(streams.hold_request(s));
            EXPECT_TRUE(streams.admit(s));
            streams.set_phase(s, P::handling);
            // From here until unpin the stream's memory belongs to its handler too, and closing
            // must not recycle it.
            streams.pin(s);
            return s;
        };
        Stream& reset = handled(1);
        streams.close(1, false);  // RST_STREAM from the peer
        // The id is gone at once though the stream lives on, so later frames cannot reach it; it
        // is counted as an orphan instead.
        EXPECT_EQ(streams.find(1), nullptr);
        EXPECT_TRUE(streams.orphans());
        EXPECT_EQ(StreamPool::kept(), 0u);
        // Still readable (the sanitizer build would stop here otherwise).
        EXPECT_EQ(reset.request.headers.find("user-agent")->value, "a browser of some length, 40 bytes long");
        // Does two things: it tells the caller whether to send the answer, and it hands a closed
        // stream back to the pool.
        EXPECT_FALSE(streams.unpin(reset)) << "closed: no answer is sent";
        EXPECT_FALSE(streams.orphans());
        EXPECT_EQ(StreamPool::kept(), 1u);

        Stream& open = handled(3);
        EXPECT_TRUE(streams.unpin(open)) << "still open: its answer goes out";
        EXPECT_EQ(streams.find(3), &open);

        Stream& cut = handled(5);
        // Stream 3 took the one pooled stream, leaving the pool empty. Clearing returns 3 at once
        // and makes 5 an orphan, so the pool holds 1, and then 2 when 5 is unpinned.
        streams.clear();  // the connection is gone
        EXPECT_TRUE(streams.empty());
        EXPECT_EQ(cut.request.target, "/a-path-long-enough-to-be-on-the-heap");
        EXPECT_EQ(StreamPool::kept(), 1u) << "the open stream 3 went back, though unpinned";
        EXPECT_FALSE(streams.unpin(cut));
        EXPECT_EQ(StreamPool::kept(), 2u);
    });
}

// A connection closed with a stream in every phase: each answer is settled
// once, the budgets get everything back, and every stream ends in the pool,
// those still in a write's batch once the write is done.
TEST(StreamPool, AConnectionClosedWithStreamsInEveryPhase) {
    on_fresh_thread([] {
        const std::size_t heads = HeadBudget::used(), answers = AnswerBudget::used();
        std::vector<SendOutcome::Kind> heard;
        {
            // The single slot dictates the order below: 1 and 11 reach sent and free it, 3 stays
            // in sending and keeps it, and so 7 has to queue.
            Streams streams(1);
            auto answered = [&](std::int32_t id, P until) -> Stream& {
                Stream& s = streams.open(id);
                take(streams, s, ":path", "/");
                EXPECT_TRUE(streams.hold_request(s));
                EXPECT_TRUE(streams.admit(s));
                streams.set_phase(s, P::handling);
                s.response = text(std::string(3000, 'x'));
                s.response.on_sent = [&heard](const SendOutcome& o) { heard.push_back(o.kind); };
                streams.hold_answer(s);
                streams.set_phase(s, P::sending);
                if (until != P::sending) streams.set_phase(s, until);
                return s;
            };
            // framed equals the 3000 bytes of the body, marking them as still borrowed by a write.
            // The close settles the answer, but recycling the stream now would pull the bytes from
            // under that write.
            answered(1, P::sent).data.framed = 3000;  // closed, its payload in the batch being written
            streams.close(1, true);
            answered(11, P::sent);  // all of it with nghttp2, but the peer has not closed the stream
            answered(3, P::sending);
            Stream& receiving = streams.open(5);
            take(streams, receiving, "user-agent", "a browser of some length, 40 bytes long");
            Stream& queued = streams.open(7);
            take(streams, queued, ":path", "/");
            ASSERT_TRUE(streams.hold_request(queued));
            ASSERT_FALSE(streams.admit(queued));
            Stream& refused = streams.open(9);
            streams.set_phase(refused, P::refused);
            EXPECT_EQ(StreamPool::kept(), 0u) << "stream 1 waits for the write";
            streams.cut_off();
            // The budgets are whole again after cut_off, before clear releases the streams
            // themselves.
            EXPECT_EQ(HeadBudget::used(), heads);
            EXPECT_EQ(AnswerBudget::used(), answers);
            streams.clear();
            // Streams 1, 3, 5, 7, 9 and 11, including the one that was waiting for its write.
            EXPECT_EQ(StreamPool::kept(), 6u);
        }
        // Three outcomes for six streams: 1 is complete, 11 and 3 are aborted, and the others had
        // no answer to report on.
        EXPECT_EQ(heard,
                  (std::vector{SendOutcome::Kind::complete, SendOutcome::Kind::aborted, SendOutcome::Kind::aborted}))
            << "an answer is complete only once its stream closed cleanly";
        EXPECT_EQ(HeadBudget::used(), heads);
        EXPECT_EQ(AnswerBudget::used(), answers);
    });
}

}  // namespace
}  // namespace velmora::http::h2
