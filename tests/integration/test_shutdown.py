"""SIGINT drains: answers in flight complete, then the process exits 0."""
import hashlib
import http.client
import os
import re
import signal
import socket
import subprocess
import time

import pytest

import h2frames
from conftest import TEST_BINARY, Server, curl


def wait_send_blocked(server_port, client_port, timeout=10):
    """Polls until the server's socket towards `client_port` takes no more:
    the kernel reports a socket writable only while at most two thirds of its
    send buffer is queued, so beyond that the server's write waits."""
    deadline = time.monotonic() + timeout
    query = f"( sport = :{server_port} and dport = :{client_port} )"
    while True:
        out = subprocess.run(["ss", "-tnmH", "state", "established", query],
                             capture_output=True, text=True, check=True).stdout
        mem = re.search(r"skmem:\(([^)]*)\)", out)
        if mem:
            fields = dict(re.findall(r"([a-z]+)(\d+)", mem.group(1)))
            if 3 * int(fields["w"]) > 2 * int(fields["tb"]):
                return
        assert time.monotonic() < deadline, f"the server's send never filled: {out!r}"
        time.sleep(0.01)


class HeldHttp1:
    """A GET over HTTP/1.1 whose reader stops after the first bytes of the
    body. Its receive buffer is small and fixed (no autotuning), so the rest
    of the answer cannot hide in the kernel: the server's send stays
    unfinished until the reader goes on."""

    def __init__(self, port, path, encoding):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        sock.settimeout(30)
        sock.connect(("127.0.0.1", port))
        self.conn = http.client.HTTPConnection("127.0.0.1", port)
        self.conn.sock = sock
        self.conn.request("GET", path, headers={"accept-encoding": encoding} if encoding else {})
        self.response = self.conn.getresponse()
        assert self.response.status == 200
        self.first = self.response.read(65536)
        wait_send_blocked(port, sock.getsockname()[1])

    def rest(self):
        body = self.first + self.response.read()
        self.conn.close()
        return body


class HeldHttp2:
    """A GET over HTTP/2 with a 16 KiB stream window: once the server has
    sent that much it must wait for a WINDOW_UPDATE that comes only when the
    reader goes on."""

    WINDOW = 16384

    def __init__(self, port, path, encoding):
        self.c = h2frames.Connection(port, timeout=30)
        self.c.start((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, self.WINDOW))
        headers = [(b"accept-encoding", encoding.encode())] if encoding else []
        self.c.send(h2frames.get_request(1, path.encode(), headers=headers))
        self.data = []
        self.done = False
        # Wait for the first data: the answer is under way.
        while not self.data:
            self._take(self.c.next_frame(), grant=False)

    def _take(self, f, grant):
        assert f is not None, "closed before the answer ended"
        if f.stream_id != 1:
            return
        assert f.type != h2frames.RST_STREAM, f
        if f.type == h2frames.DATA:
            self.data.append(f.payload)
            if grant and f.payload:
                self.c.send(h2frames.window_update(1, len(f.payload)) + h2frames.window_update(0, len(f.payload)))
        if f.type in (h2frames.DATA, h2frames.HEADERS) and f.flags & h2frames.END_STREAM:
            self.done = True

    def rest(self):
        # What the stalled window held back, then everything else.
        sent = sum(len(d) for d in self.data)
        self.c.send(h2frames.window_update(1, sent) + h2frames.window_update(0, sent))
        while not self.done:
            self._take(self.c.next_frame(), grant=True)
        self.c.close()
        return b"".join(self.data)


def wait_refused(port, timeout=10):
    """Polls until a new connection is refused. A connect that meets the
    listener as it closes is reset instead: that too is a refusal."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        except (ConnectionRefusedError, ConnectionResetError):
            return
        assert time.monotonic() < deadline, "new connections are still accepted"
        time.sleep(0.01)


@pytest.mark.parametrize("http2,encoding", [(False, None), (True, None), (False, "br"), (True, "gzip")])
def test_sigint_during_large_response(start_server, http2, encoding):
    s = start_server(binary=TEST_BINARY)
    # 8 MiB that compresses only to about 6 MiB: more than the server's
    # socket send buffer can take (4 MiB at most here).
    want = hashlib.sha256(curl(s.base + "/test/noisy")[2]).hexdigest()
    client = (HeldHttp2 if http2 else HeldHttp1)(s.port, "/test/noisy", encoding)
    s.interrupt()
    s.wait_for_line("shutdown signal received")
    # New connections are refused from now on...
    wait_refused(s.port)
    # ...a second SIGINT changes nothing, and the held answer keeps the
    # process alive...
    s.proc.send_signal(signal.SIGINT)
    assert s.proc.poll() is None
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", s.port), timeout=2).close()
    body = client.rest()
    if encoding:
        body = subprocess.run(["brotli" if encoding == "br" else "gzip", "-dc"], input=body,
                              capture_output=True).stdout
    assert hashlib.sha256(body).hexdigest() == want
    # ...and once the answer is out, the process exits 0.
    assert s.wait_exit(timeout=20) == 0
    assert sum("shutdown signal received" in l for l in s.lines) == 1


@pytest.mark.parametrize("cpus", ["0", None])
def test_worker_threads_follow_the_processors_and_drain(start_server, cpus):
    """On one processor the main thread serves every connection itself (no
    worker thread); otherwise there is a worker per processor. Either way a
    SIGINT lets the answers in flight finish, over both protocols."""
    s = start_server(binary=TEST_BINARY, cpus=cpus)
    processors = 1 if cpus else len(os.sched_getaffinity(0))
    workers = [n for n in s.thread_names() if n.startswith("worker-")]
    assert len(workers) == (0 if processors == 1 else processors), s.thread_names()
    want = hashlib.sha256(curl(s.base + "/test/noisy")[2]).hexdigest()
    held = [HeldHttp1(s.port, "/test/noisy", None), HeldHttp2(s.port, "/test/noisy", "gzip")]
    # Meanwhile others are served, on the same thread.
    assert curl(s.base + "/healthz")[2] == b"ok"
    assert curl(s.base + "/healthz", http2=True)[2] == b"ok"
    s.interrupt()
    wait_refused(s.port)
    plain = held[0].rest()
    packed = subprocess.run(["gzip", "-dc"], input=held[1].rest(), capture_output=True).stdout
    assert hashlib.sha256(plain).hexdigest() == want
    assert hashlib.sha256(packed).hexdigest() == want
    assert s.wait_exit(timeout=20) == 0


def test_idle_keep_alive_connections_close_at_once(start_server):
    s = start_server()
    h1 = socket.create_connection(("127.0.0.1", s.port))
    h1.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    assert h1.recv(4096).endswith(b"ok")
    h2 = h2frames.Connection(s.port)
    h2.start()
    s.interrupt()
    assert s.wait_exit(timeout=10) == 0
    h1.settimeout(5)
    assert h1.recv(4096) == b""  # closed without another word
    frames = []
    while (f := h2.next_frame()) is not None:
        frames.append(f)
    # The notice, then (the PING unanswered) the final GOAWAY: no stream was
    # taken, and nothing went wrong.
    goaways = [f.goaway() for f in frames if f.type == h2frames.GOAWAY]
    assert goaways == [(2**31 - 1, h2frames.NO_ERROR), (0, h2frames.NO_ERROR)], frames
    assert frames[-1].type == h2frames.GOAWAY
    h1.close()
    h2.close()


def test_sigterm_keeps_its_default_action(start_server):
    s = start_server()
    s.wait_sigint_handled()
    s.proc.send_signal(signal.SIGTERM)
    assert s.wait_exit() == -signal.SIGTERM
    assert not any("shutdown signal received" in l for l in s.lines)


def test_shutdown_with_quiet_log_still_drains(start_server):
    s = start_server(env={"VELMORA_LOG": "warn"}, wait_for_start=False)
    s.wait_healthy()
    s.interrupt()
    assert s.wait_exit() == 0
    assert s.lines == []


def test_http2_graceful_stop_serves_streams_opened_before_the_final_goaway(start_server):
    s = start_server()
    c = h2frames.Connection(s.port)
    c.start()
    s.interrupt()
    # First a shutdown notice: a GOAWAY naming the highest stream id, so the
    # client stops opening streams, and a PING to time the round trip.
    seen = c.frames_until(lambda f: f.type == h2frames.PING)
    notice = [f for f in seen if f.type == h2frames.GOAWAY]
    assert [f.goaway() for f in notice] == [(2**31 - 1, h2frames.NO_ERROR)]
    ping = seen[-1]
    assert not ping.flags & h2frames.ACK
    # A stream the client opened before it saw the notice is still served.
    c.send(h2frames.get_request(1, b"/healthz"))
    answer = c.frames_until(lambda f: f.stream_id == 1 and f.flags & h2frames.END_STREAM)
    headers = [f for f in answer if f.type == h2frames.HEADERS and f.stream_id == 1]
    assert headers and headers[0].payload[:1] == b"\x88"  # :status 200, indexed
    assert b"".join(f.payload for f in answer if f.type == h2frames.DATA and f.stream_id == 1) == b"ok"
    # The PING answered, the final GOAWAY names the last stream taken...
    c.send(h2frames.frame(h2frames.PING, h2frames.ACK, 0, ping.payload))
    final = c.frames_until(lambda f: f.type == h2frames.GOAWAY)[-1]
    assert final.goaway() == (1, h2frames.NO_ERROR)
    # ...and a stream opened after it is not served.
    c.send(h2frames.get_request(3, b"/healthz"))
    rest = []
    while (f := c.next_frame()) is not None:
        rest.append(f)
    assert [f for f in rest if f.stream_id == 3] == []
    c.close()
    assert s.wait_exit(timeout=10) == 0


def test_http2_graceful_stop_does_not_wait_for_a_peer_that_never_answers_the_ping(start_server):
    s = start_server()
    c = h2frames.Connection(s.port)
    c.start()
    s.interrupt()
    frames = []
    while (f := c.next_frame()) is not None:
        frames.append(f)
    goaways = [f.goaway() for f in frames if f.type == h2frames.GOAWAY]
    assert goaways == [(2**31 - 1, h2frames.NO_ERROR), (0, h2frames.NO_ERROR)]
    c.close()
    assert s.wait_exit(timeout=10) == 0


def server_receive_queue(server_port, client_port):
    """Bytes the server's socket towards `client_port` holds unread."""
    out = subprocess.run(["ss", "-tnH", f"( sport = :{server_port} and dport = :{client_port} )"],
                         capture_output=True, text=True, check=True).stdout.split()
    return int(out[1]) if out else 0


@pytest.mark.parametrize("peer", ["closes", "stays", "floods"])
def test_a_drained_connection_shuts_its_side_before_closing(start_server, peer):
    """The last answer of a graceful stop reaches a peer that is still
    sending (its WINDOW_UPDATEs for the last DATA, a PING): the server shuts
    its side, a FIN after the last byte, and drops what comes, unanswered,
    until the peer closes too (then it is gone at once) or a second passes.
    Closing at once would reset the connection at the peer's next bytes,
    and a reset throws away what the kernel had not yet sent of the
    answer."""
    s = start_server(binary=TEST_BINARY)
    want = hashlib.sha256(curl(s.base + "/test/noisy")[2]).hexdigest()
    held = HeldHttp2(s.port, "/test/noisy", None)
    s.interrupt()
    wait_refused(s.port)
    # The peer answers the drain's PING at once, as clients do: the final
    # GOAWAY comes while the answer is still held by its window.
    ping = held.c.frames_until(lambda f: f.type == h2frames.PING and not f.flags & h2frames.ACK)[-1]
    held.c.send(h2frames.frame(h2frames.PING, h2frames.ACK, 0, ping.payload))
    final = held.c.frames_until(lambda f: f.type == h2frames.GOAWAY and f.goaway()[0] == 1)[-1]
    assert final.goaway() == (1, h2frames.NO_ERROR)
    if peer == "stays":
        time.sleep(1.1)  # the answer ends well after the drain's own timer has run out
    sent = sum(len(d) for d in held.data)
    held.c.send(h2frames.window_update(1, sent) + h2frames.window_update(0, sent))
    while not held.done:
        held._take(held.c.next_frame(), grant=True)
    assert hashlib.sha256(b"".join(held.data)).hexdigest() == want
    assert held.c.next_frame() is None  # the FIN, after the last byte
    # A peer that has not yet taken the FIN in sends more frames, a PING
    # among them: none may meet a closed socket, whose reset fails the next
    # send, and none is answered.
    for f in (h2frames.frame(h2frames.PING, 0, 0, b"12345678"), h2frames.window_update(0, 1),
              h2frames.window_update(0, 1)):
        held.c.send(f)
        time.sleep(0.3 if peer == "stays" else 0.05)
    assert held.c.sock.recv(100) == b""
    if peer == "closes":
        held.c.close()
        closed = time.monotonic()
        assert s.wait_exit(timeout=10) == 0
        assert time.monotonic() - closed < 0.8, "the server waited out its grace though the peer had closed"
        return
    # A peer that never closes, silent or talking on, holds the stop only
    # for the grace: what it sends past a few KiB is not even read.
    started = time.monotonic()
    if peer == "floods":
        held.c.sock.settimeout(0.5)
        try:
            for _ in range(64):
                held.c.send(h2frames.window_update(0, 1) * 200)
        except OSError:
            pass  # its buffers are full, or the grace has ended
        unread = server_receive_queue(s.port, held.c.sock.getsockname()[1])
        assert unread > 0, "the server read all a lingering peer sent"
    assert s.wait_exit(timeout=5) == 0
    assert time.monotonic() - started < 3
    held.c.close()
