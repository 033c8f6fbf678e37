"""The budget for frames that do no work, from its edges: what gives a token
back, what is free only while it helps an answer along, and what nghttp2
does on its own that is charged all the same. Each test is one peer on one
HTTP/2 connection, spoken frame by frame."""
import struct

import pytest

import h2frames

ENHANCE_YOUR_CALM = 11
PRIORITY, PRIORITY_UPDATE, CANCEL = 2, 0x10, 8
# Past the budget's burst of a thousand, with room for what it refills
# while the frames arrive.
OVER_THE_BURST = 1200
PATIENCE = 10.0


def open_request(stream_id, path=b"/healthz"):
    """HEADERS of a GET whose request has not ended (no END_STREAM)."""
    f = h2frames.get_request(stream_id, path)
    return f[:4] + bytes([h2frames.END_HEADERS]) + f[5:]


def priority_update(stream_id):
    """RFC 9218's PRIORITY_UPDATE for `stream_id`: an extension frame on
    stream 0, which browsers send beside their requests."""
    return h2frames.frame(PRIORITY_UPDATE, 0, 0, struct.pack(">I", stream_id) + b"u=2")


def ping(data=b"alive?.."):
    return h2frames.frame(h2frames.PING, 0, 0, data)


def until_pong_or_goaway(c, data=b"alive?.."):
    """Frames up to the answer to a PING just sent, or to a GOAWAY."""
    c.send(ping(data))
    return c.frames_until(lambda f: f.type == h2frames.GOAWAY or (
        f.type == h2frames.PING and f.flags & h2frames.ACK and f.payload == data))


def goaway_codes(frames):
    return [f.goaway()[1] for f in frames if f.type == h2frames.GOAWAY]


def test_each_answered_request_gives_its_token_back(test_server):
    # A browser sends a PRIORITY_UPDATE beside each request. 1,500 of them
    # in quick succession spend more than the burst, and are fine because
    # each answer gives a token back.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start()
    c.send(h2frames.window_update(0, (1 << 31) - 1 - 65535))  # room for every answer
    requests, per_batch, answered, frames = 1500, 100, 0, []
    for first in range(1, 2 * requests, 2 * per_batch):
        ids = range(first, first + 2 * per_batch, 2)
        c.send(b"".join(priority_update(i) + h2frames.get_request(i, b"/healthz") for i in ids))
        done = set()
        while len(done) < per_batch:
            f = c.next_frame()
            assert f is not None and f.type != h2frames.GOAWAY, \
                f"ended after {answered + len(done)} answers: {f.goaway() if f else 'closed'}"
            if f.flags & h2frames.END_STREAM and f.type in (h2frames.DATA, h2frames.HEADERS):
                done.add(f.stream_id)
        answered += per_batch
    assert answered == requests
    assert goaway_codes(until_pong_or_goaway(c)) == []
    c.close()


@pytest.mark.parametrize("on_stream", [0, 1], ids=["connection-window", "stream-window"])
def test_large_window_updates_are_charged_while_nothing_is_sent(test_server, on_stream):
    # A window update of 1 KiB or more is free only while an answer waits
    # for it. With none being sent (no stream at all, or a request still
    # arriving) it is a frame that does no work like any other.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start()
    if on_stream:
        c.send(open_request(on_stream))
    c.send(h2frames.window_update(on_stream, 1024) * OVER_THE_BURST)
    frames = until_pong_or_goaway(c)
    assert goaway_codes(frames) == [ENHANCE_YOUR_CALM], frames[-3:]
    c.close()


def test_large_window_updates_are_free_while_an_answer_waits_for_them(test_server):
    # The other side of the rule: an answer held by a closed window is let
    # on by 1 KiB at a time, well past the burst, and the connection stays.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    c.send(h2frames.get_request(1, b"/test/large"))
    c.frames_until(lambda f: f.type == h2frames.HEADERS and f.stream_id == 1)
    got = 0
    for _ in range(OVER_THE_BURST // 100):
        c.send((h2frames.window_update(1, 1024) + h2frames.window_update(0, 1024)) * 50)
        while got < 1024 * 50 * (_ + 1):
            f = c.next_frame()
            assert f is not None and f.type != h2frames.GOAWAY, f and f.goaway()
            if f.type == h2frames.DATA:
                got += len(f.payload)
    assert goaway_codes(until_pong_or_goaway(c)) == []
    c.close()


def test_streams_nghttp2_refuses_on_its_own_are_charged(test_server):
    # Before the client acknowledges the server's SETTINGS, nghttp2 itself
    # refuses the streams past the 128 it announced, with a reset no
    # callback of ours sees coming. Each reset sent is still charged: 3,000
    # refusals end the connection, not a flood served for ever.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.send(h2frames.PREFACE + h2frames.settings())
    first = c.next_frame()
    assert first.type == h2frames.SETTINGS and not first.flags & h2frames.ACK
    held = 128
    c.send(b"".join(open_request(i) for i in range(1, 2 * held, 2)))
    refused, frames = 0, []
    for batch in range(30):
        ids = range(2 * held + 1 + 200 * batch, 2 * held + 1 + 200 * (batch + 1), 2)
        try:
            c.send(b"".join(h2frames.get_request(i, b"/healthz") for i in ids))
        except OSError:
            break
        try:
            got = c.frames_until(lambda f: f.type == h2frames.GOAWAY or (
                f.type == h2frames.RST_STREAM and f.stream_id == ids[-1]))
        except (AssertionError, ConnectionResetError):
            break
        frames += got
        refused += sum(1 for f in got if f.type == h2frames.RST_STREAM)
        if got[-1].type == h2frames.GOAWAY:
            break
    assert refused > 0, frames[:5]
    assert goaway_codes(frames) == [ENHANCE_YOUR_CALM], f"{refused} refusals, and then {frames[-2:]}"
    c.close()


@pytest.mark.parametrize("exclusive", [False, True])
def test_a_stream_that_depends_on_itself_is_a_protocol_error(test_server, exclusive):
    # The dependency is read without its exclusive bit: a stream that
    # depends on itself exclusively depends on itself all the same.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start()
    dependency = 3 | (0x80000000 if exclusive else 0)
    c.send(h2frames.frame(PRIORITY, 0, 3, struct.pack(">IB", dependency, 15)))
    frames = until_pong_or_goaway(c)
    assert goaway_codes(frames) == [h2frames.PROTOCOL_ERROR], frames
    c.close()


def test_a_priority_frame_that_depends_on_another_stream_is_only_charged(test_server):
    # The exclusive bit on a dependency on another stream is no error.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start()
    c.send(h2frames.frame(PRIORITY, 0, 3, struct.pack(">IB", 0x80000001, 15)))
    assert goaway_codes(until_pong_or_goaway(c)) == []
    c.close()
