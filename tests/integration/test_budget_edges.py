"""Limits at their very edge, and a budget that runs out in the middle of a
request: each seen by a peer speaking raw frames or raw HTTP/1.1."""
import socket

import pytest

import h2frames
from conftest import TEST_BINARY, send_in_two
from test_hostile import CHUNKED_HEAD, PATIENCE, held_answers, hpack_integer

REFUSED_STREAM = 7


def frames_of(conn, stream_ids):
    """Frames read until each of `stream_ids` has been answered (HEADERS)
    or reset; returns {stream id: first such frame}."""
    first = {}
    conn.frames_until(lambda f: f.stream_id in stream_ids and f.type in (h2frames.HEADERS, h2frames.RST_STREAM)
                      and first.setdefault(f.stream_id, f) is not None and len(first) == len(stream_ids))
    return first


def literal(name, value):
    """An HPACK literal field without indexing, with a literal name."""
    return b"\x00" + hpack_integer(len(name)) + name + hpack_integer(len(value)) + value


def head_frames(stream_id, block, flags):
    """A header block as HEADERS and as many CONTINUATION frames as the
    default 16 KiB frame size needs."""
    size = 16384
    pieces = [block[i:i + size] for i in range(0, len(block), size)]
    out = []
    for i, piece in enumerate(pieces):
        last = h2frames.END_HEADERS if i == len(pieces) - 1 else 0
        if i == 0:
            out.append(h2frames.frame(h2frames.HEADERS, flags | last, stream_id, piece))
        else:
            out.append(h2frames.frame(h2frames.CONTINUATION, last, stream_id, piece))
    return b"".join(out)


GET_HEALTHZ = b"\x82\x86" + b"\x04\x08/healthz" + b"\x01\x09127.0.0.1"


def test_a_request_ending_after_the_answers_filled_is_refused_at_once(start_server):
    # Heads long enough to outlast the filling: a request left waiting for
    # its END_STREAM shows as a missing answer, not as the head limit's.
    s = start_server(binary=TEST_BINARY, env={"VELMORA_HEAD_TIMEOUT": "60"})
    c = h2frames.Connection(s.port, timeout=PATIENCE)
    c.start()
    # Heads that come while there is room, their requests not yet ended.
    waiting = list(range(1, 41, 2))
    c.send(b"".join(h2frames.frame(h2frames.HEADERS, h2frames.END_HEADERS, i, GET_HEALTHZ) for i in waiting))
    c.send(h2frames.frame(h2frames.PING, 0, 0, b"headsin!"))
    before = c.frames_until(lambda f: f.type == h2frames.PING and f.flags & h2frames.ACK)
    assert not [f for f in before if f.type == h2frames.RST_STREAM], before
    fillers = []
    try:
        for attempt, ending in enumerate(waiting):
            probe = 101 + 2 * attempt
            # Connections holding every answer they may: the first batch
            # fills the process's budget; later ones fill again what the
            # workers shed of it.
            batch = [held_answers(s.port) for _ in range(80 if attempt == 0 else 10)]
            for b in batch:
                begun = []
                b.frames_until(lambda f: f.type in (h2frames.RST_STREAM, h2frames.GOAWAY)
                               or (f.type == h2frames.HEADERS and begun.append(f) is None and len(begun) == 32))
            fillers += batch
            # A new request, refused only when the budget is full, and the
            # end of a waiting one, read together.
            c.send(h2frames.get_request(probe, b"/healthz")
                   + h2frames.frame(h2frames.DATA, h2frames.END_STREAM, ending))
            got = frames_of(c, {probe, ending})
            if got[probe].type != h2frames.RST_STREAM:
                continue  # room again: the budget was not full at that moment
            assert got[ending].type == h2frames.RST_STREAM, got
            assert int.from_bytes(got[ending].payload, "big") == REFUSED_STREAM, got
            return
        pytest.fail("the process's answers never filled")
    finally:
        for b in fillers:
            b.close()
        c.close()


def cargo_cost(length):
    """What the server counts for an x-cargo field of `length` bytes (more
    than 15): the field held (two 96-byte Headers, the value on the heap
    rounded to 16 bytes with 16 of bookkeeping), more than RFC 9113's count."""
    return 2 * 96 + (length + 1 + 15) // 16 * 16 + 16


# Four pseudo-header fields, each short enough to stay in its strings.
PSEUDO_COST = 4 * 2 * 96
LIMIT = 64 * 1024


def cargo_for(total):
    """Two x-cargo values that bring the counted head to exactly `total`."""
    half = (total - PSEUDO_COST) // 32 * 16
    first = next(n for n in range(16, LIMIT) if cargo_cost(n) == half)
    second = next(n for n in range(16, LIMIT) if cargo_cost(n) == total - PSEUDO_COST - half)
    assert PSEUDO_COST + cargo_cost(first) + cargo_cost(second) == total
    return first, second


# What a field costs is a multiple of 16 bytes, so the smallest head past
# the limit is 16 bytes past it.
@pytest.mark.parametrize("total,answered", [(LIMIT, True), (LIMIT + 16, False)], ids=["at-limit", "past-limit"])
def test_the_http2_head_limit_at_its_edge(server, total, answered):
    block = GET_HEALTHZ + b"".join(literal(b"x-cargo", b"c" * n) for n in cargo_for(total))
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start()
    c.send(head_frames(1, block, h2frames.END_STREAM))
    got = frames_of(c, {1})[1]
    c.close()
    if answered:
        assert got.type == h2frames.HEADERS, got
    else:
        assert got.type == h2frames.RST_STREAM, got


CONNECTION_LIMIT = 1024 * 1024


def synced(conn, tag):
    """Frames read until the server has acted on everything sent before.
    The answer to one PING may overtake a reset queued before it (a PING's
    answer goes first), but not a second round trip: whatever was ready
    left with the first answer. `tag`: 8 bytes."""
    seen = []
    for trip in (b"1", b"2"):
        ping = tag[:7] + trip
        conn.send(h2frames.frame(h2frames.PING, 0, 0, ping))
        seen += conn.frames_until(lambda f: f.type == h2frames.PING and f.flags & h2frames.ACK and f.payload == ping)
    return seen


def resets(frames):
    return {f.stream_id for f in frames if f.type == h2frames.RST_STREAM}


def test_a_head_refused_midway_keeps_none_of_its_later_fields(server):
    # Heads whose requests never end hold the connection's whole bound but
    # ROOM bytes. A head refused at a field past it leaves its later fields
    # unkept, however small: kept, they would stay counted for good (the
    # refused head is no longer the connection's to give back), and the
    # bound would no longer hold as many bytes as it should.
    room = 1008
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start()

    def holding(first_id, total):
        """Unfinished heads of LIMIT bytes each, the last of what is left,
        `total` in all."""
        ids, out = [], []
        while total > 0:
            size = min(LIMIT, total)
            block = GET_HEALTHZ + b"".join(literal(b"x-cargo", b"c" * n) for n in cargo_for(size))
            out.append(head_frames(first_id, block, 0))
            ids.append(first_id)
            first_id += 2
            total -= size
        return ids, b"".join(out)

    held, heads = holding(1, CONNECTION_LIMIT - room)
    c.send(heads)
    assert not resets(synced(c, b"held-all")), "the heads within the bound are held"
    # Its pseudo-header fields fit; the cargo does not; five small fields
    # after it would fit in the room again.
    refused = held[-1] + 2
    c.send(head_frames(refused, GET_HEALTHZ + literal(b"x-cargo", b"c" * 2000)
                       + b"".join(literal(b"x-a", b"1") for _ in range(5)), 0))
    assert refused in resets(synced(c, b"refused!"))
    c.send(b"".join(h2frames.frame(h2frames.RST_STREAM, 0, i, (8).to_bytes(4, "big")) for i in held))  # CANCEL
    synced(c, b"canceled")
    # The whole bound is the connection's again, to its last byte.
    again, heads = holding(refused + 2, CONNECTION_LIMIT)
    c.send(heads)
    assert not resets(synced(c, b"regained")) & set(again)
    c.close()


def read_answer_head(sock):
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


# A chunk-size line is held while it arrives up to 8 KiB: one byte short of
# that it is waited for, and at 8 KiB with no end in sight it is refused.
@pytest.mark.parametrize("length,status", [(8 * 1024 - 1, b"405"), (8 * 1024, b"400")], ids=["under", "at-limit"])
def test_the_chunk_line_limit_at_its_edge(server, length, status):
    line = b"1;e=" + b"a" * (length - 4)
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=PATIENCE)
    if status == b"405":  # the framing taken, the method answered
        # The line's end only once the server holds all of it unfinished.
        send_in_two(sock, server.port, CHUNKED_HEAD + line, b"\r\nx\r\n0\r\n\r\n")
    else:
        sock.sendall(CHUNKED_HEAD + line)
    try:
        data = read_answer_head(sock)
    except TimeoutError:
        pytest.fail(f"no answer to a {length}-byte chunk line left unfinished")
    sock.close()
    assert data.startswith(b"HTTP/1.1 " + status), data[:100]
