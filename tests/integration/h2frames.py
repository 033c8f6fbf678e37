"""HTTP/2 spoken by hand, frame by frame, for the cases where a test must
control exactly what the client sends and when (RFC 9113 §4)."""
import selectors
import socket
import struct
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

DATA, HEADERS, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 5, 6, 7, 8, 9
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
NO_ERROR, PROTOCOL_ERROR = 0, 1


def frame(ftype, flags, stream_id, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([ftype, flags]) + struct.pack(">I", stream_id) + payload


SETTINGS_INITIAL_WINDOW_SIZE = 0x4


def get_request(stream_id, path, authority=b"127.0.0.1", headers=()):
    """A GET as one HEADERS frame. HPACK without the dynamic table: indexed
    :method GET (2) and :scheme http (6), literals with indexed names for
    :path (4) and :authority (1), then each of `headers` (name, value) as a
    literal with a literal name (all shorter than 127 bytes)."""
    block = b"\x82\x86" + b"\x04" + bytes([len(path)]) + path + b"\x01" + bytes([len(authority)]) + authority
    for name, value in headers:
        block += b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value
    return frame(HEADERS, END_HEADERS | END_STREAM, stream_id, block)


def settings(*pairs):
    """A SETTINGS frame with (identifier, value) pairs."""
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", k, v) for k, v in pairs))


def window_update(stream_id, increment):
    return frame(WINDOW_UPDATE, 0, stream_id, struct.pack(">I", increment))


class Frame:
    def __init__(self, ftype, flags, stream_id, payload):
        self.type, self.flags, self.stream_id, self.payload = ftype, flags, stream_id, payload

    def goaway(self):
        """(last stream id, error code) of a GOAWAY frame."""
        assert self.type == GOAWAY and len(self.payload) >= 8
        last, code = struct.unpack(">II", self.payload[:8])
        return last & 0x7FFFFFFF, code

    def __repr__(self):
        return f"Frame(type={self.type}, flags={self.flags:#x}, stream={self.stream_id}, {len(self.payload)} bytes)"


class Connection:
    """A client connection that reads whole frames."""

    def __init__(self, port, timeout=5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def start(self, *setting_pairs):
        """Preface and SETTINGS (empty unless given); returns once the server's SETTINGS is acknowledged."""
        self.send(PREFACE + settings(*setting_pairs))
        f = self.next_frame()
        assert f.type == SETTINGS and not f.flags & ACK, f
        self.send(frame(SETTINGS, ACK, 0))

    def buffered_frame(self):
        """The next whole frame already read, or None."""
        if len(self.buf) >= 9:
            length = int.from_bytes(self.buf[:3], "big")
            if len(self.buf) >= 9 + length:
                head, payload = self.buf[:9], self.buf[9:9 + length]
                self.buf = self.buf[9 + length:]
                return Frame(head[3], head[4], int.from_bytes(head[5:9], "big") & 0x7FFFFFFF, payload)
        return None

    def next_frame(self):
        """The next frame, or None when the server has closed."""
        while True:
            if (f := self.buffered_frame()) is not None:
                return f
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def frames_until(self, predicate):
        """Frames up to and including the first that matches; fails at the close."""
        seen = []
        while True:
            f = self.next_frame()
            assert f is not None, f"closed before the awaited frame; saw {seen}"
            seen.append(f)
            if predicate(f):
                return seen

    def close(self):
        self.sock.close()


def read_together(conns, until, quiet, timeout):
    """Reads every connection of `conns` at once, each into a list of its
    frames, until `until(frames, closed)` holds and then nothing has come on
    any of them for `quiet` seconds; `closed[i]` tells that the server has
    closed (or reset) the i-th. Returns (frames, closed); fails after
    `timeout` seconds if `until` never holds."""
    frames = [[] for _ in conns]
    closed = [False] * len(conns)
    deadline = time.monotonic() + timeout
    last = time.monotonic()
    with selectors.DefaultSelector() as sel:
        for i, c in enumerate(conns):
            sel.register(c.sock, selectors.EVENT_READ, i)
        while True:
            now = time.monotonic()
            held = until(frames, closed)
            if held and now - last >= quiet:
                return frames, closed
            assert held or now < deadline, (f"not within {timeout} s: {sum(closed)} of {len(conns)} closed; "
                                            f"the first was sent {frames[0][:8]}")
            wait = last + quiet - now if held else deadline - now
            for key, _ in sel.select(max(wait, 0.001)):
                i, c = key.data, conns[key.data]
                try:
                    chunk = c.sock.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                last = time.monotonic()
                if not chunk:
                    closed[i] = True
                    sel.unregister(c.sock)
                    continue
                c.buf += chunk
                while (f := c.buffered_frame()) is not None:
                    frames[i].append(f)
            if not sel.get_map():
                return frames, closed
