"""Clients that stall, trickle or stop reading: each is closed by its time
limit, and none can hold the process past a drain. The limits are set short
through the environment so that the suite takes seconds, and each to its
own value, so that a connection held to the wrong limit closes too early or
too late."""
import os
import re
import socket
import struct
import subprocess
import threading
import time

import pytest

import h2frames
from conftest import TEST_BINARY, curl, header_values, send_in_two
from test_shutdown import HeldHttp1, wait_send_blocked

# Seconds; a second apart, so that each close tells which limit made it.
HEAD, IDLE, H2_IDLE, SEND = 1.0, 2.0, 3.0, 4.0
LIMITS = {"VELMORA_HEAD_TIMEOUT": str(HEAD), "VELMORA_IDLE_TIMEOUT": str(IDLE),
          "VELMORA_H2_IDLE_TIMEOUT": str(H2_IDLE), "VELMORA_SEND_TIMEOUT": str(SEND)}
# A closed connection must be seen by then; without the limits none would be.
PATIENCE = 10.0


def assert_closed_by(limit, took):
    """A close made by `limit`: not before it, and well before the next
    limit would have made it (the sweep runs every tenth of the shortest
    limit; the rest is margin for a busy machine)."""
    assert limit * 0.9 <= took < limit + 0.9, f"closed after {took:.2f} s, the limit is {limit} s"


# The transports' own events: each time limit that passes, each stream
# refused, each connection ended for a limit.
DEBUG_LOG = {"VELMORA_LOG": "info,http=debug,http_trace=info"}


@pytest.fixture(scope="module")
def limited(request):
    from conftest import Server
    s = Server(binary=TEST_BINARY, env=LIMITS | DEBUG_LOG)
    yield s
    s.stop()


def logged(server, seen, *texts, timeout=5.0):
    """The first line after the first `seen` that holds every one of
    `texts`; fails if none comes in time."""
    deadline = time.monotonic() + timeout
    while True:
        for line in server.lines[seen:]:
            if " DEBUG http: " in line and all(t in line for t in texts):
                return line
        assert time.monotonic() < deadline, f"no debug line with {texts}; got {server.lines[seen:]}"
        time.sleep(0.05)


def read_until_closed(sock):
    """Everything the server sends until it closes; fails if it never does."""
    sock.settimeout(PATIENCE)
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    except TimeoutError:
        raise AssertionError(f"still open after {PATIENCE} s; got {data[:200]!r}")
    return data


class Trickler(threading.Thread):
    """Sends `data` one byte at a time, `interval` apart, until told to stop
    or the server closes."""

    def __init__(self, sock, data, interval=0.1):
        super().__init__(daemon=True)
        self.sock, self.data, self.interval = sock, data, interval
        self.halt = threading.Event()

    def run(self):
        for b in self.data:
            if self.halt.wait(self.interval):
                return
            try:
                self.sock.send(bytes([b]))
            except OSError:
                return


ENDLESS_HEAD = b"X-Slow: " + b"a" * 4000


@pytest.mark.parametrize("first,trickled,logged_as", [
    (b"", b"", "undecided"),                                     # says nothing
    (b"GET / HTTP/1.1\r\nHost: x\r\n", ENDLESS_HEAD, "http/1.1"),  # slowloris: one header byte at a time
    (b"PRI * HTTP/2.0\r\n", b"", "undecided"),                  # half an HTTP/2 preface
    # The preface, a byte at a time: complete only after 4.6 s, long after
    # the head limit, however each byte might push that limit back.
    (b"P", b"RI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "undecided"),
], ids=["silent", "slowloris", "half-preface", "trickled-preface"])
def test_a_head_that_does_not_arrive_in_time_is_closed(limited, first, trickled, logged_as):
    seen = len(limited.lines)
    sock = socket.create_connection(("127.0.0.1", limited.port))
    start = time.monotonic()
    sock.sendall(first)
    trickler = Trickler(sock, trickled, interval=0.2)
    trickler.start()
    data = read_until_closed(sock)
    took = time.monotonic() - start
    trickler.halt.set()
    sock.close()
    # Closed by the head limit, counted from the accept, with nothing said.
    assert data == b"", data[:100]
    assert_closed_by(HEAD, took)
    logged(limited, seen, "a time limit passed", f"protocol={logged_as}", "waiting_for=a request")


def test_the_head_limit_of_a_later_request_runs_from_its_first_byte(limited):
    sock = socket.create_connection(("127.0.0.1", limited.port))
    sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    sock.settimeout(5)
    assert sock.recv(65536).startswith(b"HTTP/1.1 200")
    # Idle for most of the head limit, then a head that never ends.
    time.sleep(HEAD * 0.8)
    start = time.monotonic()
    sock.sendall(b"GET /healthz HTTP/1.1\r\n")
    trickler = Trickler(sock, ENDLESS_HEAD, interval=0.1)
    trickler.start()
    assert read_until_closed(sock) == b""
    trickler.halt.set()
    assert_closed_by(HEAD, time.monotonic() - start)


CHUNKED_HEAD = b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"


def endless(first, filler):
    yield first
    while True:
        yield filler


# Chunked framing that never ends, or ends only after gigabytes of
# framing around a few bytes of body: each is answered at once, after no
# more than the kernel's buffers hold of it.
CHUNK_FRAMINGS = {
    "size-line": (lambda: endless(CHUNKED_HEAD + b"1", b"0" * 65536), b"400"),
    "extension": (lambda: endless(CHUNKED_HEAD + b"1;ext=", b"a" * 65536), b"400"),
    "trailer": (lambda: endless(CHUNKED_HEAD + b"0\r\nX-Trailer: ", b"a" * 65536), b"400"),
    # One byte of body in each chunk, under a 4 KB extension: the framing
    # counts against the body limit.
    "extended-chunks": (lambda: endless(CHUNKED_HEAD, b"1;e=" + b"a" * 4000 + b"\r\nx\r\n"), b"413"),
}


@pytest.mark.parametrize("framing", CHUNK_FRAMINGS)
def test_chunked_framing_is_bounded(server, framing):
    make, status = CHUNK_FRAMINGS[framing]
    sock = socket.create_connection(("127.0.0.1", server.port))
    sent = 0
    with pytest.raises(OSError):
        for piece in make():
            sock.sendall(piece)
            sent += len(piece)
            assert sent < 256 << 20, "all of it read"
    data = read_until_closed(sock)
    sock.close()
    assert data.startswith(b"HTTP/1.1 " + status), data[:100]
    # The limit's megabyte and what the kernel buffers on both sides.
    assert sent < 32 << 20, sent


@pytest.mark.parametrize("extension,status", [(7000, b"405"), (9000, b"400")])
def test_a_chunk_line_is_held_up_to_8_kib(server, extension, status):
    # The line arrives, then its end: held while it is shorter than 8 KiB.
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.settimeout(PATIENCE)
    send_in_two(sock, server.port, CHUNKED_HEAD + b"1;e=" + b"a" * extension, b"\r\nx\r\n0\r\n\r\n")
    data = sock.recv(65536)
    sock.close()
    assert data.startswith(b"HTTP/1.1 " + status), data[:100]


@pytest.mark.parametrize("framing,status", [(1 << 20, b"405"), ((1 << 20) + 1, b"413")])
def test_the_body_limit_counts_the_chunked_framing(server, framing, status):
    # One chunk whose size line and data make `framing` bytes, then, once
    # they are taken, the rest of the body.
    for digits in range(1, 8):
        size = framing - digits - 2
        if len(b"%x" % size) == digits:
            break
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.settimeout(PATIENCE)
    send_in_two(sock, server.port, CHUNKED_HEAD + b"%x\r\n" % size + b"x" * size, b"\r\n0\r\n\r\n")
    data = sock.recv(65536)
    sock.close()
    assert data.startswith(b"HTTP/1.1 " + status), data[:100]


def test_a_steady_chunked_body_ends_at_the_head_limit(limited):
    # Small chunks that keep coming, within the body limit: the body may
    # take as long as a head, not as long as it keeps arriving.
    seen = len(limited.lines)
    sock = socket.create_connection(("127.0.0.1", limited.port))
    start = time.monotonic()
    sock.sendall(CHUNKED_HEAD)
    closed = False
    while not closed and time.monotonic() - start < PATIENCE:
        try:
            sock.sendall(b"1;e=" + b"a" * 600 + b"\r\nx\r\n")
        except OSError:
            closed = True
        time.sleep(0.002)
    took = time.monotonic() - start
    sock.close()
    assert closed, "never closed"
    assert_closed_by(HEAD, took)
    logged(limited, seen, "a time limit passed", "protocol=http/1.1", "waiting_for=a request")


@pytest.mark.parametrize("request_bytes,status", [
    (b"\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", b"200 OK"),  # RFC 9112 §2.2
    (b"\r\n" * 8 + b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", b"200 OK"),
    (b"\r\n" * 9 + b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", b"400 Bad Request"),
    (b"GET /healthz HTTP/1.2\r\nHost: x\r\n\r\n", b"200 OK"),  # RFC 9110 §2.5
    (b"GET /healthz HTTP/1.9\r\nHost: x\r\n\r\n", b"200 OK"),
    (b"GET /healthz HTTP/2.1\r\nHost: x\r\n\r\n", b"400 Bad Request"),
], ids=["empty-line", "eight-empty-lines", "nine-empty-lines", "http-1.2", "http-1.9", "http-2.1"])
def test_the_request_lines_http1_should_accept(server, request_bytes, status):
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.settimeout(PATIENCE)
    sock.sendall(request_bytes)
    assert sock.recv(65536).startswith(b"HTTP/1.1 " + status + b"\r\n")
    sock.close()


def head_of(size):
    """A GET /healthz head of exactly `size` bytes, in 40-byte fields as a
    browser's cookies and a proxy's fields would make it."""
    start, end = b"GET /healthz HTTP/1.1\r\nHost: x\r\n", b"\r\n"
    fields = b"".join(b"X-F%03d: %s\r\n" % (i, b"v" * 30) for i in range((size - len(start) - 100) // 40))
    last = size - len(start) - len(fields) - len(end) - len(b"X-Last: \r\n")
    return start + fields + b"X-Last: " + b"z" * last + b"\r\n" + end


SMALL_GET = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"


def statuses(data):
    return re.findall(rb"HTTP/1\.1 (\d{3}) ", data)


@pytest.mark.parametrize("size,status", [(8000, b"200"), (9924, b"431")])
@pytest.mark.parametrize("arrival", ["first", "pipelined", "busy", "parked", "in-pieces"])
def test_a_head_gets_one_answer_however_it_arrives(server, size, status, arrival):
    head = head_of(size)
    assert len(head) == size
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.settimeout(PATIENCE)
    before = []
    if arrival == "pipelined":
        sock.sendall(SMALL_GET + head)
        before = [b"200"]
    else:
        if arrival in ("busy", "parked"):
            sock.sendall(SMALL_GET)
            assert statuses(sock.recv(65536)) == [b"200"]
            sock.sendall(SMALL_GET)  # from now on the connection keeps its buffer while requests come
            assert statuses(sock.recv(65536)) == [b"200"]
            if arrival == "parked":
                time.sleep(0.8)  # past the quiet spell after which it parks, and a sweep
        if arrival == "in-pieces":
            for i in range(0, len(head), 1000):
                sock.sendall(head[i:i + 1000])
                time.sleep(0.005)
        else:
            sock.sendall(head)
    data = b""
    while len(statuses(data)) < len(before) + 1:
        chunk = sock.recv(65536)
        assert chunk, data[-200:]
        data += chunk
    sock.close()
    assert statuses(data) == before + [status]


def test_an_idle_keep_alive_connection_is_closed(limited):
    sock = socket.create_connection(("127.0.0.1", limited.port))
    sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    sock.settimeout(5)
    assert sock.recv(65536).startswith(b"HTTP/1.1 200")
    start, seen = time.monotonic(), len(limited.lines)
    assert read_until_closed(sock) == b""
    assert_closed_by(IDLE, time.monotonic() - start)
    logged(limited, seen, "a time limit passed", "protocol=http/1.1", "waiting_for=a request")


def http2_answered(port, *setting_pairs):
    """An HTTP/2 connection that has had one answer, /healthz on stream 1."""
    c = h2frames.Connection(port, timeout=PATIENCE)
    c.start(*setting_pairs)
    c.send(h2frames.get_request(1, b"/healthz"))
    c.frames_until(lambda f: f.stream_id == 1 and f.flags & h2frames.END_STREAM)
    return c


def rest_of(c):
    """The frames until the server closes."""
    frames = []
    try:
        while (f := c.next_frame()) is not None:
            frames.append(f)
    except ConnectionResetError:
        pass
    except TimeoutError:
        raise AssertionError(f"still open after {PATIENCE} s; saw {frames}")
    return frames


@pytest.mark.parametrize("pings", [False, True])
def test_an_idle_http2_connection_gets_its_final_goaway(limited, pings):
    c = http2_answered(limited.port)
    start, seen = time.monotonic(), len(limited.lines)
    if pings:
        # A peer that keeps the line busy with PINGs (and reads their
        # answers) is idle all the same: idleness runs from the last answer.
        def ping():
            for i in range(int(PATIENCE / 0.2)):
                time.sleep(0.2)
                try:
                    c.send(h2frames.frame(h2frames.PING, 0, 0, bytes(8)))
                except OSError:
                    return
        threading.Thread(target=ping, daemon=True).start()
    frames = c.frames_until(lambda f: f.type == h2frames.GOAWAY)
    took = time.monotonic() - start
    frames += rest_of(c)
    goaways = [f.goaway() for f in frames if f.type == h2frames.GOAWAY]
    assert goaways == [(1, h2frames.NO_ERROR)], frames
    assert_closed_by(H2_IDLE, took)
    logged(limited, seen, "connection ended", "reason=idle")


@pytest.mark.parametrize("flags", [0, h2frames.END_HEADERS], ids=["headers-unfinished", "body-unsent"])
def test_an_http2_request_that_does_not_arrive_in_time_ends_the_connection(limited, flags):
    c = h2frames.Connection(limited.port, timeout=PATIENCE)
    c.start()
    block = b"\x82\x86\x84\x01\x09127.0.0.1"  # GET / on this host; no END_STREAM: a body would follow
    start, seen = time.monotonic(), len(limited.lines)
    c.send(h2frames.frame(h2frames.HEADERS, flags, 1, block))
    frames = c.frames_until(lambda f: f.type == h2frames.GOAWAY)
    assert_closed_by(HEAD, time.monotonic() - start)
    logged(limited, seen, "connection ended", "reason=the peer did not send in time")
    frames += rest_of(c)
    assert [f.type for f in frames if f.stream_id == 1 and f.type == h2frames.HEADERS] == []
    assert [f.type for f in frames][-1] == h2frames.GOAWAY, frames


def wait_closed_by_server(server_port, client_port, timeout=PATIENCE):
    """Polls until the server's end of the connection is no longer
    established (it has closed, while the client still holds its end)."""
    deadline = time.monotonic() + timeout
    query = f"( sport = :{server_port} and dport = :{client_port} )"
    while subprocess.run(["ss", "-tnH", "state", "established", query],
                         capture_output=True, text=True, check=True).stdout.strip():
        assert time.monotonic() < deadline, "the server still holds the connection"
        time.sleep(0.02)


def test_a_client_that_stops_reading_is_closed(limited):
    full = len(curl(limited.base + "/test/noisy")[2])
    held = HeldHttp1(limited.port, "/test/noisy", None)
    start, seen = time.monotonic(), len(limited.lines)
    wait_closed_by_server(limited.port, held.conn.sock.getsockname()[1])
    assert_closed_by(SEND, time.monotonic() - start)
    logged(limited, seen, "a time limit passed", "protocol=http/1.1", "waiting_for=the peer to read")
    # What had been sent still arrives, then the close: never the whole body.
    body = held.first
    try:
        body += held.response.read()
    except Exception:
        pass
    assert len(body) < full


def test_an_http2_peer_that_opens_no_window_is_closed(limited):
    c = h2frames.Connection(limited.port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    c.send(h2frames.get_request(1, b"/test/large"))
    frames = c.frames_until(lambda f: f.type == h2frames.HEADERS and f.stream_id == 1)
    start, seen = time.monotonic(), len(limited.lines)
    frames += c.frames_until(lambda f: f.type == h2frames.GOAWAY)
    assert_closed_by(SEND, time.monotonic() - start)
    logged(limited, seen, "connection ended", "reason=the peer took none of our bytes")
    frames += rest_of(c)
    assert not any(f.type == h2frames.DATA for f in frames), frames
    assert frames[-1].type == h2frames.GOAWAY, frames


def test_a_slow_but_steady_reader_is_not_cut_off(start_server):
    # Takes several times the send limit overall, but never stalls that
    # long. The send limit is a second here, so that twice it passes soon.
    send = 1.0
    s = start_server(binary=TEST_BINARY, env=LIMITS | {"VELMORA_SEND_TIMEOUT": str(send)})
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    sock.connect(("127.0.0.1", s.port))
    sock.sendall(b"GET /test/large HTTP/1.1\r\nHost: x\r\n\r\n")
    sock.settimeout(PATIENCE)
    data, start = b"", time.monotonic()
    while time.monotonic() - start < 2 * send:
        data += sock.recv(256 * 1024)
        time.sleep(0.05)
    while b"\r\n\r\n" not in data or len(data) < data.index(b"\r\n\r\n") + 4 + 8 * 1024 * 1024:
        chunk = sock.recv(1 << 20)
        assert chunk, "closed mid-answer"
        data += chunk
    assert re.search(rb"(?i)content-length: 8388608", data)
    sock.close()


def hpack_integer(n):
    """An HPACK integer with a 7-bit prefix (RFC 7541 §5.1)."""
    if n < 127:
        return bytes([n])
    out = [127]
    n -= 127
    while n >= 128:
        out.append(n % 128 + 128)
        n //= 128
    return bytes(out + [n])


def unfinished_head(stream_id, cargo):
    """HEADERS of a GET that never ends (END_HEADERS, no END_STREAM), with
    `cargo` in one literal field that HPACK keeps at full size."""
    block = (b"\x82\x86\x04\x02/x\x01\x09127.0.0.1" + b"\x00" + hpack_integer(7) + b"x-cargo"
             + hpack_integer(len(cargo)) + cargo)
    return h2frames.frame(h2frames.HEADERS, h2frames.END_HEADERS, stream_id, block)


def tiny_fields_head(stream_id):
    """HEADERS of a GET that never ends, with 95 fields of one byte each on
    the wire: the static table's accept-encoding (RFC 7541 Appendix A)."""
    block = b"\x82\x86\x04\x02/x\x01\x09127.0.0.1" + b"\x90" * 95
    return h2frames.frame(h2frames.HEADERS, h2frames.END_HEADERS, stream_id, block)


# What a head costs to hold, whether its bytes are few large fields or many
# tiny ones: about 1.5 MB per hundred streams either way.
HEADS = {
    "one-large-field": lambda i: unfinished_head(i, b"c" * 15000),
    "tiny-fields": tiny_fields_head,
}


@pytest.mark.parametrize("head", HEADS)
def test_the_heads_one_connection_holds_are_bounded(watched, head):
    # 100 streams with 15 KB heads whose requests never end would hold
    # 1.5 MB for one connection. Past its bound the server refuses new
    # streams (REFUSED_STREAM, which a client may retry) and keeps the
    # connection; once the client gives up the held ones, it is served.
    seen = len(watched.lines)
    c = h2frames.Connection(watched.port, timeout=PATIENCE)
    c.start()
    ids = list(range(1, 201, 2))
    c.send(b"".join(HEADS[head](i) for i in ids))
    frames = c.frames_until(lambda f: f.type == h2frames.RST_STREAM and f.stream_id == ids[-1])
    assert not [f for f in frames if f.type == h2frames.GOAWAY]
    refused = {f.stream_id: int.from_bytes(f.payload, "big") for f in frames if f.type == h2frames.RST_STREAM}
    assert set(refused.values()) == {7}  # REFUSED_STREAM
    held = [i for i in ids if i not in refused]
    assert held == ids[:len(held)] and 40 <= len(held) <= 80, held  # the first ones, about 1 MB of them
    logged(watched, seen, "stream refused", f"stream={ids[-1]}", "reason=the connection holds too many heads")
    c.send(b"".join(h2frames.frame(h2frames.RST_STREAM, 0, i, (8).to_bytes(4, "big")) for i in held))  # CANCEL
    # What the cancelled streams held is the connection's again: as many
    # new heads are held as before.
    again = list(range(201, 401, 2))
    c.send(b"".join(HEADS[head](i) for i in again))
    frames = c.frames_until(lambda f: f.type == h2frames.RST_STREAM and f.stream_id == again[-1])
    refused_again = {f.stream_id for f in frames if f.type == h2frames.RST_STREAM}
    held_again = [i for i in again if i not in refused_again]
    assert len(held_again) == len(held), (held, held_again)
    c.send(b"".join(h2frames.frame(h2frames.RST_STREAM, 0, i, (8).to_bytes(4, "big")) for i in held_again))
    c.send(h2frames.get_request(401, b"/healthz"))
    answer = c.frames_until(lambda f: f.stream_id == 401 and f.flags & h2frames.END_STREAM)
    assert answer[-1].type == h2frames.DATA and answer[-1].payload == b"ok", answer
    c.close()


@pytest.mark.parametrize("fields,answered", [(100, True), (101, False)])
def test_a_head_has_at_most_a_hundred_fields(server, fields, answered):
    # The four pseudo-header fields of get_request, then indexed ones.
    extra = b"\x90" * (fields - 4)
    f = h2frames.get_request(1, b"/healthz")
    request = h2frames.frame(h2frames.HEADERS, f[4], 1, f[9:] + extra)
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start()
    c.send(request + h2frames.get_request(3, b"/healthz"))
    frames = c.frames_until(lambda f: f.stream_id == 3 and f.flags & h2frames.END_STREAM)
    on_1 = [f for f in frames if f.stream_id == 1]
    if answered:
        assert on_1[-1].type == h2frames.DATA and on_1[-1].payload == b"ok", on_1
    else:
        assert [f.type for f in on_1] == [h2frames.RST_STREAM], on_1
    c.close()


@pytest.mark.parametrize("size,status", [(65_536, 404), (65_537, 413)])
def test_an_http2_request_body_past_its_allowance_is_refused(server, tmp_path, size, status):
    body = tmp_path / "body"
    body.write_bytes(b"b" * size)
    got, headers, _ = curl(server.base + "/no-such-form", "--data-binary", f"@{body}", http2=True)
    assert got == status
    assert len(header_values(headers, "date")) == 1, headers


def test_answers_in_progress_per_connection_are_capped(server):
    # A peer that opens no window holds every answer it asks for in
    # progress. Of 40 requests, 32 are answered (their HEADERS sent, their
    # bodies waiting for the window) and the rest wait, unhandled, until an
    # answer finishes: the window of one stream opens, and one more request
    # is answered.
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    ids = list(range(1, 81, 2))
    c.send(b"".join(h2frames.get_request(i, b"/healthz") for i in ids))
    frames = []
    answered = lambda: [f.stream_id for f in frames if f.type == h2frames.HEADERS]
    while len(answered()) < 32:
        frames.append(c.next_frame())
    # Nothing more comes while the 32 hold their slots: the answer to a PING
    # sent now, and a little while after it, bring no HEADERS.
    c.send(h2frames.frame(h2frames.PING, 0, 0, b"cap-test"))
    frames += c.frames_until(lambda f: f.type == h2frames.PING and f.flags & h2frames.ACK)
    c.sock.settimeout(0.5)
    try:
        while (f := c.next_frame()) is not None:
            frames.append(f)
    except TimeoutError:
        pass
    c.sock.settimeout(PATIENCE)
    assert answered() == ids[:32], answered()
    # One window opens: that answer ends, and its slot goes to the oldest
    # waiting request.
    c.send(h2frames.window_update(ids[0], 1024))
    frames += c.frames_until(lambda f: f.type == h2frames.HEADERS and f.stream_id not in ids[:32])
    assert answered() == ids[:33], answered()
    assert [f for f in frames if f.type == h2frames.DATA] == [f for f in frames if f.stream_id == ids[0]
                                                                and f.type == h2frames.DATA], frames
    c.close()


@pytest.mark.parametrize("http2", [False, True])
def test_a_stalled_client_cannot_hold_the_drain(start_server, http2):
    # The send limit at a second, so that the drain it bounds ends soon.
    s = start_server(binary=TEST_BINARY, env=LIMITS | {"VELMORA_SEND_TIMEOUT": "1.0"})
    if http2:
        c = h2frames.Connection(s.port, timeout=PATIENCE)
        c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
        c.send(h2frames.get_request(1, b"/test/large"))
        c.frames_until(lambda f: f.type == h2frames.HEADERS and f.stream_id == 1)
    else:
        held = HeldHttp1(s.port, "/test/noisy", None)
        wait_send_blocked(s.port, held.conn.sock.getsockname()[1])
    s.interrupt()
    s.wait_for_line("shutdown signal received")
    assert s.wait_exit(timeout=PATIENCE) == 0


def test_answers_compressed_as_they_stream_share_a_bounded_budget(start_server):
    # Each Brotli stream over a large body holds megabytes (about 5.5 MiB
    # charged of the 32 MiB budget): of eight clients holding compressed
    # 8 MiB answers open, the first few get br and the rest come
    # uncompressed, and every one arrives whole.
    def unbrotli(body):
        return subprocess.run(["brotli", "-dc"], input=body, capture_output=True, check=True).stdout

    s = start_server(binary=TEST_BINARY)
    want = curl(s.base + "/test/noisy")[2]
    held = [HeldHttp1(s.port, "/test/noisy", "br") for _ in range(8)]
    codings = [h.response.getheader("content-encoding") for h in held]
    compressed = codings.count("br")
    assert 4 <= compressed < len(held), codings
    assert codings == ["br"] * compressed + [None] * (len(held) - compressed), codings
    for h, coding in zip(held, codings):
        body = h.rest()
        assert (unbrotli(body) if coding else body) == want
    # Once they are done, the budget is whole again.
    again = HeldHttp1(s.port, "/test/noisy", "br")
    assert again.response.getheader("content-encoding") == "br"
    assert unbrotli(again.rest()) == want


ENHANCE_YOUR_CALM = 11
PRIORITY, CANCEL = 2, 8


def cpu_seconds(pid):
    """User and system CPU time the process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_request(stream_id, headers=()):
    """HEADERS of a GET /healthz whose request has not ended (no END_STREAM)."""
    f = h2frames.get_request(stream_id, b"/healthz", headers=headers)
    return f[:4] + bytes([h2frames.END_HEADERS]) + f[5:]


def stream_flood(make, per_batch=200):
    """Batches of `make(stream_id)` on fresh stream ids."""
    next_id = 1
    while True:
        batch = b"".join(make(i) for i in range(next_id, next_id + 2 * per_batch, 2))
        next_id += 2 * per_batch
        yield batch


def reset_stream(stream_id):
    return open_request(stream_id) + h2frames.frame(h2frames.RST_STREAM, 0, stream_id, CANCEL.to_bytes(4, "big"))


def paced(batches, pause):
    for batch in batches:
        yield batch
        time.sleep(pause)


def frame_flood(first, repeated):
    yield first + repeated * 200
    while True:
        yield repeated * 200


def flood_once_gone(first, repeated):
    """`first`, and once the server is done with its stream (answered or
    reset it: a tenth of a second is plenty on loopback), the flood."""
    yield first
    time.sleep(0.1)
    yield from frame_flood(b"", repeated)


# Frames that make the server work and ask for nothing it serves.
FLOODS = {
    "ping": lambda: frame_flood(b"", h2frames.frame(h2frames.PING, 0, 0, bytes(8))),
    "settings": lambda: frame_flood(b"", h2frames.settings()),
    "window-update": lambda: frame_flood(b"", h2frames.window_update(0, 1)),
    "empty-data": lambda: frame_flood(open_request(1), h2frames.frame(h2frames.DATA, 0, 1)),
    "priority": lambda: frame_flood(b"", h2frames.frame(PRIORITY, 0, 3, struct.pack(">IB", 0, 15))),
    "unknown-frames": lambda: frame_flood(b"", h2frames.frame(0x20, 0, 0, b"x")),
    "reset-streams": lambda: stream_flood(reset_stream),
    # The same spread over half a second, 50 every 20 ms: the budget refills
    # as they come, yet it ends the flood before nghttp2's own limit on
    # resets (1,000 at once, refilled by the second) would, with
    # INTERNAL_ERROR.
    "paced-resets": lambda: paced(stream_flood(reset_stream, per_batch=50), 0.02),
    # Requests reset as soon as they are sent: none earns its token back.
    "rapid-reset": lambda: stream_flood(
        lambda i: h2frames.get_request(i, b"/healthz")
        + h2frames.frame(h2frames.RST_STREAM, 0, i, CANCEL.to_bytes(4, "big"))),
    # Frames on streams that are gone, which nghttp2 drops unseen: window
    # updates on an answered stream, DATA and resets on a stream the
    # server reset (an upper-case field name), HEADERS on it.
    "closed-stream-window-updates": lambda: flood_once_gone(h2frames.get_request(1, b"/healthz"),
                                                            h2frames.window_update(1, 1)),
    "reset-stream-data": lambda: flood_once_gone(open_request(1, headers=[(b"X-Bad", b"1")]),
                                                 h2frames.frame(h2frames.DATA, 0, 1, b"d" * 100)),
    "reset-stream-resets": lambda: flood_once_gone(
        open_request(1, headers=[(b"X-Bad", b"1")]), h2frames.frame(h2frames.RST_STREAM, 0, 1, CANCEL.to_bytes(4, "big"))),
    "reset-stream-headers": lambda: flood_once_gone(open_request(1, headers=[(b"X-Bad", b"1")]),
                                                    h2frames.get_request(1, b"/healthz")),
    # A request body nobody reads, in one-byte frames.
    "tiny-data": lambda: frame_flood(open_request(1), h2frames.frame(h2frames.DATA, 0, 1, b"d")),
}
# An upper-case field name: each block ends in a stream error. A stream
# stays open until its reset is sent, so the flooder waits for the resets
# of each batch, as it must to stay within the streams it may open.
BAD_BLOCKS_PER_BATCH = 64
FLOODS["bad-header-blocks"] = lambda: stream_flood(
    lambda i: h2frames.get_request(i, b"/", headers=[(b"X-Bad", b"1")]), BAD_BLOCKS_PER_BATCH)
BAD_BLOCK_SIZE = len(h2frames.get_request(1, b"/", headers=[(b"X-Bad", b"1")]))


def lockstep_flood(c, batches):
    """Sends each batch of header blocks once the previous one's last stream
    is reset; the frames until the server closes."""
    frames = []
    for batch in batches:
        last = int.from_bytes(batch[-BAD_BLOCK_SIZE + 5:-BAD_BLOCK_SIZE + 9], "big")
        try:
            c.send(batch)
        except OSError:
            return frames + rest_of(c)
        while True:
            try:
                f = c.next_frame()
            except ConnectionResetError:
                return frames
            if f is None:
                return frames
            frames.append(f)
            if f.type == h2frames.GOAWAY:
                return frames + rest_of(c)
            if f.type == h2frames.RST_STREAM and f.stream_id == last:
                break
        assert time.monotonic() - c.started < PATIENCE, "never ended"


@pytest.mark.parametrize("kind", FLOODS)
def test_a_flood_of_frames_that_do_no_work_is_ended(watched, kind):
    server, seen = watched, len(watched.lines)
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start()
    c.started = time.monotonic()
    halt = threading.Event()

    def flood():
        for batch in FLOODS[kind]():
            if halt.is_set():
                return
            try:
                c.send(batch)
            except OSError:
                return

    cpu_before = cpu_seconds(server.proc.pid)
    start = time.monotonic()
    if kind == "bad-header-blocks":
        frames = lockstep_flood(c, FLOODS[kind]())
    else:
        threading.Thread(target=flood, daemon=True).start()
        try:
            frames = rest_of(c)
        finally:
            halt.set()
    took = time.monotonic() - start
    goaways = [f.goaway()[1] for f in frames if f.type == h2frames.GOAWAY]
    assert goaways == [ENHANCE_YOUR_CALM], frames[-5:]
    # Ended in milliseconds; the margins only tell that from a flood served
    # until a time limit.
    assert took < 3, took
    assert cpu_seconds(server.proc.pid) - cpu_before < 1.0
    logged(server, seen, "connection ended", "reason=too many frames that do no work")
    c.close()



def test_a_flooder_that_reads_nothing_is_no_longer_read(server):
    # Once its GOAWAY is queued nothing more is read: what the flooder can
    # push is what the kernel buffers hold, and the socket closes a second
    # later (resetting the flooder's sends).
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", server.port))
    sock.settimeout(PATIENCE)
    sock.sendall(h2frames.PREFACE + h2frames.settings())
    pings = h2frames.frame(h2frames.PING, 0, 0, bytes(8)) * 4000
    sent, start = 0, time.monotonic()
    with pytest.raises((ConnectionResetError, BrokenPipeError)):
        while time.monotonic() - start < PATIENCE:
            sock.sendall(pings)
            sent += len(pings)
        raise AssertionError(f"still read after {PATIENCE} s: {sent >> 20} MiB taken")
    assert sent < 64 << 20, sent
    sock.close()


def settled_after_shedding(conns):
    """The frames each connection of `conns` was sent, read from all of them
    at once until at least one has been ended (a GOAWAY, then the close),
    and then nothing has come for two sweeps (half a second apart
    at the default limits): by then the workers have shed all they will."""
    def one_ended(frames, closed):
        return any(shut and any(f.type == h2frames.GOAWAY for f in mine) for mine, shut in zip(frames, closed))

    frames, _ = h2frames.read_together(conns, one_ended, quiet=1.0, timeout=PATIENCE)
    return frames


def test_the_heads_the_process_holds_are_bounded(start_server):
    # 80 connections of 100 unfinished 15 KB heads each: each keeps about
    # 1 MB of them, 80 MB in all, past what the process holds. New streams
    # are refused, and the connections holding the most are ended.
    s = start_server(binary=TEST_BINARY)
    conns = []
    for _ in range(80):
        c = h2frames.Connection(s.port, timeout=PATIENCE)
        c.start()
        c.send(b"".join(unfinished_head(i, b"c" * 15000) for i in range(1, 201, 2)))
        conns.append(c)
    outcomes = []
    for frames in settled_after_shedding(conns):
        refused = len([f for f in frames if f.type == h2frames.RST_STREAM])
        goaways = [f.goaway()[1] for f in frames if f.type == h2frames.GOAWAY]
        outcomes.append((refused, goaways))
    ended = [refused for refused, goaways in outcomes if goaways == [ENHANCE_YOUR_CALM]]
    assert ended, outcomes
    # Those ended held the most: about 1 MB, most of their hundred streams.
    assert all(refused <= 60 for refused in ended), outcomes
    # A newcomer is served.
    assert curl(s.base + "/healthz", http2=True)[0] == 200
    # Once they are gone, what they held is free again: 50 connections
    # holding 0.9 MB each, 45 MB in all, are all kept.
    for c in conns:
        c.close()
    deadline = time.monotonic() + PATIENCE
    while True:
        again = []
        for _ in range(50):
            c = h2frames.Connection(s.port, timeout=PATIENCE)
            c.start()
            c.send(b"".join(unfinished_head(i, b"c" * 15000) for i in range(1, 121, 2)))
            c.send(h2frames.get_request(121, b"/healthz"))
            again.append(c)
        refused = 0
        for c in again:
            frames = c.frames_until(lambda f: f.stream_id == 121 and f.flags & h2frames.END_STREAM)
            refused += len([f for f in frames if f.type == h2frames.RST_STREAM])
            c.close()
        if refused == 0:
            break
        assert time.monotonic() < deadline, f"the heads of closed connections still count: {refused} refused"


def held_answers(port):
    """A connection that closes every stream's window and asks for the page
    on 128 streams: 32 answers begin and wait for a window, 96 requests wait
    for them; the server holds all of them."""
    c = h2frames.Connection(port, timeout=PATIENCE)
    c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, 0))
    c.send(b"".join(h2frames.get_request(i, b"/") for i in range(1, 257, 2)))
    return c


def test_the_answers_the_process_holds_are_bounded(start_server):
    # 80 such connections hold about 270 KB of answers each, 21 MB in all,
    # past what the process holds. Streams past it are refused, and the
    # connections holding the most are ended.
    s = start_server(binary=TEST_BINARY)
    conns = [held_answers(s.port) for _ in range(80)]
    outcomes = []
    for frames in settled_after_shedding(conns):
        refused = {int.from_bytes(f.payload, "big") for f in frames if f.type == h2frames.RST_STREAM}
        goaways = [f.goaway()[1] for f in frames if f.type == h2frames.GOAWAY]
        outcomes.append((len([f for f in frames if f.type == h2frames.HEADERS]), refused, goaways))
    assert any(refused == {7} for _, refused, _ in outcomes), outcomes  # REFUSED_STREAM
    assert any(goaways == [ENHANCE_YOUR_CALM] for _, _, goaways in outcomes), outcomes
    # The first connections were served before the budget ran out: each
    # had all 32 answers it may hold begun.
    assert outcomes[0][0] == 32, outcomes
    # Once they are gone, what they held is free again: 50 more such
    # connections, 13 MB, are all kept.
    for c in conns:
        c.close()
    deadline = time.monotonic() + PATIENCE
    while True:
        again = [held_answers(s.port) for _ in range(50)]
        refused = 0
        for c in again:
            # A refusal is queued as the requests are read, before any
            # answer begins.
            begun = []
            frames = c.frames_until(lambda f: f.type in (h2frames.RST_STREAM, h2frames.GOAWAY)
                                    or (f.type == h2frames.HEADERS and begun.append(f) is None and len(begun) == 32))
            refused += len([f for f in frames if f.type in (h2frames.RST_STREAM, h2frames.GOAWAY)])
            c.close()
        if refused == 0:
            break
        assert time.monotonic() < deadline, f"the answers of closed connections still count: {refused} refused"


def test_the_listen_backlog_is_the_systems(server):
    out = subprocess.run(["ss", "-ltnH", f"sport = :{server.port}"], capture_output=True, text=True,
                         check=True).stdout
    assert int(out.split()[2]) >= 511, out  # for a listener, Send-Q is its backlog


HONEST = {
    # Enough answers that a few hundred bytes of each never given back to
    # the process's budgets would fill them.
    "h2load-many-streams": lambda base: ["h2load", "-n", "100000", "-c", "2", "-m", "128", base + "/healthz"],
    "h2load-small-windows": lambda base: ["h2load", "-n", "200", "-c", "2", "-m", "32", "-w", "16", "-W", "16",
                                          "-H", "accept-encoding: br", base + "/?lang=fr"],
    # 16 KiB windows: a WINDOW_UPDATE for every 8 KiB of 16 MiB, thousands.
    "nghttp-small-windows": lambda base: ["nghttp", "-n", "-w", "14", "-W", "14", "-m", "16", base + "/test/large"],
    "h2load-32-connections": lambda base: ["h2load", "-n", "3200", "-c", "32", "-m", "10",
                                           "-H", "accept-encoding: br", base + "/?lang=ar"],
    # A browser's first visit: the page and every asset it links, on one
    # connection.
    "nghttp-page-and-assets": lambda base: ["nghttp", "-n", "-a", base + "/"],
    "curl": lambda base: ["curl", "-sS", "--http2-prior-knowledge", "-o", "/dev/null", base + "/test/large"],
}


@pytest.fixture(scope="module")
def watched():
    """The test server logging each connection it ends and stream it refuses."""
    from conftest import Server
    s = Server(binary=TEST_BINARY, env={"VELMORA_LOG": "info,http=debug,http_trace=info"})
    yield s
    s.stop()


@pytest.mark.parametrize("client", HONEST)
def test_honest_clients_stay_within_the_budgets(watched, client):
    seen = len(watched.lines)
    out = subprocess.run(HONEST[client](watched.base), capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-2000:]
    if client.startswith("h2load"):
        assert re.search(r"requests: \d+ total, \d+ started, (\d+) done, \1 succeeded, 0 failed, 0 errored",
                         out.stdout), out.stdout
    assert not [line for line in watched.lines[seen:] if " DEBUG http: " in line]
