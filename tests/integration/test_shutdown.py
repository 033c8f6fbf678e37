"""SIGINT drains: answers in flight complete, then the process exits 0."""
import hashlib
import signal
import socket
import subprocess
import time

import pytest

import h2frames
from conftest import TEST_BINARY, Server, curl


@pytest.mark.parametrize("http2,encoding", [(False, None), (True, None), (False, "br"), (True, "gzip")])
def test_sigint_during_large_response(start_server, http2, encoding):
    s = start_server(binary=TEST_BINARY)
    # 8 MiB that compresses only to about 6 MiB: some seconds in flight at
    # this rate, more than the kernel's socket buffers can hide.
    want = hashlib.sha256(curl(s.base + "/test/noisy")[2]).hexdigest()
    cmd = ["curl", "-s", "-S", "--limit-rate", "3M", "-o", "-", s.base + "/test/noisy"]
    if http2:
        cmd.insert(1, "--http2-prior-knowledge")
    if encoding:
        cmd[1:1] = ["-H", f"accept-encoding: {encoding}"]
    client = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)  # well into the body, far from its end
    s.interrupt()
    s.wait_for_line("shutdown signal received")
    # New connections are refused from now on...
    time.sleep(0.2)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", s.port), timeout=2).close()
    # ...a second SIGINT changes nothing...
    s.proc.send_signal(signal.SIGINT)
    assert s.proc.poll() is None
    body, err = client.communicate(timeout=60)
    assert client.returncode == 0, err
    if encoding:
        body = subprocess.run(["brotli" if encoding == "br" else "gzip", "-dc"], input=body,
                              capture_output=True).stdout
    assert hashlib.sha256(body).hexdigest() == want
    # ...and once the answer is out, the process exits 0.
    assert s.wait_exit(timeout=20) == 0
    assert sum("shutdown signal received" in l for l in s.lines) == 1


def test_idle_keep_alive_connections_close_at_once(start_server):
    s = start_server()
    h1 = socket.create_connection(("127.0.0.1", s.port))
    h1.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    assert h1.recv(4096).endswith(b"ok")
    h2 = socket.create_connection(("127.0.0.1", s.port))
    h2.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00")
    h2.settimeout(5)
    h2.recv(4096)
    s.interrupt()
    assert s.wait_exit(timeout=10) == 0
    h1.settimeout(5)
    assert h1.recv(4096) == b""  # closed without another word
    data = b""
    while chunk := h2.recv(4096):
        data += chunk
    assert b"\x07" in data  # a GOAWAY frame came before the close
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
