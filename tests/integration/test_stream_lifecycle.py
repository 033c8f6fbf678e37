"""What the end of an HTTP/2 stream gives back, however it ends: idleness
runs again from it, and the answer slot it held (or was about to be given)
goes to the next request."""
import time

import pytest

import h2frames
from conftest import TEST_BINARY

CANCEL = 8
PATIENCE = 10.0
H2_IDLE = 1.0
# Requests this far apart keep a connection whose answers each restart
# idleness; past the time the server waits before parking a quiet one.
PACE = 0.3
SLOTS = 32


@pytest.fixture(scope="module")
def quick_idle():
    from conftest import Server
    s = Server(binary=TEST_BINARY, env={"VELMORA_H2_IDLE_TIMEOUT": str(H2_IDLE)})
    yield s
    s.stop()


def reset(stream_id):
    return h2frames.frame(h2frames.RST_STREAM, 0, stream_id, CANCEL.to_bytes(4, "big"))


def over(stream_id):
    """Whether a frame ends `stream_id`'s answer, whole or cut off."""
    return lambda f: f.stream_id == stream_id and (
        f.type == h2frames.RST_STREAM or (f.type in (h2frames.HEADERS, h2frames.DATA) and f.flags & h2frames.END_STREAM))


def until(c, predicate):
    """Frames up to the first that matches, or to a GOAWAY."""
    return c.frames_until(lambda f: f.type == h2frames.GOAWAY or predicate(f))


# Each way an answer's stream ends: the answer sent whole, its body failing
# while it streams (the server resets it), and the peer resetting it once
# its head has come.
def answered_whole(c, i):
    c.send(h2frames.get_request(i, b"/healthz"))
    return until(c, over(i))


def failed_while_streaming(c, i):
    c.send(h2frames.get_request(i, b"/test/fail-stream"))
    return until(c, over(i))


def reset_by_the_peer(c, i):
    c.send(h2frames.get_request(i, b"/test/large"))
    frames = until(c, lambda f: f.type == h2frames.HEADERS and f.stream_id == i)
    c.send(reset(i))
    return frames


# With the window each needs: the failing body streams 100,000 bytes before
# it fails, and a closed window keeps the large answer from filling the
# socket before the peer resets it.
WINDOW = h2frames.SETTINGS_INITIAL_WINDOW_SIZE
ENDS = {"whole": (answered_whole, ()), "failed": (failed_while_streaming, ((WINDOW, 1 << 20),)),
        "reset": (reset_by_the_peer, ((WINDOW, 0),))}


@pytest.mark.parametrize("end", ENDS)
def test_the_end_of_each_answer_restarts_idleness(quick_idle, end):
    # A request every 0.3 s for longer than the idle limit: the connection
    # is never idle for a whole limit, so every request is answered on it.
    ask, window = ENDS[end]
    c = h2frames.Connection(quick_idle.port, timeout=PATIENCE)
    c.start(*window)
    c.send(h2frames.window_update(0, 1 << 30))
    started = time.monotonic()
    i = 1
    while time.monotonic() - started < 1.6 * H2_IDLE:
        frames = ask(c, i)
        assert not [f for f in frames if f.type == h2frames.GOAWAY], \
            f"ended after {time.monotonic() - started:.2f} s, at request {i // 2 + 1}: {frames[-1].goaway()}"
        assert any(f.type == h2frames.HEADERS and f.stream_id == i for f in frames), frames
        i += 2
        time.sleep(PACE)
    c.close()


def heads_until(c, wanted, seconds=3):
    """The streams whose HEADERS came, read until all of `wanted` have or no
    frame comes for `seconds`; a GOAWAY fails the test."""
    seen = set()
    c.sock.settimeout(seconds)
    try:
        while not seen >= set(wanted):
            f = c.next_frame()
            assert f is not None and f.type != h2frames.GOAWAY, f
            if f.type == h2frames.HEADERS:
                seen.add(f.stream_id)
    except TimeoutError:
        pass
    return seen


def test_a_waiting_request_whose_stream_closed_gives_its_slot_back(test_server):
    # A peer that opens no window holds its first 32 answers in progress;
    # the next 8 requests wait for a slot, and it resets them while they
    # wait, then the 32. Every slot is free again: 32 new requests are all
    # answered (their heads sent; their bodies wait for the window).
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    held = list(range(1, 2 * SLOTS, 2))
    waiting = list(range(2 * SLOTS + 1, 2 * SLOTS + 17, 2))
    fresh = list(range(2 * SLOTS + 17, 4 * SLOTS + 17, 2))
    c.send(b"".join(h2frames.get_request(i, b"/test/small") for i in held + waiting))
    heads = set()
    while len(heads) < SLOTS:
        f = c.next_frame()
        assert f is not None and f.type != h2frames.GOAWAY, f
        if f.type == h2frames.HEADERS:
            heads.add(f.stream_id)
    assert heads == set(held), sorted(heads)
    c.send(b"".join(reset(i) for i in waiting + held))
    c.send(b"".join(h2frames.get_request(i, b"/test/small") for i in fresh))
    answered = heads_until(c, fresh)
    assert answered == set(fresh), f"{len(answered)} of {len(fresh)} new requests answered"
    c.close()


def each_reset_after_its_request(ids, path):
    return b"".join(h2frames.get_request(i, path) + reset(i) for i in ids)


def every_reset_after_every_request(ids, path):
    return b"".join(h2frames.get_request(i, path) for i in ids) + b"".join(reset(i) for i in ids)


@pytest.mark.parametrize("order", [each_reset_after_its_request, every_reset_after_every_request])
def test_answers_made_as_their_requests_arrive_and_reset_at_once_give_back_what_they_held(test_server, order):
    # An answer known at once is submitted while the session reads its
    # request, so a reset read in the same packet closes a stream whose
    # answer is queued and not a byte of it sent (or, past the 32 slots, one
    # still waiting for a slot). No window is open, so no answer can finish
    # and give its slot back by going out: only the close does. Twice the
    # slots, closed so: then 32 new requests must all be answered.
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    closed = list(range(1, 4 * SLOTS, 2))
    fresh = list(range(4 * SLOTS + 1, 6 * SLOTS + 1, 2))
    c.send(order(closed, b"/llms-full.txt"))
    c.send(b"".join(h2frames.get_request(i, b"/llms-full.txt") for i in fresh))
    answered = heads_until(c, fresh)
    assert set(fresh) <= answered, f"{len(set(fresh) & answered)} of {len(fresh)} new requests answered"
    c.close()
