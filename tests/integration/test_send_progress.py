"""An HTTP/2 peer that takes an answer slowly but steadily keeps its
connection: the send limit runs from the last time the answer went on,
whether a window the peer opens lets it on or the peer reads what the
kernel holds."""
import socket
import time

import pytest

import h2frames
from conftest import TEST_BINARY

SEND = 1.0
# Several send limits of steady progress.
STEADY = 2.5 * SEND
PATIENCE = 10.0
LARGE = 8 * 1024 * 1024


@pytest.fixture(scope="module")
def server():
    from conftest import Server
    s = Server(binary=TEST_BINARY, env={"VELMORA_SEND_TIMEOUT": str(SEND)})
    yield s
    s.stop()


def data_bytes(frames):
    return sum(len(f.payload) for f in frames if f.type == h2frames.DATA)


def check(frames):
    goaways = [f.goaway() for f in frames if f.type == h2frames.GOAWAY]
    assert not goaways, f"cut off after {data_bytes(frames)} bytes of the answer: {goaways}"


def until(c, predicate):
    """Frames up to the first that matches, or to a GOAWAY; fails, briefly,
    at the close."""
    frames = []
    while True:
        try:
            f = c.next_frame()
        except ConnectionResetError:
            f = None
        assert f is not None, f"closed after {data_bytes(frames)} more bytes of the answer"
        frames.append(f)
        if f.type == h2frames.GOAWAY or predicate(f):
            return frames


def test_the_send_limit_runs_from_the_last_window_a_peer_opened(server):
    # A window opened 16 KiB at a time for several send limits keeps the
    # answer going; once it stays shut, the limit ends the connection.
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    c.send(h2frames.window_update(0, (1 << 31) - 1 - 65535))
    c.send(h2frames.get_request(1, b"/test/large"))
    frames = until(c, lambda f: f.type == h2frames.HEADERS and f.stream_id == 1)
    check(frames)
    got, start = 0, time.monotonic()
    while time.monotonic() - start < STEADY:
        c.send(h2frames.window_update(1, 16384))
        got += 16384
        frames = until(c, lambda f: data_bytes([f]) > 0)
        check(frames)
        while data_bytes(frames) < 16384:
            frames += until(c, lambda f: data_bytes([f]) > 0)
            check(frames)
        last = time.monotonic()
        time.sleep(0.2)
    # Then the window stays shut: the send limit runs from the last DATA
    # that went out, not from anything earlier.
    frames = until(c, lambda f: False)
    took = time.monotonic() - last
    assert frames[-1].goaway()[1] == h2frames.NO_ERROR
    assert 0.8 * SEND <= took < SEND + 0.9, f"cut off {took:.2f} s after the last DATA; the limit is {SEND} s"
    c.close()


def test_a_peer_that_reads_its_socket_slowly_keeps_its_answer(server):
    # A small receive buffer and no window to wait for: the server's writes
    # wait on the kernel, and go on as the peer reads.
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    sock.connect(("127.0.0.1", server.port))
    c = h2frames.Connection.__new__(h2frames.Connection)
    c.sock, c.buf = sock, b""
    sock.settimeout(PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, (1 << 31) - 1))
    c.send(h2frames.window_update(0, (1 << 31) - 1 - 65535))
    c.send(h2frames.get_request(1, b"/test/large"))
    start = time.monotonic()
    while time.monotonic() - start < STEADY:
        chunk = sock.recv(64 * 1024)
        assert chunk, "closed mid-answer"
        c.buf += chunk
        time.sleep(0.05)
    frames = until(c, lambda f: (
        f.stream_id == 1 and f.flags & h2frames.END_STREAM))
    check(frames)
    assert data_bytes(frames) == LARGE
    c.close()
