"""Routing, fixed documents, HEAD, 404 and 405 over HTTP/1.1 and HTTP/2."""
import subprocess

import pytest

from conftest import ASSETS, asset_bytes, curl, header_values, raw_exchange, undated
from test_compression import ready_form

DOCUMENTS = [
    ("/robots.txt", "robots.txt", "text/plain; charset=utf-8"),
    ("/sitemap.xml", "sitemap.xml", "application/xml; charset=utf-8"),
    ("/sitemap-images.xml", "sitemap-images.xml", "application/xml; charset=utf-8"),
    ("/sitemap-videos.xml", "sitemap-videos.xml", "application/xml; charset=utf-8"),
    ("/llms.txt", "llms.txt", "text/plain; charset=utf-8"),
    ("/llms-full.txt", "llms-full.txt", "text/plain; charset=utf-8"),
    ("/llms-fr.txt", "llms-fr.txt", "text/plain; charset=utf-8"),
    ("/llms-ar.txt", "llms-ar.txt", "text/plain; charset=utf-8"),
    ("/favicon.svg", "favicon.svg", "image/svg+xml"),
    ("/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json"),
]

PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("path,file,ctype", DOCUMENTS)
def test_documents_served_byte_for_byte(server, http2, path, file, ctype):
    # Conditional headers change nothing: every request gets the full 200.
    status, headers, body = curl(server.base + path, "-H", "If-None-Match: *",
                                 "-H", "If-Modified-Since: Wed, 01 Jan 2099 00:00:00 GMT", http2=http2)
    assert status == 200
    assert body == asset_bytes(file)
    assert header_values(headers, "content-type") == [ctype]
    assert header_values(headers, "cache-control") == []
    assert header_values(headers, "content-length") == [str(len(body))]


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_health_probe(server, http2):
    status, headers, body = curl(server.base + "/healthz", http2=http2)
    assert (status, body) == (200, b"ok")
    assert header_values(headers, "content-type") == ["text/plain; charset=utf-8"]
    assert header_values(headers, "cache-control") == []


NOT_FOUND = [
    "/robots.txt/", "/Robots.txt", "//robots.txt", "/robots%2Etxt", "/img", "/img/", "/audio/",
    "/.well-known/", "/schemas", "/download/", "/download/velmora-quorix-srv/", "/healthz/", "/nope",
    "/img/x", "/img/a/b/c.jpg", "/%2e%2e/etc/passwd", "/img/../robots.txt",
]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("path", NOT_FOUND)
def test_unmatched_and_missing_paths_are_404_with_empty_body(server, http2, path):
    status, headers, body = curl(server.base + path, http2=http2)
    assert status == 404
    assert body == b""
    assert header_values(headers, "allow") == []


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_query_string_does_not_take_part_in_routing(server, http2):
    status, _, body = curl(server.base + "/healthz?x=1&lang=fr", http2=http2)
    assert (status, body) == (200, b"ok")


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "BREW"])
@pytest.mark.parametrize("path", ["/", "/healthz", "/robots.txt", "/img/portrait.jpg"])
def test_other_methods_get_405_with_allow(server, http2, method, path):
    status, headers, body = curl(server.base + path, "-X", method, "--data-binary", "ignored body", http2=http2)
    assert status == 405
    assert header_values(headers, "allow") == ["GET,HEAD"]
    assert body == b""


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_unknown_path_with_other_method_is_404(server, http2):
    status, headers, _ = curl(server.base + "/nope", "-X", "POST", http2=http2)
    assert status == 404
    assert header_values(headers, "allow") == []


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("path,status", [("/robots.txt", 200), ("/healthz", 200), ("/favicon.svg", 200),
                                         ("/img/portrait.jpg", 200), ("/img/none.jpg", 404), ("/nope", 404),
                                         ("/?lang=fr&lang=ar", 400)])
def test_head_has_get_headers_and_no_body(server, http2, path, status):
    _, get_headers, get_body = curl(server.base + path, http2=http2)
    got, head_headers, _ = curl(server.base + path, "-I", http2=http2)
    assert got == status
    assert undated(head_headers) == undated(get_headers)
    # The transport states the length, once, for HEAD as for GET.
    assert header_values(head_headers, "content-length") == [str(len(get_body))]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("query", ["", "?lang=ar"])
def test_head_of_the_page_has_get_headers_and_no_body(server, http2, query):
    # Each render differs from the last in its timing alone: the render
    # header's value and the page's length (the previous render's duration
    # is in the page) may change; every header's name, order and other values
    # may not.
    varying = ("server-timing", "content-length", "date")
    _, get_headers, get_body = curl(server.base + "/" + query, http2=http2)
    status, head_headers, _ = curl(server.base + "/" + query, "-I", http2=http2)
    assert status == 200
    assert [n for n, _ in head_headers] == [n for n, _ in get_headers]
    assert [h for h in head_headers if h[0] not in varying] == [h for h in get_headers if h[0] not in varying]
    length = header_values(head_headers, "content-length")
    assert len(length) == 1 and abs(int(length[0]) - len(get_body)) < 16


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_head_of_a_compressed_answer_has_the_get_framing(test_server, http2):
    # A form compressed once states its length, for HEAD as for GET.
    ready_form(test_server, "/llms-full.txt", "br", http2)
    _, get_headers, body = curl(test_server.base + "/llms-full.txt", "-H", "accept-encoding: br", http2=http2)
    _, head_headers, _ = curl(test_server.base + "/llms-full.txt", "-I", "-H", "accept-encoding: br", http2=http2)
    assert undated(head_headers) == undated(get_headers)
    assert header_values(head_headers, "content-length") == [str(len(body))]
    # One compressed as it streams cannot: neither answer states a length
    # (HTTP/1.1 announces chunks instead).
    _, get_headers, _ = curl(test_server.base + "/test/large", "-H", "accept-encoding: br", http2=http2)
    _, head_headers, _ = curl(test_server.base + "/test/large", "-I", "-H", "accept-encoding: br", http2=http2)
    assert undated(head_headers) == undated(get_headers)
    assert header_values(head_headers, "content-encoding") == ["br"]
    assert header_values(head_headers, "content-length") == []
    assert header_values(head_headers, "transfer-encoding") == ([] if http2 else ["chunked"])


def test_nghttp_fetches_health_and_document(server):
    out = subprocess.run(["nghttp", "-v", server.base + "/healthz", server.base + "/llms.txt"],
                         capture_output=True, timeout=20)
    assert out.returncode == 0, out.stderr
    text = out.stdout.decode()
    assert text.count(":status: 200") == 2
    assert "recv DATA frame" in text
    got = subprocess.run(["nghttp", server.base + "/llms-ar.txt"], capture_output=True, timeout=20)
    assert got.stdout == asset_bytes("llms-ar.txt")


def test_head_sends_no_body(server):
    # HTTP/1.1: the next pipelined answer must follow the HEAD answer's headers at once.
    reply = raw_exchange(server.port, b"HEAD /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                                      b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    first, _, rest = reply.partition(b"\r\n\r\n")
    assert b"content-length: %d" % len(asset_bytes("robots.txt")) in first
    assert rest.startswith(b"HTTP/1.1 200 OK\r\n") and rest.endswith(b"ok")
    # HTTP/2: HEADERS with END_STREAM and no DATA frame.
    out = subprocess.run(["nghttp", "-v", "-H", ":method: HEAD", server.base + "/robots.txt"],
                         capture_output=True, timeout=20).stdout.decode()
    assert ":status: 200" in out and "recv DATA frame" not in out
