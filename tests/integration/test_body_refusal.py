"""An HTTP/2 request body past what the server takes of one: the stream is
answered 413 and then reset with NO_ERROR, which tells the client to stop
sending it, and the connection serves on."""
import pytest

import h2frames

PATIENCE = 5.0


def post_head(stream_id, path=b"/no-such-form", authority=b"127.0.0.1"):
    """HEADERS of a POST whose body follows: indexed :method POST (3) and
    :scheme http (6), literal :path and :authority."""
    block = b"\x83\x86" + b"\x04" + bytes([len(path)]) + path + b"\x01" + bytes([len(authority)]) + authority
    return h2frames.frame(h2frames.HEADERS, h2frames.END_HEADERS, stream_id, block)


def test_a_body_past_its_allowance_is_answered_413_then_reset(test_server):
    c = h2frames.Connection(test_server.port, timeout=PATIENCE)
    c.start()
    piece = h2frames.frame(h2frames.DATA, 0, 1, b"b" * 16000)
    # 64,000 bytes fit the first window; the server opens more as it takes
    # them, and 2,000 more go past the 64 KiB it takes.
    c.send(post_head(1) + piece * 4)
    c.frames_until(lambda f: f.type == h2frames.WINDOW_UPDATE and f.stream_id == 1)
    c.send(h2frames.frame(h2frames.DATA, 0, 1, b"b" * 2000))
    try:
        frames = c.frames_until(lambda f: f.type in (h2frames.RST_STREAM, h2frames.GOAWAY) and f.stream_id in (0, 1))
    except TimeoutError:
        raise AssertionError(f"no reset of the refused stream within {PATIENCE} s")
    on_1 = [f for f in frames if f.stream_id == 1 and f.type in (h2frames.HEADERS, h2frames.RST_STREAM)]
    assert [f.type for f in on_1] == [h2frames.HEADERS, h2frames.RST_STREAM], frames
    assert b"413" in on_1[0].payload, on_1[0].payload  # :status 413, a literal HPACK keeps whole
    assert int.from_bytes(on_1[1].payload, "big") == h2frames.NO_ERROR
    # The connection serves on.
    c.send(h2frames.get_request(3, b"/healthz"))
    answer = c.frames_until(lambda f: f.stream_id == 3 and f.flags & h2frames.END_STREAM)
    assert not [f for f in answer if f.type == h2frames.GOAWAY], answer
    c.close()
