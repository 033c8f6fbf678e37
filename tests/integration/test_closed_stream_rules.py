"""Frames on streams that are not open, which nghttp2 (keeping no closed
streams) would let pass unseen: on a stream the client closed they are a
connection error of type STREAM_CLOSED; on an id it skipped, which was never
open, PROTOCOL_ERROR; on a stream the server reset they may still be in
flight and are ignored."""
import pytest

import h2frames

STREAM_CLOSED = 5
PATIENCE = 10.0


def open_request(stream_id, headers=()):
    f = h2frames.get_request(stream_id, b"/healthz", headers=headers)
    return f[:4] + bytes([h2frames.END_HEADERS]) + f[5:]


def answered(c, stream_id):
    c.send(h2frames.get_request(stream_id, b"/healthz"))
    c.frames_until(lambda f: f.stream_id == stream_id and f.flags & h2frames.END_STREAM)


def reset_by_the_server(c, stream_id):
    # An upper-case field name: nghttp2 resets the stream.
    c.send(open_request(stream_id, headers=[(b"X-Bad", b"1")]))
    c.frames_until(lambda f: f.type == h2frames.RST_STREAM and f.stream_id == stream_id)


def skipped(c, stream_id):
    """Opens the stream two ids past `stream_id`, which is never opened."""
    answered(c, stream_id + 2)


DATA = h2frames.frame(h2frames.DATA, 0, 1, b"late")
LATE_HEADERS = h2frames.get_request(1, b"/healthz")

# How stream 1 came to be not open, the frame then sent on it, and the
# connection error that follows (None: the frame is ignored).
CASES = {
    "data-on-a-closed-stream": (answered, DATA, STREAM_CLOSED),
    "headers-on-a-closed-stream": (answered, LATE_HEADERS, STREAM_CLOSED),
    "data-on-a-skipped-stream": (skipped, DATA, h2frames.PROTOCOL_ERROR),
    "headers-on-a-skipped-stream": (skipped, LATE_HEADERS, h2frames.PROTOCOL_ERROR),
    "data-on-a-stream-the-server-reset": (reset_by_the_server, DATA, None),
    "headers-on-a-stream-the-server-reset": (reset_by_the_server, LATE_HEADERS, None),
}


@pytest.mark.parametrize("case", CASES)
def test_a_frame_on_a_stream_that_is_not_open(test_server, case):
    setup, late, code = CASES[case]
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start()
    setup(c, 1)
    c.send(late + h2frames.frame(h2frames.PING, 0, 0, b"after it"))
    frames = c.frames_until(lambda f: f.type == h2frames.GOAWAY or (
        f.type == h2frames.PING and f.flags & h2frames.ACK and f.payload == b"after it"))
    goaways = [f.goaway()[1] for f in frames if f.type == h2frames.GOAWAY]
    assert goaways == ([code] if code is not None else []), frames
    if code is None:
        # Nothing is answered on it, and the connection serves on.
        assert not [f for f in frames if f.stream_id == 1 and f.type == h2frames.HEADERS], frames
        answered(c, 3)
    c.close()
