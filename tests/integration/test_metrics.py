"""The metrics port: after known requests over both protocols the counters
say exactly what was sent, and a peer that misbehaves on that port costs a
bounded buffer for a bounded time."""
import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import BINARY, TEST_BINARY, curl, free_port, raw_exchange
import h2frames

LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')
SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")


def scrape_raw(port, request=b"GET /metrics HTTP/1.1\r\nHost: metrics\r\n\r\n"):
    raw = raw_exchange(port, request)
    head, _, body = raw.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def scrape(port):
    """Every sample as {(name, ((label, value), ...)): value}, checking the
    answer's head and that each family's HELP and TYPE come first."""
    head, body = scrape_raw(port)
    assert head.startswith("HTTP/1.1 200 "), head
    assert "content-type: text/plain; version=0.0.4; charset=utf-8" in head.lower()
    samples, typed = {}, set()
    for line in body.decode().splitlines():
        if line.startswith("# TYPE "):
            typed.add(line.split()[2])
            continue
        if line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        assert m, line
        name, labels, value = m.groups()
        family = re.sub(r"_(bucket|sum|count)$", "", name) if name not in typed else name
        assert family in typed, f"{name} has no TYPE before it"
        samples[(name, tuple(LABEL.findall(labels or "")))] = float(value)
    return samples


def value(samples, name, **labels):
    """The sample's value, 0 when the series is not there."""
    want = set(labels.items())
    found = [v for (n, ls), v in samples.items() if n == name and want <= set(ls) and len(ls) == len(want)]
    assert len(found) <= 1, (name, labels)
    return found[0] if found else 0


def series(samples, name):
    return {ls: v for (n, ls), v in samples.items() if n == name}


def start_with_metrics(start_server, env=None, **kw):
    mport = free_port()
    s = start_server(env={"VELMORA_METRICS_ADDR": f"127.0.0.1:{mport}", **(env or {})}, **kw)
    s.metrics_port = mport
    return s


def h2_get(port, path, headers=()):
    """One GET over a fresh HTTP/2 connection; returns every byte the server sent."""
    c = h2frames.Connection(port)
    got = 0
    c.send(h2frames.PREFACE + h2frames.settings())
    c.send(h2frames.frame(h2frames.SETTINGS, h2frames.ACK, 0))
    c.send(h2frames.get_request(1, path.encode(), headers=headers))
    while True:
        f = c.next_frame()
        assert f is not None
        got += 9 + len(f.payload)
        if f.stream_id == 1 and f.flags & h2frames.END_STREAM:
            break
    c.sock.settimeout(0.3)
    try:
        while chunk := c.sock.recv(65536):
            got += len(chunk)
    except socket.timeout:
        pass
    c.close()
    return got


def test_the_site_port_keeps_its_routes(start_server):
    for env in ({}, {"VELMORA_METRICS_ADDR": f"127.0.0.1:{free_port()}"}):
        s = start_server(env=env)
        for http2 in (False, True):
            assert curl(s.base + "/metrics", http2=http2)[0] == 404


def test_counters_say_what_was_sent(start_server):
    # The program itself as the download: megabytes, more than a socket
    # takes in one write, so the rest of an answer is counted too.
    s = start_with_metrics(start_server, env={"VELMORA_LOG": "info,compression=debug", "VELMORA_BINARY_PATH": BINARY})
    # Until the constant bodies' compressed forms are made, a Brotli answer
    # is compressed as it streams: the forms below are the settled ones.
    s.wait_for_line("the compressed forms of the constant bodies are ready")
    sent_h1 = 0
    h1 = [
        (b"GET /robots.txt HTTP/1.1\r\nHost: a\r\nAccept-Encoding: br\r\nConnection: close\r\n\r\n", "document"),
        (b"GET /robots.txt HTTP/1.1\r\nHost: a\r\nAccept-Encoding: br\r\nConnection: close\r\n\r\n", "document"),
        (b"HEAD /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "health"),
        (b"GET /no/such/page HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "unmatched"),
        (b"GET /img/missing.jpg HTTP/1.0\r\n\r\n", "asset"),
    ]
    for request, _ in h1:
        answer = raw_exchange(s.port, request)
        assert answer.startswith(b"HTTP/1.1 "), answer[:80]
        sent_h1 += len(answer)
    # Megabytes to a client with a small window that waits before it reads:
    # the kernel takes part of a write, and the rest is counted as it goes.
    with socket.socket() as c:
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.connect(("127.0.0.1", s.port))
        c.sendall(b"GET /download/velmora-quorix-srv HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        time.sleep(0.3)
        c.settimeout(10)
        while chunk := c.recv(65536):
            sent_h1 += len(chunk)
    sent_h2 = h2_get(s.port, "/", headers=[(b"accept-encoding", b"gzip")])
    sent_h2 += h2_get(s.port, "/llms.txt", headers=[(b"accept-encoding", b"br")])
    sent_h2 += h2_get(s.port, "/healthz")

    m = scrape(s.metrics_port)
    requests = series(m, "velmora_http_requests_total")
    nonzero = {dict(ls)["group"] + " " + dict(ls)["status"] + " " + dict(ls)["protocol"]: v
               for ls, v in requests.items() if v}
    assert nonzero == {
        "document 2xx http/1.1": 2,
        "health 2xx http/1.1": 1,
        "unmatched 4xx http/1.1": 1,
        "asset 4xx http/1.0": 1,
        "download 2xx http/1.1": 1,
        "home 2xx h2": 1,
        "document 2xx h2": 1,
        "health 2xx h2": 1,
    }
    assert value(m, "velmora_http_sent_bytes_total", protocol="http/1.1") == sent_h1
    assert value(m, "velmora_http_sent_bytes_total", protocol="h2") == sent_h2

    codings = {tuple(v for _, v in ls): n for ls, n in series(m, "velmora_http_responses_by_coding_total").items() if n}
    assert codings == {("br", "once"): 3, ("gzip", "spliced"): 1, ("identity", "plain"): 5}

    # Each group's histogram: buckets that only grow, ending in +Inf, whose
    # count is the group's requests and whose sum is a plausible latency.
    for group in ("document", "health", "unmatched", "asset", "home", "download"):
        buckets = sorted(((float(dict(ls)["le"]), v) for ls, v in series(m, "velmora_http_request_duration_seconds_bucket").items()
                          if dict(ls)["group"] == group))
        counts = [v for _, v in buckets]
        assert counts == sorted(counts) and buckets[-1][0] == float("inf"), (group, buckets)
        total = sum(v for ls, v in requests.items() if dict(ls)["group"] == group)
        assert counts[-1] == total == value(m, "velmora_http_request_duration_seconds_count", group=group)
        assert 0 < value(m, "velmora_http_request_duration_seconds_sum", group=group) < 5 * total
    assert value(m, "velmora_build_info", version="0.10.0") == 1
    assert abs(value(m, "process_start_time_seconds") - time.time()) < 60


def test_a_hostile_peer_is_counted_under_fixed_labels(start_server):
    s = start_with_metrics(start_server)
    junk = [
        b"GET /\x01\x02 HTTP/1.1\r\nHost: a\r\n\r\n",
        b"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
        b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n",
        b"GET /%00%ff/../../etc/passwd?x=\"{}\" HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    ]
    for request in junk:
        assert re.match(rb"HTTP/1.1 4\d\d ", raw_exchange(s.port, request)), request[:40]
    m = scrape(s.metrics_port)
    requests = {tuple(v for _, v in ls): n for ls, n in series(m, "velmora_http_requests_total").items() if n}
    assert requests == {("transport", "4xx", "http/1.1"): 3, ("unmatched", "4xx", "http/1.1"): 1}
    # Nothing the peer sent became a label or a family.
    body = scrape_raw(s.metrics_port)[1]
    assert b"passwd" not in body and b"X-Big" not in body
    # No page was asked for, so the statistics file has not been looked at.
    assert b"velmora_stats_file_age_seconds" not in body


def test_connections_by_state(start_server):
    s = start_with_metrics(start_server)
    idle = socket.create_connection(("127.0.0.1", s.port))  # has said nothing yet
    parked = socket.create_connection(("127.0.0.1", s.port))
    parked.sendall(b"GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n")
    assert parked.recv(65536).startswith(b"HTTP/1.1 200")
    h2 = h2frames.Connection(s.port)
    h2.start()
    # Parked after a quiet spell, counted at the next sweep of the workers.
    deadline = time.monotonic() + 5
    want = {("undecided", "busy"): 1, ("http/1.1", "parked"): 1, ("h2", "parked"): 1}
    while True:
        got = {tuple(v for _, v in ls): n for ls, n in series(scrape(s.metrics_port), "velmora_http_connections").items() if n}
        if got == want or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert got == want
    # Every pair of the fixed sets is there, zero or not, and nothing else.
    assert set(series(scrape(s.metrics_port), "velmora_http_connections")) == {
        (("protocol", p), ("state", a)) for p in ("undecided", "http/1.1", "h2") for a in ("busy", "parked")}
    for c in (idle, parked, h2.sock):
        c.close()
    deadline = time.monotonic() + 5
    while sum(series(scrape(s.metrics_port), "velmora_http_connections").values()) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert sum(series(scrape(s.metrics_port), "velmora_http_connections").values()) == 0


def test_statistics_file_reads_and_parse_failures(start_server, tmp_path):
    stats = tmp_path / "stats.json"
    stats.write_text('{"not": "the statistics"')
    s = start_with_metrics(start_server, binary=TEST_BINARY, env={"VELMORA_TEST_STATS_PATH": str(stats)})
    assert curl(s.base + "/")[0] == 200
    m = scrape(s.metrics_port)
    assert value(m, "velmora_stats_file_reads_total") == 1
    assert value(m, "velmora_stats_file_parse_failures_total") == 1
    assert 0 <= value(m, "velmora_stats_file_age_seconds") < 30


def test_a_real_scrape_passes_promtool(start_server):
    s = start_with_metrics(start_server)
    curl(s.base + "/robots.txt", "-H", "accept-encoding: gzip")
    curl(s.base + "/", http2=True)
    body = scrape_raw(s.metrics_port)[1]
    out = subprocess.run([shutil.which("promtool") or "promtool", "check", "metrics"], input=body,
                         capture_output=True)
    assert out.returncode == 0, out.stdout + out.stderr
    assert not out.stdout.strip() and not out.stderr.strip(), out.stdout + out.stderr


@pytest.mark.parametrize("request_bytes, status", [
    (b"GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200),
    (b"HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\n", 200),
    (b"POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 405),
    (b"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 404),
    (b"GET /metrics/ HTTP/1.1\r\nHost: a\r\n\r\n", 404),
    (b"GARBAGE\r\n\r\n", 400),
    (b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431),
])
def test_the_metrics_port_answers(start_server, request_bytes, status):
    s = start_with_metrics(start_server)
    head, body = scrape_raw(s.metrics_port, request_bytes)
    assert head.startswith(f"HTTP/1.1 {status} "), head
    assert "connection: close" in head
    assert bool(body) == (status == 200 and request_bytes.startswith(b"GET"))


def test_a_stalled_or_greedy_peer_costs_bounded_time(start_server):
    s = start_with_metrics(start_server, env={"VELMORA_HEAD_TIMEOUT": "1"})
    # Every connection the port takes at once, each stalled mid-head, and
    # more beyond those: the extra ones are closed at once.
    stalled = []
    for _ in range(40):
        c = socket.create_connection(("127.0.0.1", s.metrics_port))
        c.sendall(b"GET /metr")
        stalled.append(c)
    time.sleep(0.2)
    closed_at_once = 0
    for c in stalled[32:]:
        c.settimeout(0.5)
        try:
            closed_at_once += c.recv(1) == b""
        except (socket.timeout, ConnectionResetError):
            closed_at_once += 1
    assert closed_at_once == 8
    # The stalled ones are closed at the head limit, with nothing said.
    start = time.monotonic()
    for c in stalled[:32]:
        c.settimeout(5)
        assert c.recv(1) == b""
    assert time.monotonic() - start < 3
    for c in stalled:
        c.close()
    # A peer that sends an endless head is cut off after a bounded read.
    with socket.create_connection(("127.0.0.1", s.metrics_port)) as c:
        c.settimeout(5)
        sent, cut_off = 0, False
        try:
            while sent < 100_000_000:
                c.sendall(b"X-Long: " + b"a" * 4096 + b"\r\n")
                sent += 4106
        except (BrokenPipeError, ConnectionResetError):
            cut_off = True
        assert cut_off, f"{sent} bytes of one head taken"
    # The site saw none of it, and the port still answers.
    assert curl(s.base + "/healthz")[0] == 200
    assert scrape_raw(s.metrics_port)[0].startswith("HTTP/1.1 200")


@pytest.mark.parametrize("value_text, message", [
    ("localhost:9100", "VELMORA_METRICS_ADDR must be a valid SocketAddr"),
    ("", "VELMORA_METRICS_ADDR must be a valid SocketAddr"),
])
def test_a_bad_metrics_address_stops_start_up(start_server, value_text, message):
    s = start_server(env={"VELMORA_METRICS_ADDR": value_text}, wait_for_start=False)
    assert s.wait_exit() != 0
    assert message.encode() in s.stderr


def test_a_taken_metrics_port_stops_start_up(start_server):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        s = start_server(env={"VELMORA_METRICS_ADDR": f"127.0.0.1:{taken.getsockname()[1]}"}, wait_for_start=False)
        assert s.wait_exit() != 0
        assert s.stderr.startswith(b"bind metrics: ")


def test_a_flood_ended_is_counted_by_its_kind(start_server):
    s = start_with_metrics(start_server)
    c = h2frames.Connection(s.port)
    c.start()
    # PINGs do no work: past their budget the connection is ended.
    c.send(h2frames.frame(h2frames.PING, 0, 0, b"flooding") * 5000)
    frames = c.frames_until(lambda f: f.type == h2frames.GOAWAY)
    assert frames[-1].goaway()[1] == 11  # ENHANCE_YOUR_CALM
    c.close()
    floods = {dict(ls)["kind"]: v for ls, v in series(scrape(s.metrics_port), "velmora_http_floods_ended_total").items()}
    assert floods == {"frames_without_work": 1, "heads_shed": 0, "answers_shed": 0}


def test_sigint_ends_the_metrics_port_too(start_server):
    s = start_with_metrics(start_server)
    stalled = socket.create_connection(("127.0.0.1", s.metrics_port))  # mid-scrape, as it were
    stalled.sendall(b"GET /metrics HTTP/1.1\r\n")
    assert scrape_raw(s.metrics_port)[0].startswith("HTTP/1.1 200")
    s.interrupt()
    assert s.wait_exit(timeout=10) == 0
    stalled.close()


def test_a_restart_right_after_a_scrape_takes_the_metrics_port_again(start_server):
    """The port closes each scrape's connection itself, which leaves that
    connection in TIME_WAIT on the metrics port: a restart at once still
    binds it (a service restarted within a minute of its last scrape)."""
    s = start_with_metrics(start_server)
    for _ in range(3):
        assert scrape_raw(s.metrics_port)[0].startswith("HTTP/1.1 200")
    s.interrupt()
    assert s.wait_exit(timeout=10) == 0
    again = start_server(env={"VELMORA_METRICS_ADDR": f"127.0.0.1:{s.metrics_port}"})
    assert scrape_raw(s.metrics_port)[0].startswith("HTTP/1.1 200")
    again.interrupt()
    assert again.wait_exit(timeout=10) == 0


def test_time_limits_passed_are_counted_by_limit(start_server):
    s = start_with_metrics(start_server, env={
        "VELMORA_BINARY_PATH": BINARY, "VELMORA_HEAD_TIMEOUT": "1", "VELMORA_IDLE_TIMEOUT": "1",
        "VELMORA_H2_IDLE_TIMEOUT": "1", "VELMORA_SEND_TIMEOUT": "1"})
    peers = []

    def connect(first=b""):
        c = socket.create_connection(("127.0.0.1", s.port))
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.sendall(first)
        peers.append(c)
        return c

    connect()  # says nothing: head
    connect(b"GET / HTTP/1.1\r\nHost: a\r\n")  # half a head: head
    quiet = connect(b"GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n")  # answered, then quiet: idle
    assert quiet.recv(4096).startswith(b"HTTP/1.1 200")
    # Megabytes asked for and never read: send, over each protocol. Over
    # HTTP/2 the windows are opened wide, so that what stops the answer is
    # TCP, with a write in flight.
    connect(b"GET /download/velmora-quorix-srv HTTP/1.1\r\nHost: a\r\n\r\n")
    connect(h2frames.PREFACE + h2frames.settings((h2frames.SETTINGS_INITIAL_WINDOW_SIZE, (1 << 31) - 1))
            + h2frames.window_update(0, (1 << 31) - 1 - 65535)
            + h2frames.get_request(1, b"/download/velmora-quorix-srv"))
    idle_h2 = h2frames.Connection(s.port)  # no stream at all: idle
    idle_h2.start()
    peers.append(idle_h2.sock)
    want = {"head": 2, "idle": 2, "send": 2}
    deadline = time.monotonic() + 10
    while True:
        got = {dict(ls)["limit"]: v
               for ls, v in series(scrape(s.metrics_port), "velmora_http_time_limits_passed_total").items()}
        if got == want or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert got == want
    for c in peers:
        c.close()
