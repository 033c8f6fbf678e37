"""How an HTTP/1.x answer's body is delimited when the request asks to keep
the connection: by its length where that is known; for a body that streams
(compressed as it goes), by chunks in HTTP/1.1, and in HTTP/1.0, which knows
no chunks, by the close, which the head then announces."""
import gzip
import socket

import pytest


PATIENCE = 5.0


def request(version, coding):
    return (f"GET /test/small {version}\r\nHost: x\r\nConnection: keep-alive\r\n"
            f"Accept-Encoding: {coding}\r\n\r\n").encode()


def read_head(sock, buf=b""):
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        assert chunk, f"closed inside the head: {buf!r}"
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        fields.setdefault(name.strip().lower(), []).append(value.strip())
    return lines[0], fields, rest


def read_to_close(sock, buf):
    while chunk := sock.recv(65536):
        buf += chunk
    return buf


def unchunk(data):
    body = b""
    while True:
        size_line, data = data.split(b"\r\n", 1)
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            return body
        body, data = body + data[:size], data[size + 2:]


# version, coding: the framing the head states and whether the connection
# is kept for another request.
CASES = [
    ("HTTP/1.0", "gzip", {"connection": ["close"]}, False),
    ("HTTP/1.0", "identity", {"connection": ["keep-alive"], "content-length": ["1000"]}, True),
    ("HTTP/1.1", "gzip", {"transfer-encoding": ["chunked"]}, True),
    ("HTTP/1.1", "identity", {"content-length": ["1000"]}, True),
]


@pytest.mark.parametrize("version, coding, framing, kept", CASES,
                         ids=["1.0-streamed", "1.0-known-length", "1.1-streamed", "1.1-known-length"])
def test_a_body_is_delimited_as_its_version_can(test_server, version, coding, framing, kept):
    sock = socket.create_connection(("127.0.0.1", test_server.port), timeout=PATIENCE)
    sock.sendall(request(version, coding))
    status, fields, rest = read_head(sock)
    assert status.startswith("HTTP/1.1 200"), status
    for name in ("connection", "content-length", "transfer-encoding"):
        assert fields.get(name) == framing.get(name), (name, fields)
    if "content-length" in fields:
        while len(rest) < int(fields["content-length"][0]):
            rest += sock.recv(65536)
        body = rest
    elif "transfer-encoding" in fields:
        while not rest.endswith(b"0\r\n\r\n"):
            rest += sock.recv(65536)
        body = unchunk(rest)
    else:
        try:
            body = read_to_close(sock, rest)
        except TimeoutError:
            raise AssertionError(f"the body never ended: no close after {PATIENCE} s")
    if coding == "gzip":
        assert fields["content-encoding"] == ["gzip"], fields
        body = gzip.decompress(body)
    assert len(body) == 1000
    if kept:
        # The same connection takes another request.
        sock.sendall(request(version, "identity"))
        status, fields, _ = read_head(sock)
        assert " 200" in status, status
    else:
        assert sock.recv(1) == b""
    sock.close()
