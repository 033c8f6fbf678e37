/*
 * Checks how frames from an HTTP/2 client are priced and refused. A scanner finds, in raw reads
 * split anywhere, the frames that have to be judged before nghttp2 acts on them. judge_before and
 * judge_headers turn a frame, the ids seen so far and the state of its stream into a verdict:
 * pass, a charge in tokens, or a failure with an error code. frame_cost then prices what can be
 * settled once nghttp2 has acted. The tests share no mutable state; those that need a history of
 * ids build it anew.
 */
#include "http/http2_frames.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmora::http::h2 {
namespace {}  // namespace

// Gtest finds this by argument-dependent lookup, which does not look inside an unnamed namespace,
// so it has to stand between the two unnamed ones. Without it a failed comparison would print a
// verdict as raw bytes.
void PrintTo(const Verdict& v, std::ostream* os) {
    *os << "{kind " << static_cast<int>(v.kind) << ", tokens " << v.tokens << ", code " << v.code << ", \"" << v.why
        << "\"}";
}

namespace {

// Ids 1 and 3 opened, 5..9 skipped (11 opened next), 3 reset by us (and so
// perhaps any id up to it).
StreamIds seen_ids() {
    StreamIds ids;
    ids.opens(1);
    ids.opens(3);
    // A client's ids are odd, so the step from 3 to 11 leaves 5, 7 and 9 as one skipped range and
    // makes 11 the highest id. The tables below use 7 for a skipped id, 11 for a closed one and 13
    // for one past the highest.
    ids.opens(11);
    ids.reset(3);
    return ids;
}

// Pins the rule for a frame type, whose effects the later tables trace: by_size becomes a token
// plus a share for the length, and unless_useful becomes 0 or 1. 0x10 and 0xff expect the same
// row, so types without a rule of their own share the one for extensions.
TEST(FrameTable, EachFrameTypeHasItsCheckCostAndIdleness) {
    struct Case {
        std::uint8_t type;
        Check check;
        Cost cost;
        Idleness idleness;
    };
    const Case cases[] = {
        {NGHTTP2_DATA, Check::data_stream, Cost::by_size, Idleness::ends_request},
        {NGHTTP2_HEADERS, Check::stream_order, Cost::none, Idleness::opens_stream},
        {NGHTTP2_PRIORITY, Check::priority, Cost::token, Idleness::none},
        {NGHTTP2_RST_STREAM, Check::none, Cost::token, Idleness::closes_stream},
        {NGHTTP2_SETTINGS, Check::none, Cost::token, Idleness::none},
        {NGHTTP2_PING, Check::none, Cost::token, Idleness::none},
        {NGHTTP2_GOAWAY, Check::none, Cost::none, Idleness::none},
        {NGHTTP2_WINDOW_UPDATE, Check::gone_stream, Cost::unless_useful, Idleness::none},
        {NGHTTP2_CONTINUATION, Check::none, Cost::none, Idleness::none},
        {0x10, Check::extension, Cost::token, Idleness::none},  // PRIORITY_UPDATE
        {0xff, Check::extension, Cost::token, Idleness::none},
    };
    for (const Case& c : cases) {
        // The cast makes the trace show a number; a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(c.type));
        const FrameRule& rule = frame_rule(c.type);
        EXPECT_EQ(rule.check, c.check);
        EXPECT_EQ(rule.cost, c.cost);
        EXPECT_EQ(rule.idleness, c.idleness);
    }
}

TEST(FrameTable, FramesNghttp2PassesOverAreJudgedBeforeIt) {
    EXPECT_TRUE(judged_before(NGHTTP2_DATA, 1));
    EXPECT_TRUE(judged_before(NGHTTP2_PRIORITY, 1));
    EXPECT_TRUE(judged_before(NGHTTP2_WINDOW_UPDATE, 1));
    EXPECT_FALSE(judged_before(NGHTTP2_WINDOW_UPDATE, 0));  // the connection's window: nghttp2 always has it
    EXPECT_TRUE(judged_before(0x0a, 0));
    // These are asked about with stream 1, so the answer is no even on a stream. For WINDOW_UPDATE
    // above, the stream id alone changes the answer.
    for (std::uint8_t type : {NGHTTP2_HEADERS, NGHTTP2_RST_STREAM, NGHTTP2_SETTINGS, NGHTTP2_PUSH_PROMISE, NGHTTP2_PING,
                              NGHTTP2_GOAWAY, NGHTTP2_CONTINUATION})
        EXPECT_FALSE(judged_before(type, 1)) << static_cast<int>(type);
}

TEST(FrameTable, JudgesFramesBeforeNghttp2) {
    struct Case {
        const char* name;
        FrameHead frame;
        StreamView stream;
        Verdict expect;
    };
    const auto end = NGHTTP2_FLAG_END_STREAM;
    const double five_bytes = 1 + 5 / BODY_BYTES_PER_TOKEN;
    // The first row's charge is 1 + 10000 / 4096 = 3.44140625, which a double holds exactly, so
    // comparing with EXPECT_EQ needs no tolerance. In the second column of braces the first flag
    // says whether the stream is open; the second is false once a GOAWAY makes late frames
    // ignorable.
    const Case cases[] = {
        {"a body on an open stream costs a token per frame and per 4 KiB",
         {10000, NGHTTP2_DATA, 0, 1},
         {true, true},
         Verdict::charge(1 + 10000 / 4096.0)},
        {"an empty end of a request is free", {0, NGHTTP2_DATA, end, 1}, {true, true}, Verdict::pass()},
        {"an empty frame that ends nothing is not", {0, NGHTTP2_DATA, 0, 1}, {true, true}, Verdict::charge(1)},
        {"DATA on a closed stream",
         {5, NGHTTP2_DATA, 0, 11},
         {false, true},
         Verdict::fail(NGHTTP2_STREAM_CLOSED, "DATA on a closed stream")},
        {"DATA on a skipped id",
         {5, NGHTTP2_DATA, 0, 7},
         {false, true},
         Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "DATA on an idle stream")},
        {"DATA on a stream we reset may be in flight",
         {5, NGHTTP2_DATA, 0, 3},
         {false, true},
         Verdict::charge(five_bytes)},
        {"after a GOAWAY every late frame is ignored",
         {5, NGHTTP2_DATA, 0, 1},
         {false, false},
         Verdict::charge(five_bytes)},
        {"DATA past the highest stream is nghttp2's to judge",
         {5, NGHTTP2_DATA, 0, 13},
         {false, true},
         Verdict::charge(five_bytes)},
        {"DATA on an even id is nghttp2's to judge",
         {5, NGHTTP2_DATA, 0, 2},
         {false, true},
         Verdict::charge(five_bytes)},
        {"a window update on a stream gone costs a token",
         {4, NGHTTP2_WINDOW_UPDATE, 0, 1},
         {false, true},
         Verdict::charge(1)},
        {"one on a live stream is judged after nghttp2",
         {4, NGHTTP2_WINDOW_UPDATE, 0, 1},
         {true, true},
         Verdict::pass()},
        {"PRIORITY costs a token", {5, NGHTTP2_PRIORITY, 0, 1, 3}, {true, true}, Verdict::charge(1)},
        {"PRIORITY on stream 0",
         {5, NGHTTP2_PRIORITY, 0, 0, 3},
         {false, true},
         Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "PRIORITY on stream 0")},
        {"a stream that depends on itself",
         {5, NGHTTP2_PRIORITY, 0, 1, 1},
         {true, true},
         Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "a stream that depends on itself")},
        {"a malformed PRIORITY is nghttp2's to judge",
         {6, NGHTTP2_PRIORITY, 0, 1, -1},
         {true, true},
         Verdict::charge(1)},
        {"an extension frame costs a token", {3, 0x10, 0, 0}, {false, true}, Verdict::charge(1)},
    };
    const StreamIds ids = seen_ids();
    for (const Case& c : cases) EXPECT_EQ(judge_before(c.frame, ids, c.stream), c.expect) << c.name;
}

TEST(FrameTable, HeadersOnAnIdAlreadyPassed) {
    struct Case {
        const char* name;
        std::int32_t id;
        bool with_session, open;
        Verdict expect;
    };
    // The rows fix an order of questions. An open stream passes; an id never opened, or an even
    // one, is a protocol error; of the rest, a frame on a stream we reset is merely charged, but
    // just while nghttp2 no longer has that stream. What remains is an error for a closed stream.
    const Case cases[] = {
        {"trailers on an open stream", 1, true, true, Verdict::pass()},
        {"a skipped id was never opened", 7, false, false,
         Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "HEADERS on a stream id already passed")},
        {"an even id is never the client's", 2, false, false,
         Verdict::fail(NGHTTP2_PROTOCOL_ERROR, "HEADERS on a stream id already passed")},
        {"late on a stream we reset", 3, false, false, Verdict::charge(1)},
        {"on a stream we reset that nghttp2 still has", 3, true, false,
         Verdict::fail(NGHTTP2_STREAM_CLOSED, "HEADERS on a closed stream")},
        {"on a stream closed", 11, false, false, Verdict::fail(NGHTTP2_STREAM_CLOSED, "HEADERS on a closed stream")},
    };
    const StreamIds ids = seen_ids();
    for (const Case& c : cases) EXPECT_EQ(judge_headers(c.id, ids, c.with_session, c.open), c.expect) << c.name;
}

TEST(FrameTable, StreamIdsRememberAFewSkippedRanges) {
    StreamIds ids;
    EXPECT_TRUE(ids.opens(1));
    EXPECT_FALSE(ids.opens(1));
    EXPECT_TRUE(ids.opens(3));  // none skipped
    EXPECT_FALSE(ids.never_opened(3));
    EXPECT_TRUE(ids.opens(9));
    EXPECT_TRUE(ids.never_opened(5));
    EXPECT_TRUE(ids.never_opened(7));
    EXPECT_FALSE(ids.never_opened(9));
    EXPECT_EQ(ids.highest(), 9);
    // Steps of 4 skip one odd id at a time: 13 after 9 skips 11, 17 skips 15. The loop so adds
    // MAX_SKIPPED_RANGES ranges of one id and pushes out the older range 5..7. The last id skipped
    // is the highest less 2.
    for (std::int32_t id = 13; id < 13 + 4 * static_cast<std::int32_t>(MAX_SKIPPED_RANGES); id += 4) ids.opens(id);
    // A forgotten id gets the same answer as an opened one, so the bound on memory costs some
    // precision about old ids.
    EXPECT_FALSE(ids.never_opened(5)) << "the oldest range is forgotten";
    EXPECT_TRUE(ids.never_opened(ids.highest() - 2)) << "the newest is kept";
}

// Complements judge_before so that a frame is not paid for twice: DATA, PRIORITY and extensions
// were charged on the way in and cost 0 here, while a window update on a live stream passed there
// and gets its price here.
TEST(FrameTable, CostOnceNghttp2HasActed) {
    struct Case {
        const char* name;
        std::uint8_t type;
        std::int32_t increment;
        bool answer_waits;
        double expect;
    };
    // 1024 and 1023 stand on either side of the smallest increment that counts as useful. Size
    // alone is not enough: 65536 still costs a token when no answer waits for it.
    const Case cases[] = {
        {"PING", NGHTTP2_PING, 0, false, 1},
        {"SETTINGS", NGHTTP2_SETTINGS, 0, false, 1},
        {"RST_STREAM", NGHTTP2_RST_STREAM, 0, false, 1},
        {"a window update that lets an answer go on", NGHTTP2_WINDOW_UPDATE, 1024, true, 0},
        {"one too small to", NGHTTP2_WINDOW_UPDATE, 1023, true, 1},
        {"one while nothing is sent", NGHTTP2_WINDOW_UPDATE, 65536, false, 1},
        {"HEADERS", NGHTTP2_HEADERS, 0, false, 0},
        {"GOAWAY", NGHTTP2_GOAWAY, 0, false, 0},
        {"DATA, charged on the way in", NGHTTP2_DATA, 0, false, 0},
        {"PRIORITY, charged on the way in", NGHTTP2_PRIORITY, 0, false, 0},
        {"an extension, charged on the way in", 0x10, 0, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_cost(c.type, c.increment, c.answer_waits), c.expect) << c.name;
}

// Builds a frame as it is on the wire: three bytes of length, one of type, one of flags and four
// of stream id, high byte first. A length of 100 becomes 00 00 64.
std::string frame(std::uint32_t length, std::uint8_t type, std::uint8_t flags, std::int32_t id,
                  std::string payload = {}) {
    std::string f{static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
                  static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(id >> 24),
                  static_cast<char>(id >> 16),     static_cast<char>(id >> 8),     static_cast<char>(id)};
    // Pads or cuts the payload to the length in the header; if the two disagreed, the scanner
    // would look for the next header in the wrong place.
    payload.resize(length, 'x');
    return f + payload;
}

// Wherever the reads split the bytes, the same frames are found, each with
// every byte before it already handed on and none of its header's bytes
// after the read they end in.
TEST(FrameScanner, FindsTheFramesToJudgeAcrossReads) {
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    std::vector<std::size_t> starts;
    std::string bytes = preface;
    auto add = [&](const std::string& f, bool judged) {
        // Noted before the bytes are appended, so it is the offset of the frame's first header
        // byte. The judged frames start at 55, 69, 191 and 204 of 233 bytes.
        if (judged) starts.push_back(bytes.size());
        bytes += f;
    };
    add(frame(0, NGHTTP2_SETTINGS, 0, 0), false);
    add(frame(13, NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1), false);
    // The explicit length keeps the zero bytes, which would otherwise end the string. 0x80 is the
    // exclusive bit, the next bytes give dependency 3, and 0x10 is the weight. Stream 3 depends on
    // itself here, which the scanner reports without judging.
    add(frame(5, NGHTTP2_PRIORITY, 0, 3, std::string("\x80\x00\x00\x03\x10", 5)), true);
    add(frame(100, NGHTTP2_DATA, 0, 1), true);
    add(frame(4, NGHTTP2_WINDOW_UPDATE, 0, 0), false);
    add(frame(4, NGHTTP2_WINDOW_UPDATE, 0, 1), true);
    add(frame(3, 0x10, 0, 0), true);
    add(frame(8, NGHTTP2_PING, 0, 0), false);
    ASSERT_EQ(preface.size(), PREFACE_LENGTH);
    // Runs from reads of one byte to a single read of everything, so each header is cut at every
    // place inside it.
    for (std::size_t split = 1; split <= bytes.size(); ++split) {
        SCOPED_TRACE(split);
        // The scanner carries a half-read header or payload from one read to the next, so a new
        // one is needed for each way of splitting, and the same one for its reads.
        FrameScanner scanner;
        std::vector<FrameHead> found;
        for (std::size_t base = 0; base < bytes.size(); base += split) {
            const std::string_view read = std::string_view(bytes).substr(base, split);
            std::size_t pos = 0;
            // One read may hold several frames to judge. Each call goes on from pos and returns
            // nothing when the read is used up.
            while (auto f = scanner.scan(read, pos)) {
                const std::size_t at = starts.at(found.size());
                const std::size_t handed_on = base + f->starts;
                // A PRIORITY is reported only after the four bytes of its dependency as well,
                // since the verdict depends on them: 13 bytes instead of 9.
                const std::size_t head = FRAME_HEADER + (f->head.type == NGHTTP2_PRIORITY ? 4 : 0);
                EXPECT_LE(handed_on, at + head);
                // With reads of 10 bytes, the PRIORITY at 55 is complete at byte 67, in the read
                // that starts at 60. Part of its header has gone on by then, so the place may lie
                // anywhere from 55 to 68. A frame that starts within the current read has to be
                // placed exactly.
                EXPECT_GE(handed_on, std::min(at, base));
                if (at >= base) {
                    EXPECT_EQ(handed_on, at);
                }
                found.push_back(f->head);
            }
            EXPECT_EQ(pos, read.size());
        }
        // Stops here on a wrong count, because the indexing below would otherwise run past the end
        // of the vector.
        ASSERT_EQ(found.size(), starts.size());
        EXPECT_EQ(found[0].type, NGHTTP2_PRIORITY);
        EXPECT_EQ(found[0].stream_id, 3);
        EXPECT_EQ(found[0].dependency, 3) << "the exclusive bit is not part of the id";
        EXPECT_EQ(found[1].type, NGHTTP2_DATA);
        EXPECT_EQ(found[1].length, 100u);
        EXPECT_EQ(found[1].dependency, -1);
        EXPECT_EQ(found[2].type, NGHTTP2_WINDOW_UPDATE);
        EXPECT_EQ(found[2].stream_id, 1);
        EXPECT_EQ(found[3].type, 0x10);
    }
}

}  // namespace
}  // namespace velmora::http::h2
