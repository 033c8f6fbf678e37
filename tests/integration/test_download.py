"""The executable self-download: the file named by VELMORA_BINARY_PATH, read per request."""
import hashlib
import http.client
import json
import os
import pwd
import select
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import BINARY, bytes_read_by, curl, header_values, undated
from test_node_http2 import CLIENT as NODE_CLIENT
from test_shutdown import HeldHttp1

URL_PATH = "/download/velmora-quorix-srv"
DEFAULT_PATH = Path("/usr/local/bin/velmora-quorix-srv")
PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]
HANDLER_HEADERS = ["content-type", "content-disposition", "x-binary-sha256", "x-binary-version", "x-binary-license"]


def expected_headers(content):
    return [
        ("content-type", "application/octet-stream"),
        ("content-disposition", 'attachment; filename="velmora-quorix-srv"'),
        ("x-binary-sha256", hashlib.sha256(content).hexdigest()),
        ("x-binary-version", "0.10.0"),
        ("x-binary-license", "AGPL-3.0-or-later"),
    ]


def assert_download(status, headers, body, content):
    assert status == 200
    assert body == content
    # The handler's five headers, in order (the common layers add others around them).
    assert [h for h in headers if h[0] in HANDLER_HEADERS] == expected_headers(content)
    for absent in ("cache-control", "etag", "last-modified", "content-range"):
        assert header_values(headers, absent) == []


def assert_not_found(status, headers, body):
    assert (status, body) == (404, b"")
    assert [h for h in headers if h[0] in HANDLER_HEADERS] == []


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("content", [pytest.param(b"\x7fEL", id="three-bytes"), pytest.param(b"", id="empty")])
def test_serves_the_file_with_its_digest(start_server, tmp_path, http2, content):
    target = tmp_path / "offered"
    target.write_bytes(content)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    assert_download(*curl(server.base + URL_PATH, http2=http2), content)


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_serves_a_real_executable(start_server, http2):
    # Megabytes: several HTTP/2 flow-control windows, one shared buffer.
    server = start_server(env={"VELMORA_BINARY_PATH": BINARY})
    assert_download(*curl(server.base + URL_PATH, http2=http2), Path(BINARY).read_bytes())


def unreadable_cases():
    cases = [
        pytest.param(lambda tmp: "", id="empty-path"),
        pytest.param(lambda tmp: str(tmp / "missing"), id="missing"),
        pytest.param(lambda tmp: str(tmp), id="directory"),
        pytest.param(lambda tmp: str(tmp / "missing" / "child"), id="missing-parent"),
        # Opens fine, then the first read fails with EIO (address 0 is unmapped).
        pytest.param(lambda tmp: "/proc/self/mem", id="read-error"),
    ]
    return cases


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("make_path", unreadable_cases())
def test_unreadable_file_is_404_with_empty_body(start_server, tmp_path, http2, make_path):
    server = start_server(env={"VELMORA_BINARY_PATH": make_path(tmp_path)})
    assert_not_found(*curl(server.base + URL_PATH, http2=http2))


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_file_without_read_permission_is_404(start_server, http2):
    # Root reads any file, so under root the server runs as nobody, from a
    # copy of the binary in a directory that user may enter.
    d = Path(tempfile.mkdtemp(prefix="velmora-download-"))
    try:
        d.chmod(0o755)
        secret = d / "secret"
        secret.write_bytes(b"abc")
        secret.chmod(0)
        kw = {}
        if os.geteuid() == 0:
            binary = d / "velmora-quorix-srv"
            shutil.copyfile(BINARY, binary)
            binary.chmod(0o755)
            kw = {"binary": "setpriv",
                  "args": ("--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", str(binary))}
        server = start_server(env={"VELMORA_BINARY_PATH": str(secret)}, **kw)
        if os.geteuid() == 0:
            assert os.stat(f"/proc/{server.proc.pid}").st_uid == pwd.getpwnam("nobody").pw_uid
        assert_not_found(*curl(server.base + URL_PATH, http2=http2))
        # The same path once readable is served: the 404 came from the mode alone.
        secret.chmod(0o644)
        assert_download(*curl(server.base + URL_PATH, http2=http2), b"abc")
    finally:
        shutil.rmtree(d)


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("present", [pytest.param(True, id="present"), pytest.param(False, id="missing")])
def test_head_has_the_get_headers_and_no_body(start_server, tmp_path, http2, present):
    target = tmp_path / "offered"
    if present:
        target.write_bytes(b"\x7fELF and some more bytes")
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    status, get_headers, body = curl(server.base + URL_PATH, http2=http2)
    head_status, head_headers, _ = curl(server.base + URL_PATH, "-I", http2=http2)
    assert (head_status, undated(head_headers)) == (status, undated(get_headers))
    assert status == (200 if present else 404)
    assert header_values(head_headers, "content-length") == [str(len(body))]


@pytest.mark.parametrize("invalid", [pytest.param(False, id="unset"), pytest.param(True, id="not-utf8")])
def test_unset_or_invalid_variable_falls_back_to_the_installed_binary(start_server, tmp_path, invalid):
    value = None  # unsets the variable
    if invalid:
        # A real file whose name holds the byte 0xff (a lone surrogate escape
        # here): served only if the invalid value were wrongly used as a path.
        decoy = tmp_path / "offered-\udcff"
        decoy.write_bytes(b"decoy")
        value = str(decoy)
    server = start_server(env={"VELMORA_BINARY_PATH": value})
    result = curl(server.base + URL_PATH)
    if DEFAULT_PATH.is_file() and os.access(DEFAULT_PATH, os.R_OK):
        assert_download(*result, DEFAULT_PATH.read_bytes())
    else:
        assert_not_found(*result)


def test_each_request_reads_the_file_again(start_server, tmp_path):
    target = tmp_path / "offered"
    target.write_bytes(b"first build")
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    assert_download(*curl(server.base + URL_PATH), b"first build")

    # Replaced the way an install does it: a new file renamed over the old one.
    staged = tmp_path / "staged"
    staged.write_bytes(b"second build, longer")
    os.replace(staged, target)
    assert_download(*curl(server.base + URL_PATH, http2=True), b"second build, longer")

    target.unlink()
    assert_not_found(*curl(server.base + URL_PATH))


# Several pieces of every size the transports read in, and far more than
# any socket or flow-control window holds: the answers below stay in flight.
LARGE = 16 * 1024 * 1024


# What one answer may hold in the server beyond the socket.
IN_FLIGHT = 256 * 1024


def tcp_send_buffer_max():
    """The most a socket's send buffer grows to by itself."""
    return int(Path("/proc/sys/net/ipv4/tcp_wmem").read_text().split()[2])


class NodeHolds:
    """Node's HTTP/2 client with GETs that stop reading after their first
    bytes (a 16 KiB stream window: the server then waits for a window
    update) and go on together when released."""

    def __init__(self, server, count):
        plan = {"base": server.base, "settings": {"initialWindowSize": 16384},
                "requests": [{"path": URL_PATH, "hold": True} for _ in range(count)]}
        # Unbuffered, so that select sees every line that has come.
        self.proc = subprocess.Popen(["node", str(NODE_CLIENT)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, bufsize=0)
        self.proc.stdin.write(json.dumps(plan).encode())
        self.proc.stdin.close()
        # Each "held" line: headers and first bytes are in, the reader has stopped.
        deadline = time.monotonic() + 20
        held = 0
        while held < count:
            left = deadline - time.monotonic()
            assert left > 0 and select.select([self.proc.stderr], [], [], left)[0], "node never held its answers"
            line = self.proc.stderr.readline()
            assert line, f"node ended early: {self.proc.stdout.read()!r}"
            held += line == b"held\n"

    def release(self):
        self.proc.send_signal(signal.SIGUSR2)
        out = self.proc.stdout.read()
        assert self.proc.wait(timeout=60) == 0, self.proc.stderr.read().decode()
        return json.loads(out)


def held_http1(server):
    return HeldHttp1(server.port, URL_PATH, None)


def test_answers_in_flight_keep_their_file_across_a_rename(start_server, tmp_path):
    old, new = os.urandom(LARGE), os.urandom(LARGE + 12345)
    target = tmp_path / "offered"
    target.write_bytes(old)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    before = bytes_read_by(server.proc.pid)
    h1 = [held_http1(server) for _ in range(2)]
    h2 = NodeHolds(server, 2)
    # Four answers under way, and the file read once for its digest, not
    # once per answer: beyond that, only what the transports may hold per
    # answer and what the kernel queues on the two HTTP/1.1 sockets.
    read = bytes_read_by(server.proc.pid) - before
    bound = LARGE + 4 * IN_FLIGHT + 2 * tcp_send_buffer_max()
    assert read < bound < 4 * LARGE, f"{read} bytes read for four held answers of {LARGE}"

    # Replaced the way an install does it, while all four are held.
    staged = tmp_path / "staged"
    staged.write_bytes(new)
    os.replace(staged, target)
    for http2 in (False, True):
        assert_download(*curl(server.base + URL_PATH, http2=http2), new)
        status, headers, _ = curl(server.base + URL_PATH, "-I", http2=http2)
        assert header_values(headers, "content-length") == [str(len(new))]

    # Each held answer is the old file whole, under the old digest.
    old_digest = hashlib.sha256(old).hexdigest()
    for h in h1:
        assert (h.response.getheader("x-binary-sha256"), h.response.getheader("content-length")) == \
            (old_digest, str(len(old)))
        assert h.rest() == old
    for r in h2.release():
        assert (r["status"], r["outcome"], r["length"]) == (200, "ended", len(old))
        assert r["sha256"] == r["headers"]["x-binary-sha256"] == old_digest
        assert r["headers"]["content-length"] == str(len(old))


def rewrite_in_place(target, data):
    """Overwrites the file's bytes where they lie, as `cp` over it does: the
    same inode, and here the same size."""
    with open(target, "r+b") as f:
        f.write(data)


# How a file can change under an answer without being replaced by rename.
CHANGES = {
    "truncated": lambda target, size: os.truncate(target, size // 2),
    "grown": lambda target, size: open(target, "ab").write(b"appended after the answer began"),
    "rewritten": lambda target, size: rewrite_in_place(target, os.urandom(size)),
    # One byte, far past what has been sent: only the file's times tell.
    "one-byte": lambda target, size: rewrite_in_place(target, open(target, "rb").read()[:-1] + b"\0"),
}


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("change", list(CHANGES))
def test_a_file_changed_in_place_mid_answer_aborts_it(start_server, tmp_path, http2, change):
    content = os.urandom(LARGE)
    target = tmp_path / "offered"
    target.write_bytes(content)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    held = NodeHolds(server, 1) if http2 else held_http1(server)
    CHANGES[change](target, LARGE)

    if http2:
        [r] = held.release()
        outcome, digest = r["outcome"], r["headers"]["x-binary-sha256"]
    else:
        digest = held.response.getheader("x-binary-sha256")
        try:
            held.rest()
            outcome = "ended"
        except http.client.IncompleteRead:
            outcome = "incomplete"
    assert digest == hashlib.sha256(content).hexdigest()
    # Whatever the change (even growth: an append cannot be told from a
    # rewrite that came out longer), the answer is cut off: closed short of
    # its length, or its stream reset. Never a whole answer whose digest may
    # describe other bytes.
    assert outcome == ("error: ERR_HTTP2_STREAM_ERROR" if http2 else "incomplete")
    server.wait_for_line("the offered file changed while it was sent")
    # The next download is the file as it is now, under its own digest.
    assert_download(*curl(server.base + URL_PATH, http2=http2), target.read_bytes())


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_a_rewrite_in_place_of_the_same_size_gets_its_own_digest(start_server, tmp_path, http2):
    # The digest of the first version is remembered; the second has the same
    # inode and size, and only its times tell it apart.
    first, second = b"first build " * 1000, b"other build " * 1000
    target = tmp_path / "offered"
    target.write_bytes(first)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    assert_download(*curl(server.base + URL_PATH, http2=http2), first)
    rewrite_in_place(target, second)
    assert_download(*curl(server.base + URL_PATH, http2=http2), second)
