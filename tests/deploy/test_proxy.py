"""The nginx site in front of the built binary: what passes through unchanged,
what nginx adds, and the deadlines and limits it holds for the server."""
import hashlib
import re
import socket
import ssl
import subprocess
import time

import pytest

from conftest import BINARY, HOST, ROOT, SITE, backend_sockets, header_values, support

COMMON = ["strict-transport-security", "referrer-policy", "x-content-type-options", "x-powered-by", "server"]
PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]


def decode(body, encoding):
    if not encoding:
        return body
    tool = {"br": ["brotli", "-dc"], "gzip": ["gzip", "-dc"]}[encoding]
    out = subprocess.run(tool, input=body, capture_output=True, check=True)
    return out.stdout


# (method, path, accept-encoding): the proxy hands each to the server as it
# came, letter case, doubled slashes and percent-escapes included.
CASES = [
    ("GET", "/", "gzip, deflate, br, zstd"),
    ("GET", "/?lang=ar", "gzip"),
    ("GET", "/?lang=fr&_=1765", None),
    ("HEAD", "/?_=1765", "br"),
    ("GET", "/?lang=fr&lang=ar", None),
    ("GET", "/?lang=en", None),
    ("GET", "/?lang=fr", "br"),
    ("GET", "/?lang=ar", "br"),
    ("GET", "/robots.txt", "br"),
    ("HEAD", "/robots.txt", None),
    ("GET", "/favicon.svg", "gzip"),
    ("GET", "/img/quorix-launch.jpg", "br"),
    ("GET", "/audio/intro.mp3", "gzip, br"),
    ("HEAD", "/audio/intro.mp3", None),
    ("GET", "/llms.txt", "br"),
    ("GET", "/.well-known/security.txt", None),
    ("GET", "/healthz", "br"),
    ("GET", "/Robots.txt", None),
    ("GET", "//robots.txt", None),
    ("GET", "/robots%2Etxt", None),
    ("GET", "/img/", None),
    ("GET", "/img/nope.jpg", None),
    ("POST", "/", None),
    ("OPTIONS", "/healthz", None),
]


def request_args(method, encoding):
    args = ["-X", method] if method not in ("GET", "HEAD") else []
    if method == "HEAD":
        args.append("-I")
    if encoding:
        args += ["-H", f"accept-encoding: {encoding}"]
    return args


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("method,path,encoding", CASES)
def test_answers_pass_through_as_the_server_gives_them(stack, http2, method, path, encoding):
    args = request_args(method, encoding)
    status, headers, body = support.curl(stack.server.base + path, *args)
    p_status, p_headers, p_body, version = stack.nginx.curl(path, *args, http2=http2)
    assert version == ("2" if http2 else "1.1")
    assert p_status == status
    # The five common headers once each, with the server's values; nginx
    # puts no name of its own in.
    for name in COMMON:
        assert header_values(p_headers, name) == header_values(headers, name), name
        assert len(header_values(p_headers, name)) == 1, name
    for name in ("content-type", "content-encoding", "vary", "cache-control", "allow", "x-binary-sha256"):
        assert header_values(p_headers, name) == header_values(headers, name), name
    assert bool(header_values(p_headers, "server-timing")) == bool(header_values(headers, "server-timing"))
    if method == "HEAD":
        lengths = [int(v) for v in header_values(p_headers, "content-length") + header_values(headers, "content-length")]
        assert len(lengths) == 2
        if header_values(headers, "server-timing"):
            # The page's render times differ per answer, and with them a few
            # bytes of its compressed size.
            assert abs(lengths[0] - lengths[1]) < 32, lengths
        else:
            assert lengths[0] == lengths[1]
        assert p_body == body == b""
        return
    # Compared decoded: the first compressed answer of a document streams,
    # later ones come from a form made once at a higher setting.
    coding = (header_values(headers, "content-encoding") or [None])[0]
    p_body, body = decode(p_body, coding), decode(body, coding)
    if header_values(headers, "server-timing"):
        # The page: its render times differ per answer (the first shows a
        # dash for the one before it), the rest is the same.
        times = re.compile(rb"\d+(\.\d+)?|\xe2\x80\x94")
        p_body, body = times.sub(b"#", p_body), times.sub(b"#", body)
    assert p_body == body


def test_pages_the_server_sends_uncompressed_stay_so(stack):
    # The client prefers identity; Debian's nginx.conf has gzip on for
    # text/html, which would compress the page behind the server's back.
    for lang in ("en", "fr", "ar"):
        status, headers, body, _ = stack.nginx.curl(f"/?lang={lang}", "-H", "accept-encoding: identity, gzip;q=0.5")
        assert status == 200
        assert header_values(headers, "content-encoding") == []
        assert body.startswith(b"<!DOCTYPE html>") and f'lang="{lang}"'.encode() in body[:200]


def test_media_are_kept_by_the_proxy_and_nothing_else(start_stack):
    s = start_stack()
    kept = [("/img/quorix-launch.jpg", None), ("/img/quorix-launch.jpg", "br"), ("/audio/intro.mp3", None)]
    first = {}
    for path, coding in kept:
        args = ["-H", f"accept-encoding: {coding}"] if coding else []
        first[path, coding] = s.nginx.curl(path, *args, http2=True)
        assert first[path, coding][0] == 200
        assert header_values(first[path, coding][1], "cache-control") == ["public, max-age=604800, immutable"]
    for path in ("/?lang=fr", "/llms.txt", "/img/nope.jpg"):
        s.nginx.curl(path, http2=True)
    for server in s.servers:
        server.interrupt()
        assert server.wait_exit(timeout=30) == 0
    # With no instance running, the media still come, as they came...
    for (path, coding), (status, headers, body, _) in first.items():
        args = ["-H", f"accept-encoding: {coding}"] if coding else []
        again = s.nginx.curl(path, *args, http2=True)
        assert again[0] == status and again[2] == body, path
        for name in COMMON + ["content-type", "content-encoding", "vary", "cache-control", "content-length"]:
            assert header_values(again[1], name) == header_values(headers, name), (path, name)
    # ...but the page, the documents and what the server did not mark
    # cacheable (a 404) are asked of an instance every time.
    for path in ("/?lang=fr", "/llms.txt", "/img/nope.jpg"):
        assert s.nginx.curl(path, http2=True)[0] == 502, path


def test_plain_http_redirects_to_the_site_and_serves_certificate_challenges(stack):
    status, headers, _, _ = stack.nginx.curl("/llms.txt?x=1", tls=False)
    assert status == 301
    assert header_values(headers, "location") == [f"https://{HOST}/llms.txt?x=1"]
    challenge = stack.nginx.webroot / ".well-known" / "acme-challenge"
    challenge.mkdir(parents=True, exist_ok=True)
    (challenge / "t0ken").write_text("t0ken.thumbprint")
    status, _, body, _ = stack.nginx.curl("/.well-known/acme-challenge/t0ken", tls=False)
    assert (status, body) == (200, b"t0ken.thumbprint")
    # Nothing else of the webroot is served.
    (stack.nginx.webroot / "index.html").write_text("debian default")
    assert stack.nginx.curl("/index.html", tls=False)[0] == 301


def test_site_names_the_canonical_origin():
    # The host that the page, the sitemaps and the crawler policy name is
    # the one the proxy answers for and redirects to.
    origin = HOST
    robots = support.asset_bytes("robots.txt").decode()
    assert f"Sitemap: https://{origin}/sitemap.xml" in robots
    site = SITE.read_text()
    assert set(re.findall(r"(?m)^\s*server_name ([^;]+);", site)) == {origin}
    assert set(re.findall(r"return 301 https://([^$]+)\$request_uri;", site)) == {origin}


def test_backend_connections_are_kept_open(start_stack):
    stack = start_stack()
    for _ in range(10):
        assert stack.nginx.curl("/healthz")[0] == 200
    # Bursts of 48 page requests at once (one HTTP/2 connection: one nginx
    # worker): every connection nginx opens to the server stays open for the
    # next burst, none is closed.
    urls = []
    for i in range(48):
        urls += [stack.nginx.url(f"/?lang=ar&_={i}"), "-o", "/dev/null"]
    for _ in range(3):
        out = subprocess.run(["curl", "-s", "-S", "--http2", "--parallel", "--parallel-max", "48",
                              "--cacert", str(stack.folder / "fullchain.pem"),
                              "--resolve", f"{HOST}:{stack.nginx.https_port}:127.0.0.1",
                              "-H", "accept-encoding: br", "-w", "%{http_code}\\n", *urls],
                             capture_output=True, text=True, timeout=60)
        assert out.stdout.split() == ["200"] * 48, out.stderr
    for port in stack.ports:
        assert backend_sockets(port, "time-wait") == []
        assert backend_sockets(port, "established")


def tls_connection(stack, rcvbuf=None):
    """A TLS connection to the proxy that checks its certificate and name."""
    context = ssl.create_default_context(cafile=str(stack.folder / "fullchain.pem"))
    raw = socket.socket()
    if rcvbuf:
        # Fixed and small: what the reader does not take stays with nginx.
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    raw.settimeout(30)
    raw.connect(("127.0.0.1", stack.nginx.https_port))
    return context.wrap_socket(raw, server_hostname=HOST)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(16384)
        assert chunk, "closed before the answer's head"
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


class StalledDownload:
    """A download over TLS whose reader stops after the answer's head."""

    def __init__(self, stack):
        self.conn = tls_connection(stack, rcvbuf=16384)
        self.conn.sendall(f"GET /download/velmora-quorix-srv HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        self.head, first = read_head(self.conn)
        self.body = bytearray(first)

    @property
    def status(self):
        return int(self.head.split()[1])

    def rest(self):
        length = int(re.search(r"(?im)^content-length: *(\d+)", self.head).group(1))
        while len(self.body) < length:
            chunk = self.conn.recv(1 << 20)
            assert chunk, "closed before the body's end"
            self.body += chunk
        self.conn.close()
        return bytes(self.body)


def test_stalled_reader_does_not_hold_the_server_or_its_stop(start_stack, tmp_path):
    # Larger than every socket buffer between the server and the reader
    # together (on loopback they grow to tens of megabytes), so only nginx's
    # buffering can take it all off the server.
    offered = tmp_path / "large"
    block = hashlib.sha256(b"velmora").digest() * 32768  # 1 MiB
    offered.write_bytes(b"".join(block[i:] + block[:i] for i in range(96)))
    want = hashlib.sha256(offered.read_bytes()).hexdigest()
    s = start_stack(env={"VELMORA_BINARY_PATH": str(offered)})
    download = StalledDownload(s)
    assert download.status == 200
    assert re.search(r"(?im)^x-binary-sha256: *([0-9a-f]{64})", download.head).group(1) == want
    # The graceful stop of both instances (one of them is serving the
    # download) does not wait for the reader...
    for server in s.servers:
        server.interrupt()
    for server in s.servers:
        assert server.wait_exit(timeout=30) == 0
    # ...and the reader still gets every byte.
    assert hashlib.sha256(download.rest()).hexdigest() == want


def test_downloads_per_client_are_limited(start_stack):
    s = start_stack()
    held = [StalledDownload(s) for _ in range(2)]
    assert [d.status for d in held] == [200, 200]
    third = StalledDownload(s)
    assert third.status == 429
    # Other routes are not limited meanwhile.
    assert s.nginx.curl("/healthz")[0] == 200
    # Once the held ones are read out, downloads are served again.
    for d in held:
        assert len(d.rest()) == len(open(BINARY, "rb").read())
    deadline = time.monotonic() + 10
    while (status := s.nginx.curl("/download/velmora-quorix-srv", "-o", "/dev/null")[0]) == 429:
        assert time.monotonic() < deadline, "downloads stay refused"
        time.sleep(0.05)
    assert status == 200


def test_a_stalled_request_head_is_cut_off(stack):
    def established():
        return sum(len(backend_sockets(port, "established")) for port in stack.ports)

    before = established()
    stalled = [tls_connection(stack) for _ in range(8)]
    for conn in stalled:
        conn.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}\r\nx-slow: ".encode())
    started = time.monotonic()
    for conn in stalled:
        conn.settimeout(60)
        try:
            while conn.recv(4096):
                pass
        except (ConnectionResetError, ssl.SSLError):
            pass
        conn.close()
    # Cut off by the proxy's header deadline (10 s), well before nginx's
    # default of 60 s...
    assert time.monotonic() - started < 30
    # ...and not one of them cost the server a connection.
    assert established() <= before


def test_the_page_works_in_chromium_through_the_proxy(start_stack):
    stack = start_stack()
    # Debian's Chromium, HTTP/2 over TLS to nginx; the virtual time budget
    # lets the page's script poll the render time (a HEAD every 2.5 s) a few
    # times before the document is written out.
    out = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          f"--host-resolver-rules=MAP {HOST} 127.0.0.1", "--ignore-certificate-errors",
                          f"--user-data-dir={stack.folder / 'chromium'}", "--virtual-time-budget=8000",
                          "--dump-dom", stack.nginx.url("/?lang=ar")],
                         capture_output=True, text=True, timeout=180)
    assert out.returncode == 0, out.stderr[-3000:]
    dom = out.stdout
    assert re.search(r'<html[^>]* lang="ar"', dom) and 'dir="rtl"' in dom[:300]
    # The script read `server-timing` from the polls' answers: the counters
    # show a number and the sparkline has its points.
    counters = re.findall(r'id="render-counter(?:-hud)?"[^>]*>([^<]*)<', dom)
    assert counters and all(c.isdigit() for c in counters), counters
    points = re.search(r'<polyline points="([^"]*)"', dom).group(1).split()
    assert len(points) >= 2
    # nginx's log: the page, its images and the polls, all over HTTP/2.
    requests = re.findall(r'"(GET|HEAD) (\S+) (HTTP/[\d.]+)" (\d+)', (stack.folder / "access.log").read_text())
    polls = [r for r in requests if r[0] == "HEAD" and r[1].startswith("/?_=")]
    images = [r for r in requests if r[1].startswith("/img/")]
    assert len(polls) >= 2 and images
    assert {(r[2], r[3]) for r in polls + images} == {("HTTP/2.0", "200")}
