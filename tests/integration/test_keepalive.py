"""Keep-alive through the binary: HTTP/1.1 requests split and joined across
reads in every way, a request arriving just as a quiet connection gives up
its buffer, and what idle HTTP/1.1 and HTTP/2 connections hold after a
burst."""
import os
import resource
import shutil
import signal
import socket
import subprocess
import time

import pytest

import h2frames
from conftest import BINARY, Server, sanitized

GET = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
ROBOTS = b"GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n"


def read_answers(sock, count, timeout=5.0):
    """`count` answers off `sock`, each as (status, body); stops early if
    the server closes."""
    sock.settimeout(timeout)
    data = b""
    answers = []
    while len(answers) < count:
        head_end = data.find(b"\r\n\r\n")
        if head_end >= 0:
            head = data[:head_end].decode("latin-1")
            lines = head.split("\r\n")
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            if len(data) >= head_end + 4 + length:
                answers.append((int(lines[0].split()[1]), data[head_end + 4:head_end + 4 + length]))
                data = data[head_end + 4 + length:]
                continue
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return answers


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.stop()


# Each case: the pieces sent, a pause between them so that each arrives in
# a read of its own, and the statuses expected in order.
SPLITS = {
    "two in one send": ([GET + ROBOTS], [200, 200]),
    "request line cut": ([b"GET /heal", b"thz HTTP/1.1\r\nHost: x\r\n\r\n"], [200]),
    "blank line cut": ([GET[:-1], GET[-1:]], [200]),
    "byte by byte": ([bytes([b]) for b in GET], [200]),
    "a request and half the next": ([GET + ROBOTS[:12], ROBOTS[12:]], [200, 200]),
    "three, the last cut twice": ([GET + GET + ROBOTS[:5], ROBOTS[5:20], ROBOTS[20:]], [200, 200, 200]),
    "a body cut, then the next request": (
        [b"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab", b"cde" + GET],
        [405, 200],
    ),
}


@pytest.mark.parametrize("pieces,statuses", SPLITS.values(), ids=SPLITS.keys())
def test_requests_split_and_joined_across_reads(server, pieces, statuses):
    with socket.create_connection(("127.0.0.1", server.port)) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for piece in pieces:
            sock.sendall(piece)
            time.sleep(0.02)
        answers = read_answers(sock, len(statuses))
        assert [status for status, _ in answers] == statuses
        # The connection is still in step: one more request is answered.
        sock.sendall(GET)
        assert [status for status, _ in read_answers(sock, 1)] == [200]


def test_a_head_too_large_across_many_reads_is_refused(server):
    with socket.create_connection(("127.0.0.1", server.port)) as sock:
        sock.sendall(GET)
        assert [s for s, _ in read_answers(sock, 1)] == [200]
        sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
        field = b"x-filler: " + b"a" * 1000 + b"\r\n"
        try:
            for _ in range(40):
                sock.sendall(field)
                time.sleep(0.005)
        except (BrokenPipeError, ConnectionResetError):
            pass
        assert [s for s, _ in read_answers(sock, 1)] == [431]


def test_requests_arriving_as_a_quiet_connection_parks_are_answered(start_server):
    # A half-second head limit makes the deadline sweep run every 50 ms, so
    # the pauses below straddle the moment a quiet connection parks.
    s = start_server(env={"VELMORA_HEAD_TIMEOUT": "0.5"})
    with socket.create_connection(("127.0.0.1", s.port)) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(24):
            time.sleep(0.2 + i * 0.007)
            sock.sendall(GET if i % 2 else GET + ROBOTS)
            assert [st for st, _ in read_answers(sock, 1 if i % 2 else 2)] == ([200] if i % 2 else [200, 200]), i


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def parked_share(pid, before, count, bound):
    """KiB of resident memory per connection above `before`, once it is
    under `bound` or once three sweeps (half a second apart) have passed:
    by then all have parked, and what they hold only falls as they do."""
    deadline = time.monotonic() + 1.5
    while True:
        per_connection = (rss_kib(pid) - before) / count
        if per_connection < bound or time.monotonic() >= deadline:
            return per_connection
        time.sleep(0.02)


@pytest.mark.skipif(sanitized(BINARY), reason="a sanitizer build's allocator keeps redzones and a quarantine: "
                    "its resident set is not the server's")
def test_idle_connections_after_a_burst_hold_little(start_server):
    """1,000 connections, each answered at once, then quiet: once they have
    parked each holds its object and a bare wait, not the coroutine and
    buffer it served its requests with."""
    count = 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 100:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 200), hard))
    s = start_server(env={"VELMORA_HEAD_TIMEOUT": "5"})  # the sweep every half second
    # Warm up what every answer touches once.
    with socket.create_connection(("127.0.0.1", s.port)) as sock:
        sock.sendall(GET)
        read_answers(sock, 1)
    time.sleep(0.5)
    before = rss_kib(s.proc.pid)
    socks = []
    try:
        for _ in range(count):
            sock = socket.create_connection(("127.0.0.1", s.port))
            sock.sendall(GET)
            socks.append(sock)
        for sock in socks:
            assert [st for st, _ in read_answers(sock, 1)] == [200]
        per_connection = parked_share(s.proc.pid, before, count, 3.0)
        # About 1.4 KiB parked; a connection that kept its coroutine and
        # buffer would hold several times that.
        assert per_connection < 3.0, f"{per_connection:.2f} KiB per idle connection"
        # Every one of them still answers.
        for sock in socks[::50]:
            sock.sendall(GET)
            assert [st for st, _ in read_answers(sock, 1)] == [200]
    finally:
        for sock in socks:
            sock.close()


def h2_healthz(conn, stream_id):
    """GET /healthz on `stream_id`; the frames of its answer, checked."""
    conn.send(h2frames.get_request(stream_id, b"/healthz"))
    frames = conn.frames_until(lambda f: f.stream_id == stream_id and f.flags & h2frames.END_STREAM)
    mine = [f for f in frames if f.stream_id == stream_id]
    assert [f.type for f in mine] == [h2frames.HEADERS, h2frames.DATA], frames
    assert mine[1].payload == b"ok"
    assert not any(f.type == h2frames.GOAWAY for f in frames), frames


@pytest.mark.skipif(sanitized(BINARY), reason="a sanitizer build's allocator keeps redzones and a quarantine: "
                    "its resident set is not the server's")
def test_idle_http2_connections_give_back_the_pages_frames_are_built_in(start_server):
    """1,000 HTTP/2 connections, each answered once, then quiet: once they
    have parked, the pages nghttp2 builds frames in are back with the
    system, and every connection still answers whole frames."""
    count = 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 100:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 200), hard))
    s = start_server(env={"VELMORA_HEAD_TIMEOUT": "5"})  # the sweep every half second
    warm = h2frames.Connection(s.port)
    warm.start()
    h2_healthz(warm, 1)
    warm.close()
    time.sleep(0.5)
    before = rss_kib(s.proc.pid)
    conns = []
    try:
        for _ in range(count):
            conn = h2frames.Connection(s.port)
            # The request follows the SETTINGS ACK at once, not after our
            # delayed ACK.
            conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.start()
            h2_healthz(conn, 1)
            conns.append(conn)
        per_connection = parked_share(s.proc.pid, before, count, 14.5)
        # About 12.5 KiB parked (the session's tables and this server's
        # object); with the frame buffer's page kept, over 16.
        assert per_connection < 14.5, f"{per_connection:.2f} KiB per idle HTTP/2 connection"
        # The pages come back zeroed: every frame is built whole again.
        for conn in conns[::50]:
            h2_healthz(conn, 3)
    finally:
        for conn in conns:
            conn.close()


def traced_server(start_server, log, calls):
    """The server under strace, which writes each of `calls` it makes to
    `log`; skips when this system does not let a process be traced."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    s = start_server(binary="strace", args=["-f", "-qq", "-e", f"trace={calls}", "-o", str(log), BINARY],
                     wait_for_start=False)
    try:
        s.wait_for_line("listening on")
    except AssertionError:
        s.stop()
        if b"ptrace" in s.stderr or b"Operation not permitted" in s.stderr:
            pytest.skip("this system does not allow tracing: " + s.stderr.decode("utf-8", "replace")[:200])
        raise
    return s


def stop_traced(s):
    """Ends the traced server itself (ending strace would leave it running)."""
    with open(f"/proc/{s.proc.pid}/task/{s.proc.pid}/children") as f:
        for pid in f.read().split():
            os.kill(int(pid), signal.SIGTERM)
    s.wait_exit()


def test_a_busy_http2_connection_reads_without_changing_its_registration(start_server, tmp_path):
    """Request after request on one HTTP/2 connection, each batch a read of
    its own, and a PING alone between them: the server reads each without
    asking the system to change how it watches the socket (an epoll_ctl per
    read would be one per batch), and hands its read pages back only once
    the connection parks, not after every read that leaves no stream open."""
    log = tmp_path / "calls.txt"
    s = traced_server(start_server, log, "epoll_ctl,madvise")
    batches = 60
    try:
        conn = h2frames.Connection(s.port)
        conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.start()
        stream_id = 1
        for _ in range(batches):
            ids = range(stream_id, stream_id + 20, 2)
            conn.send(b"".join(h2frames.get_request(i, b"/healthz") for i in ids))
            ended = set()
            conn.frames_until(lambda f: f.flags & h2frames.END_STREAM and f.type == h2frames.DATA and
                              (ended.add(f.stream_id) or ended == set(ids)))
            stream_id += 20
            conn.send(h2frames.frame(h2frames.PING, 0, 0, b"12345678"))
            conn.frames_until(lambda f: f.type == h2frames.PING and f.flags & h2frames.ACK)
        conn.close()
    finally:
        stop_traced(s)
    lines = log.read_text().splitlines()
    # A re-arm is a MOD; the ADDs (the listener, each worker's wake-up
    # descriptors, the connection's registration) grow with the number of
    # processors, not of reads.
    # The pages go back with MADV_DONTNEED; other advice (a sanitizer's
    # allocator gives plenty, per thread) says nothing of reads.
    for call, mark in (("epoll_ctl", "EPOLL_CTL_MOD"), ("madvise", "MADV_DONTNEED")):
        made = [line for line in lines if f"{call}(" in line and mark in line]
        # For epoll_ctl a wake-up descriptor's; for madvise what the
        # allocator does of its own accord and a park if the machine
        # stalls: a few at most, whatever the number of batches.
        assert len(made) < batches // 2, f"{len(made)} {call} calls for {batches} reads:\n" + "\n".join(made[-20:])


@pytest.mark.skipif(sanitized(BINARY), reason="a sanitizer build's allocator keeps redzones and a quarantine: "
                    "its resident set is not the server's")
def test_memory_goes_back_after_a_burst_of_http2_connections(start_server):
    """10,000 HTTP/2 connections, each with one request, open at once and
    close, three times over: after each burst the server is back near where
    it began (two workers, as on a small host; each a heap of its own),
    however the burst's last frees fell in the workers' heaps, and nothing
    creeps up from one burst to the next."""
    count = 10000
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("needs two processors for two workers")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < count + 300:
        pytest.skip(f"{count} connections need a descriptor limit above {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        s = start_server(env={"VELMORA_HEAD_TIMEOUT": "5"}, cpus=f"{cpus[0]},{cpus[1]}")
        out = subprocess.run(["h2load", "-c", "100", "-n", "1000", f"{s.base}/robots.txt"], capture_output=True,
                             text=True, timeout=60).stdout
        assert "1000 succeeded" in out, out
        time.sleep(1.5)  # the warm-up's connections are gone and counted
        before = rss_kib(s.proc.pid)
        for burst in range(3):
            out = subprocess.run(["h2load", "-c", str(count), "-n", str(count), "-H", "accept-encoding: br",
                                  f"{s.base}/robots.txt"], capture_output=True, text=True, timeout=120).stdout
            assert f"{count} succeeded" in out, out
            # The burst is over at the first sweep that sees it gone; what
            # it leaves only falls from then on.
            deadline = time.monotonic() + 5
            while (grown := (rss_kib(s.proc.pid) - before) / 1024) >= 9 and time.monotonic() < deadline:
                time.sleep(0.1)
            # About 5.5 MiB: Asio's socket records, kept for reuse, and the
            # pages they share. Where the free end of a worker's heap stays,
            # 8 to 18 MiB in some runs.
            assert grown < 9, f"burst {burst + 1}: {grown:.1f} MiB more than before the first"
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
