"""The five common headers and the date on every answer, and the request
trace in the log."""
import email.utils
import re
import socket
import subprocess
import time

import pytest

from conftest import Server, TEST_BINARY, curl, header_values

PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]
COMMON = {
    "strict-transport-security": "max-age=31536000; includeSubDomains",
    "referrer-policy": "strict-origin-when-cross-origin",
    "x-content-type-options": "nosniff",
}
# The order they go out in: the layers add them innermost first.
FIVE_IN_ORDER = ["server", "x-powered-by", "x-content-type-options", "referrer-policy", "strict-transport-security"]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("path,args,status", [
    ("/healthz", [], 200),
    ("/robots.txt", ["-I"], 200),
    ("/nope", [], 404),
    ("/", ["-X", "POST"], 405),
    ("/test/503", [], 503),          # the handler sets its own `server`: overridden
    ("/test/large", ["-H", "accept-encoding: gzip"], 200),
])
def test_five_headers_exactly_once(test_server, http2, path, args, status):
    got_status, headers, _ = curl(test_server.base + path, *args, http2=http2)
    assert got_status == status
    for name, value in COMMON.items():
        assert header_values(headers, name) == [value]
    server = header_values(headers, "server")
    assert len(server) == 1 and server[0].startswith("velmora-srv/0.10.0 (") and server[0].endswith(")")
    assert header_values(headers, "x-powered-by") == ["C++20/Boost.Beast/html-writer"]
    assert [n for n, _ in headers if n in FIVE_IN_ORDER] == FIVE_IN_ORDER
    assert_date_is_now(header_values(headers, "date"))


IMF_FIXDATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         r"\d{4} \d\d:\d\d:\d\d GMT")


def assert_date_is_now(dates):
    """One `date`, an IMF-fixdate (RFC 9110 §5.6.7) of the time it was sent."""
    assert len(dates) == 1, dates
    assert IMF_FIXDATE.fullmatch(dates[0]), dates[0]
    assert abs(email.utils.parsedate_to_datetime(dates[0]).timestamp() - time.time()) < 3, dates[0]


@pytest.mark.parametrize("request_bytes,status", [
    (b"GET /healthz HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", b"400 Bad Request"),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n", b"431 Request Header Fields Too Large"),
    (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", b"413 Payload Too Large"),
], ids=["400", "431", "413"])
def test_the_http1_transports_own_answers_carry_their_status_line_and_a_date(test_server, request_bytes, status):
    with socket.create_connection(("127.0.0.1", test_server.port), timeout=5) as sock:
        sock.sendall(request_bytes)
        head = sock.recv(65536).split(b"\r\n\r\n")[0].decode().split("\r\n")
    assert head[0] == "HTTP/1.1 " + status.decode(), head
    assert_date_is_now([line.split(": ", 1)[1] for line in head[1:] if line.lower().startswith("date:")])


def heads_on_one_connection(url, http2, tmp_path):
    """Two GETs of `url` on one connection: the header section of each
    answer, lower case, one line per field."""
    urls = [url + "?first", url + "?second"]
    if http2:
        out = subprocess.run(["nghttp", "-v", "-n", *urls], capture_output=True, text=True, timeout=30)
        assert out.returncode == 0, out.stdout[-2000:] + out.stderr
        heads = {}
        for m in re.finditer(r"recv \(stream_id=(\d+)\) ([^:\s][^:]*|:status): (.*)", out.stdout):
            heads.setdefault(m[1], []).append(f"{m[2]}: {m[3]}".lower())
        return list(heads.values())
    heads_file = tmp_path / "heads"
    out = subprocess.run(["curl", "-sS", "-D", str(heads_file), "-o", "/dev/null", "-o", "/dev/null",
                          "-w", "%{num_connects}\n", *urls], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["1", "0"], out.stdout  # the second reused the first one's connection
    raw = heads_file.read_bytes().decode("latin-1")
    return [h.lower().split("\r\n")[1:] for h in raw.split("\r\n\r\n") if h.strip()]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("field", ["keep-alive", "connection", "transfer-encoding", "content-length"])
def test_a_handlers_own_framing_and_connection_fields_never_go_out(test_server, tmp_path, http2, field):
    # The transport states the length and speaks for the connection; a
    # handler's own fields for them are dropped, and the connection serves
    # the next request.
    heads = heads_on_one_connection(f"{test_server.base}/test/own-{field}", http2, tmp_path)
    assert len(heads) == 2, heads
    for head in heads:
        assert "content-length: 10" in head, head
        assert not [line for line in head if line.split(":")[0] in ("keep-alive", "connection", "transfer-encoding")
                    or line == "content-length: 3"], head


def run_requests(env, *requests):
    """Starts the test server with `env`, runs curl requests, stops it; returns its log lines."""
    s = Server(env=env, binary=TEST_BINARY, wait_for_start=False)
    try:
        s.wait_healthy()
        before = len(s.lines)
        for path, args in requests:
            subprocess.run(["curl", "-s", "-o", "/dev/null", *args, s.base + path], timeout=20)
        s.interrupt()
        assert s.wait_exit() == 0
        return s.lines[before:]
    finally:
        s.stop()


def test_default_filter_logs_only_failures():
    lines = run_requests({}, ("/healthz", []), ("/nope", []), ("/test/500", []))
    failures = [l for l in lines if "response failed" in l]
    assert len(failures) == 1
    assert re.fullmatch(
        r"\S+Z ERROR http_trace: response failed "
        r"classification=Status code: 500 Internal Server Error latency=\d+ ms", failures[0])
    assert [l for l in lines if "response failed" not in l and "shutdown signal" not in l] == []


@pytest.mark.parametrize("args", [[], ["-H", "accept-encoding: gzip"], ["--http2-prior-knowledge"]])
def test_body_failing_while_streaming_is_logged(args):
    lines = run_requests({}, ("/test/fail-stream", args))
    failures = [l for l in lines if "response failed" in l]
    assert len(failures) == 1, lines
    assert "classification=Error: test stream broke on purpose latency=" in failures[0]


def test_failures_carry_the_request_span_at_debug():
    lines = run_requests({"VELMORA_LOG": "warn,http_trace=debug"}, ("/test/500", []))
    failures = [l for l in lines if "response failed" in l]
    assert len(failures) == 1
    assert "ERROR request{method=GET uri=/test/500 version=HTTP/1.1}: http_trace: response failed" in failures[0]


def test_debug_trace_events_inside_the_request_span():
    lines = run_requests({"VELMORA_LOG": "info,http_trace=debug"},
                         ("/healthz?x=1", []), ("/robots.txt", ["--http2-prior-knowledge"]))
    span1 = "request{method=GET uri=/healthz?x=1 version=HTTP/1.1}: http_trace: "
    span2 = "request{method=GET uri=/robots.txt version=HTTP/2.0}: http_trace: "
    expected = [
        (span1 + "started processing request", ""),
        (span1 + "finished processing request", r" latency=\d+ ms status=200"),
        (span2 + "started processing request", ""),
        (span2 + "finished processing request", r" latency=\d+ ms status=200"),
    ]
    # The readiness poll's own lines (/healthz, no query) may still be on
    # their way in when the requests start.
    trace = [l for l in lines if "http_trace" in l and "uri=/healthz " not in l]
    assert len(trace) == 4, trace
    for line, (text, fields) in zip(trace, expected):
        assert re.fullmatch(r"\S+Z DEBUG " + re.escape(text) + fields, line), line


def test_trace_target_can_be_silenced_alone():
    lines = run_requests({"VELMORA_LOG": "debug,http_trace=off"}, ("/test/500", []))
    assert not [l for l in lines if "http_trace" in l]
