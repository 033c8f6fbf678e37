"""The allowances for what comes before and in an HTTP/1.1 request line
(empty lines before it, a later minor version) hold for each request of a
keep-alive connection, not once for the connection."""
import socket

import pytest


PATIENCE = 5.0


def answers(sock, count):
    """The status lines of `count` answers to /healthz (each with a length)."""
    data, statuses = b"", []
    while len(statuses) < count:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            assert chunk, f"closed after {statuses}"
            data += chunk
        head, data = data.split(b"\r\n\r\n", 1)
        statuses.append(head.split(b"\r\n")[0].decode())
        length = int([line for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")][0]
                     .split(b":")[1])
        while len(data) < length:
            data += sock.recv(65536)
        data = data[length:]
    return statuses


REQUEST = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"


@pytest.mark.parametrize("before, request_bytes", [
    (b"\r\n" * 8, REQUEST),
    (b"", b"GET /healthz HTTP/1.2\r\nHost: x\r\n\r\n"),
], ids=["eight-empty-lines", "minor-version-2"])
@pytest.mark.parametrize("arrival", ["one-by-one", "pipelined"])
def test_each_request_of_a_connection_gets_the_allowance(test_server, before, request_bytes, arrival):
    sock = socket.create_connection(("127.0.0.1", test_server.port), timeout=PATIENCE)
    count = 3
    if arrival == "pipelined":
        sock.sendall((before + request_bytes) * count)
        assert answers(sock, count) == ["HTTP/1.1 200 OK"] * count
    else:
        for _ in range(count):
            sock.sendall(before + request_bytes)
            assert answers(sock, 1) == ["HTTP/1.1 200 OK"]
    sock.close()
