"""An HTTP/2 connection ended for an error or a limit: its GOAWAY goes out,
its FIN right behind it, nothing more is read, and the socket itself stays
for a grace of about a second, so that the reset a close with unread bytes
makes cannot overtake the GOAWAY. The server's end of the connection is
watched in the kernel's table of TCP sockets."""
import struct
import time

import pytest

import h2frames
from conftest import TEST_BINARY

ENHANCE_YOUR_CALM, FRAME_SIZE_ERROR = 11, 6
PATIENCE = 10.0
PING = h2frames.frame(h2frames.PING, 0, 0, bytes(8))
# Sent behind the frame that ends the connection: more than one read of the
# server's takes, so some of it is never read.
UNREAD = PING * 4000

# What ends the connection, and the code its GOAWAY carries: a limit of
# ours, an error this server finds, and one nghttp2 finds on its own.
ENDINGS = {
    "flood": (PING * 1200, ENHANCE_YOUR_CALM),
    "our-protocol-error": (h2frames.frame(2, 0, 0, struct.pack(">IB", 1, 15)), h2frames.PROTOCOL_ERROR),
    "nghttp2-protocol-error": (h2frames.frame(h2frames.WINDOW_UPDATE, 0, 0, b"\0\0\1"), FRAME_SIZE_ERROR),
}


@pytest.fixture(scope="module")
def server():
    from conftest import Server
    s = Server(binary=TEST_BINARY)
    yield s
    s.stop()


def server_end(server_port, client_port):
    """The server's socket of one connection as /proc/net/tcp shows it:
    (bytes it has not read, the inode of the socket its process holds, 0
    once it has closed it), or None once the kernel has forgotten it."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) == server_port and int(remote.split(":")[1], 16) == client_port:
                return int(fields[4].split(":")[1], 16), int(fields[9])
    return None


def wait_let_go(server_port, client_port, timeout=PATIENCE):
    """Polls until the server's process no longer holds its end."""
    deadline = time.monotonic() + timeout
    while (end := server_end(server_port, client_port)) is not None and end[1] != 0:
        assert time.monotonic() < deadline, f"still held after {timeout} s: {end}"
        time.sleep(0.01)


@pytest.mark.parametrize("ending", ENDINGS)
def test_an_ended_connection_sends_its_fin_at_once_and_closes_after_the_grace(server, ending):
    cause, code = ENDINGS[ending]
    c = h2frames.Connection(server.port, timeout=PATIENCE)
    c.start()
    client_port = c.sock.getsockname()[1]
    c.send(cause + UNREAD)
    frames = c.frames_until(lambda f: f.type == h2frames.GOAWAY)
    assert frames[-1].goaway()[1] == code, frames[-1].goaway()
    # Nothing after the GOAWAY but the FIN, and it comes while the server
    # still holds the socket, with the flood's rest unread in it.
    try:
        after = c.next_frame()
    except ConnectionResetError:
        raise AssertionError("reset where the FIN should have come")
    assert after is None, after
    held = server_end(server.port, client_port)
    assert held is not None and held[1] != 0, f"the server had let go when its FIN came: {held}"
    assert held[0] > 0, "the server read on after its GOAWAY"
    # The grace ends: the server lets go of the socket by itself.
    wait_let_go(server.port, client_port)
    c.close()
