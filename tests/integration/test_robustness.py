"""Bad input and vanishing clients end at most their own connection."""
import os
import re
import signal
import socket
import subprocess
import time

import pytest

import h2frames
from conftest import BINARY, curl, free_port, raw_exchange

PREFACE = h2frames.PREFACE


def still_serving(server):
    assert curl(server.base + "/healthz")[2] == b"ok"
    assert curl(server.base + "/healthz", http2=True)[2] == b"ok"


@pytest.mark.parametrize("data,status", [
    (b"\x00\x01\x02garbage\r\n\r\n", b"400"),
    (b"GET /healthz HTTP/9.9\r\n\r\n", b"400"),
    (b"GET /healthz HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", b"400"),
    (b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", b"400"),
    (b"HEAD /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", b"400"),
    (b"GET /healthz HTTP/1.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", b"431"),
])
def test_malformed_http1_gets_error_and_close(server, data, status):
    reply = raw_exchange(server.port, data)
    assert reply.split(b" ")[1] == status
    assert b"connection: close" in reply.lower()
    # The answer ends where its head says it does, for HEAD as for GET.
    head, _, body = reply.partition(b"\r\n\r\n")
    length = re.search(rb"(?im)^content-length: *(\d+)\r?$", head)
    assert len(body) == (0 if data.startswith(b"HEAD") or not length else int(length.group(1)))
    still_serving(server)


@pytest.mark.parametrize("data", [
    PREFACE + b"\xff" * 64,                        # the preface, then no SETTINGS
    b"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n",             # a preface broken after "PRI ": no HTTP/1.1 method is PRI
    b"PRI / HTTP/1.1\r\nHost: x\r\n\r\n",
])
def test_a_broken_or_misused_http2_preface_gets_goaway_protocol_error(server, data):
    c = h2frames.Connection(server.port)
    c.send(data)
    frames = []
    while (f := c.next_frame()) is not None:
        frames.append(f)
    c.close()
    # The server's SETTINGS, then one GOAWAY (no stream taken; a protocol
    # error), then the close.
    assert [f.type for f in frames] == [h2frames.SETTINGS, h2frames.GOAWAY], frames
    assert not frames[0].flags & h2frames.ACK
    assert frames[1].stream_id == 0 and frames[1].goaway() == (0, h2frames.PROTOCOL_ERROR)
    still_serving(server)


def test_pipelined_requests_are_answered_in_order(server):
    reqs = (b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
            b"POST /robots.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
            b"HEAD /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n"
            b"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    reply = raw_exchange(server.port, reqs)
    statuses = re.findall(rb"HTTP/1\.1 (\d{3}) ", reply)
    assert statuses == [b"200", b"405", b"200", b"404"]
    assert reply.index(b"ok") < reply.index(b"405")


def test_chunked_request_body_is_discarded_and_connection_stays_in_step(server):
    reqs = (b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"5\r\nhello\r\n0\r\n\r\n"
            b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    reply = raw_exchange(server.port, reqs)
    assert reply.count(b"HTTP/1.1 ") == 2
    assert reply.endswith(b"ok")


@pytest.mark.parametrize("head,pieces", [
    (b"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n", [b"ab", b"c"]),
    (b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
     [b"3\r\nabc\r\n0\r\n\r", b"\n"]),
], ids=["length", "chunked"])
def test_a_body_whose_last_byte_comes_alone_is_answered(server, head, pieces):
    """Each piece of the body arrives in a read of its own, the last one a
    single byte: the answer follows it at once, not at a time limit."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
        s.sendall(head)
        for piece in pieces:
            time.sleep(0.2)
            s.sendall(piece)
        s.settimeout(2)
        reply = s.recv(4096)
    assert reply.startswith(b"HTTP/1.1 405 ") or reply.startswith(b"HTTP/1.1 200 "), reply


def test_http10_request_is_answered_and_closed(server):
    reply = raw_exchange(server.port, b"GET /healthz HTTP/1.0\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 200 OK\r\n")
    assert reply.endswith(b"\r\n\r\nok")


@pytest.mark.parametrize("data", [
    b"GET /llms-full.txt HTTP/1.1\r\nHost: x\r\n",        # vanishes mid-request
    b"GET /llms-full.txt HTTP/1.1\r\nHost: x\r\n\r\n",    # vanishes before reading the answer
    PREFACE,                                               # HTTP/2 client vanishes after the preface
    b"PRI * HTTP/2.0\r\n",                                 # vanishes while the protocol is undecided
])
def test_vanishing_clients(server, data):
    for _ in range(20):
        with socket.socket() as s:
            s.connect(("127.0.0.1", server.port))
            s.sendall(data)
            # SO_LINGER 0: close with a reset, the rudest way to leave.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    still_serving(server)
    assert server.proc.poll() is None


def test_client_closing_mid_response_over_http2(server):
    # nghttp opens many streams and we cut it off while answers are in flight.
    urls = [server.base + "/llms-full.txt"] * 50
    proc = subprocess.Popen(["nghttp", "-nv", *urls], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # Cut off once the first answer's data arrives, far from the last.
    for line in proc.stdout:
        if b"recv DATA frame" in line:
            break
    proc.send_signal(signal.SIGKILL)
    proc.stdout.close()
    proc.wait()
    still_serving(server)


def test_sigint_on_idle_server_exits_zero(start_server):
    s = start_server()
    s.interrupt()
    assert s.wait_exit() == 0
    assert s.lines[-1].endswith("velmora_quorix_srv: shutdown signal received")


DESCRIPTOR_LIMIT = 40


def cpu_seconds(pid):
    """User plus system CPU time of a process, from /proc."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_running_out_of_descriptors_pauses_accepting_then_recovers():
    # With room for only a few descriptors, accept fails with EMFILE: the
    # server must neither die nor spin, and serve again once they free up.
    import resource

    port = free_port()

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))
        # Each worker thread holds a few descriptors of its own: pinned to
        # two CPUs, the server has two workers whatever the host, and the
        # limit leaves it the same few to spare.
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])

    proc = subprocess.Popen([BINARY], env={"VELMORA_ADDR": f"127.0.0.1:{port}", "NO_COLOR": "1"},
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=low_limit)
    try:
        assert b"listening on" in proc.stdout.readline(), proc.stderr.read()
        hogs = []
        for _ in range(80):
            c = socket.socket()
            c.settimeout(2)
            hogs.append(c)
            try:
                c.connect(("127.0.0.1", port))  # completes in the kernel's backlog even if not accepted
            except OSError:
                pass  # a full backlog may refuse or reset some: the point is the pressure
        # Every descriptor taken: from here on each accept fails with EMFILE.
        deadline = time.monotonic() + 10
        while len(os.listdir(f"/proc/{proc.pid}/fd")) < DESCRIPTOR_LIMIT:
            assert proc.poll() is None, "server died"
            assert time.monotonic() < deadline, "the server never ran out of descriptors"
            time.sleep(0.01)
        # While the pressure lasts the accept loop pauses between attempts; a
        # loop that retried at once would burn a whole core. The margin is
        # wide: pausing costs next to nothing, spinning about the window.
        window = 2.0
        before = cpu_seconds(proc.pid)
        time.sleep(window)
        spent = cpu_seconds(proc.pid) - before
        assert spent < window / 4, f"the server spent {spent:.2f} s of CPU in {window} s while out of descriptors"
        assert proc.poll() is None
        for c in hogs:
            c.close()
        deadline = time.monotonic() + 10
        while True:
            try:
                status, _, body = curl(f"http://127.0.0.1:{port}/healthz", timeout=3)
                if body == b"ok":
                    break
            except AssertionError:
                pass
            assert time.monotonic() < deadline, "server did not recover"
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()


# RFC 9112 §6.3, §6.1, §3.2: framing a server cannot trust. Each is answered
# 400 and closed, and what follows it on the connection (a smuggled request)
# is never answered.
SMUGGLED = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"


@pytest.mark.parametrize("head", [
    b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
    b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n",
    b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
    b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
    b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
    b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n",
    b"POST /healthz HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    b"GET /healthz HTTP/1.1\r\n\r\n",
    b"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
])
def test_untrustworthy_framing_gets_400_and_close(server, head):
    reply = raw_exchange(server.port, head + SMUGGLED)
    assert reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply[:200]
    assert b"connection: close" in reply.lower()
    assert reply.count(b"HTTP/1.1 ") == 1, reply
    still_serving(server)


@pytest.mark.parametrize("request_bytes,status", [
    # One chunked, last: framed as it should be; the handler answers.
    (b"POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", b"405"),
    (b"GET /healthz HTTP/1.0\r\n\r\n", b"200"),  # HTTP/1.0 needs no Host
    # Absolute form is routed by its path (and query).
    (b"GET http://127.0.0.1/healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"200"),
    (b"GET HTTP://example.test/robots.txt?x=1 HTTP/1.1\r\nHost: example.test\r\n\r\n", b"200"),
    (b"GET http://127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"200"),
    (b"GET http://127.0.0.1/nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"404"),
])
def test_trustworthy_framing_and_absolute_form_are_served(server, request_bytes, status):
    reply = raw_exchange(server.port, request_bytes.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n", 1))
    assert reply.split(b" ")[1] == status, reply[:300]


def test_absolute_form_answers_like_origin_form(server):
    absolute = raw_exchange(server.port, b"GET http://127.0.0.1/robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         b"Connection: close\r\n\r\n")
    origin = raw_exchange(server.port, b"GET /robots.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    assert absolute == origin


def test_headers_on_a_stream_lower_than_one_opened_is_a_connection_error(server):
    # RFC 9113 §5.1.1.
    c = h2frames.Connection(server.port)
    c.start()
    c.send(h2frames.get_request(5, b"/healthz"))
    c.frames_until(lambda f: f.stream_id == 5 and f.flags & h2frames.END_STREAM)
    c.send(h2frames.get_request(3, b"/healthz"))
    frames = []
    while (f := c.next_frame()) is not None:
        frames.append(f)
    c.close()
    assert [f for f in frames if f.stream_id == 3] == []
    assert [f.goaway() for f in frames if f.type == h2frames.GOAWAY] == [(5, h2frames.PROTOCOL_ERROR)]
    still_serving(server)



def curl_bodies(tmp_path, *urls, args=(), http2=False):
    """One curl run over `urls`, on one connection where it can: its exit
    code and, per URL, (status, new connections made, body)."""
    cmd = ["curl", "-s", "--max-time", "20", "-w", "%{http_code} %{num_connects}\\n", *args]
    if http2:
        cmd.append("--http2-prior-knowledge")
    files = [tmp_path / f"body-{i}" for i in range(len(urls))]
    for url, f in zip(urls, files):
        cmd += ["-o", str(f), url]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    got = [(*(int(v) for v in line.split()), f.read_bytes() if f.exists() else None)
           for line, f in zip(out.stdout.splitlines(), files)]
    return out.returncode, got


@pytest.mark.parametrize("http2", [pytest.param(False, id="h1"), pytest.param(True, id="h2")])
@pytest.mark.parametrize("encoding", [None, "gzip"])
def test_a_stream_body_goes_out_at_its_stated_length(test_server, tmp_path, http2, encoding):
    args = ["--compressed", "-H", f"accept-encoding: {encoding}"] if encoding else []
    # One that ends short is cut off (closed or reset before its end), never
    # sent as a short answer that looks whole, and the cause is logged.
    failure = "Error: body ended short of its stated length"
    logged = sum(failure in line for line in test_server.lines)
    code, _ = curl_bodies(tmp_path, test_server.base + "/test/stated-short", args=args, http2=http2)
    assert code == (92 if http2 else 18)
    deadline = time.monotonic() + 10
    while sum(failure in line for line in test_server.lines) == logged:
        assert time.monotonic() < deadline, "the short body was not logged"
        time.sleep(0.01)
    # One that has more gives exactly the stated bytes. Over HTTP/1.1 the
    # connection then carries the next answer in step (curl cannot reuse a
    # prior-knowledge HTTP/2 connection; there the frames keep the step).
    urls = [test_server.base + "/test/stated-long"] + ([] if http2 else [test_server.base + "/healthz"])
    code, got = curl_bodies(tmp_path, *urls, args=args, http2=http2)
    body = (b"abcdefghijklmnopqrstuvwxyz" * 3000)[:60000]
    assert (code, got) == (0, [(200, 1, body)] + ([] if http2 else [(200, 0, b"ok")]))
    still_serving(test_server)


@pytest.mark.parametrize("http2", [False, True], ids=["h1", "h2"])
@pytest.mark.parametrize("path", ["/test/throw", "/test/throw-after-wait"])
def test_a_handler_that_throws_gets_500_and_its_connection_goes_on(test_server, http2, path):
    # Whether the handler throws as it is called or after a wait, the answer
    # is the transport's last resort, and the same connection answers the
    # next request. (nghttp: curl does not reuse a prior-knowledge connection.)
    urls = [test_server.base + path, test_server.base + "/healthz"]
    if http2:
        out = subprocess.run(["nghttp", "-nv", *urls], capture_output=True, text=True, timeout=20)
        statuses = re.findall(r"recv \(stream_id=\d+\) :status: (\d+)", out.stdout)
        assert sorted(statuses) == ["200", "500"], out.stdout  # the waiting one may come second
        assert out.stdout.count("send HEADERS frame") == 2, out.stdout  # one connection, two streams
    else:
        out = subprocess.run(["curl", "-s", "-S", "--max-time", "10", "-o", "/dev/null", "-o", "/dev/null",
                              "-w", "%{http_code} %{num_connects}\n", *urls], capture_output=True, text=True, timeout=20)
        assert out.stdout.split("\n")[:2] == ["500 1", "200 0"], out.stdout + out.stderr
    still_serving(test_server)
