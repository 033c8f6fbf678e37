"""The download's file identity: a file that changes while it is hashed or
while its answer is under way is never offered whole under a digest that
describes other bytes.

For files shorter than the stretch between two checks in flight, the one
check that stands between a change and a whole answer under the wrong digest
is the one before the last piece leaves. An HTTP/2 stream window held closed
stops the answer at a known byte; the file is changed there, and the window
opened."""
import hashlib
import os
import subprocess
import time

import pytest

import h2frames as h2
from conftest import bytes_read_by, curl
from test_download import URL_PATH

# Less than the bytes between two checks along the answer, more than the
# first stream window: no check falls inside what is left to send.
SIZE = 200 * 1024
FIRST_WINDOW = 65535


def rewrite_in_place(target, data):
    with open(target, "r+b") as f:
        f.write(data)


def rewrite_keeping_times(target, data):
    """As `cp -p` or `rsync --inplace` over the file: new bytes, the old
    modification time set back, so only the change time tells."""
    st = os.stat(target)
    rewrite_in_place(target, data)
    os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns))
    now = os.stat(target)
    assert (now.st_size, now.st_mtime_ns) == (st.st_size, st.st_mtime_ns)


def replace_by_rename(target, data):
    staged = target.with_name("staged")
    staged.write_bytes(data)
    os.replace(staged, target)


# How the file changes while the answer waits on its window, and whether the
# answer may still end whole: an answer reads one open file, and a file that
# lost its name (replaced, deleted) keeps its bytes for it.
CHANGES = [
    pytest.param(rewrite_in_place, False, id="rewritten-in-place"),
    pytest.param(rewrite_keeping_times, False, id="rewritten-times-kept"),
    pytest.param(lambda target, data: os.chmod(target, 0o600), False, id="mode-changed"),
    pytest.param(replace_by_rename, True, id="replaced-by-rename"),
    pytest.param(lambda target, data: os.unlink(target), True, id="deleted"),
]


def first_window(conn, window=FIRST_WINDOW):
    """Reads the answer's head and its first window of DATA."""
    head, sent = None, 0
    while sent < window:
        f = conn.next_frame()
        assert f is not None, "closed inside the first window"
        assert f.type != h2.RST_STREAM, f"reset inside the first window: {f.payload.hex()}"
        if f.stream_id != 1:
            continue
        if f.type == h2.HEADERS:
            head = f
        elif f.type == h2.DATA:
            sent += len(f.payload)
            assert not f.flags & h2.END_STREAM, "ended inside the first window"
    assert head is not None and sent == window
    return head


def rest_of_answer(conn):
    """The DATA after the window opens, and how the stream ended."""
    body = b""
    while True:
        f = conn.next_frame()
        assert f is not None, "connection closed before the stream ended"
        if f.stream_id != 1:
            continue
        if f.type == h2.RST_STREAM:
            return body, "reset"
        if f.type == h2.DATA:
            body += f.payload
            if f.flags & h2.END_STREAM:
                return body, "ended"


# Where the answer waits while the file changes: after its first window,
# and with the window a little short of the end, so that only the last
# piece is read after the change.
HELD_AT = [pytest.param(FIRST_WINDOW, id="first-window"), pytest.param(SIZE - 1000, id="before-last-piece")]


@pytest.mark.parametrize("held_at", HELD_AT)
@pytest.mark.parametrize("change,still_whole", CHANGES)
def test_a_short_file_changed_before_its_last_piece_is_never_sent_whole(start_server, tmp_path, change, still_whole,
                                                                        held_at):
    old, new = os.urandom(SIZE), os.urandom(SIZE)
    target = tmp_path / "offered"
    target.write_bytes(old)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    conn = h2.Connection(server.port, timeout=10)
    try:
        conn.start((h2.SETTINGS_INITIAL_WINDOW_SIZE, held_at))
        conn.send(h2.window_update(0, held_at - FIRST_WINDOW) if held_at > FIRST_WINDOW else b"")
        conn.send(h2.get_request(1, URL_PATH.encode()))
        first_window(conn, held_at)
        change(target, new)
        conn.send(h2.window_update(0, 1 << 20) + h2.window_update(1, 1 << 20))
        body, outcome = rest_of_answer(conn)
    finally:
        conn.close()
    if still_whole:
        assert (outcome, body) == ("ended", old[held_at:])
    else:
        assert outcome == "reset", f"{len(body)} more bytes sent after the change, and the stream ended whole"
        server.wait_for_line("the offered file changed while it was sent")


def test_a_doomed_answer_stops_at_the_next_check_not_at_its_end(start_server, tmp_path):
    # Windows of whole 16 KiB frames, so that the answer's pieces end on
    # the 256 KiB mark where a check falls.
    content = os.urandom(4 << 20)
    target = tmp_path / "offered"
    target.write_bytes(content)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    conn = h2.Connection(server.port, timeout=10)
    try:
        conn.start((h2.SETTINGS_INITIAL_WINDOW_SIZE, 4 * 16384))
        conn.send(h2.window_update(0, 1) + h2.get_request(1, URL_PATH.encode()))
        sent = 0
        while sent < 4 * 16384:
            f = conn.next_frame()
            assert f is not None and f.type != h2.RST_STREAM, f
            if f.stream_id == 1 and f.type == h2.DATA:
                sent += len(f.payload)
        rewrite_in_place(target, os.urandom(1024))
        conn.send(h2.window_update(0, 8 << 20) + h2.window_update(1, 8 << 20))
        body, outcome = rest_of_answer(conn)
    finally:
        conn.close()
    assert outcome == "reset"
    assert sent + len(body) < 256 * 1024, f"{sent + len(body)} bytes of a changed file sent before the reset"


# Names that open but are no regular file: refused, as a file that cannot be
# read is, rather than served as what reading them gives.
@pytest.mark.parametrize("make_path", [
    pytest.param(lambda tmp: "/dev/null", id="device"),
    pytest.param(lambda tmp: (os.mkfifo(tmp / "fifo"), str(tmp / "fifo"))[1], id="fifo"),
])
def test_a_name_that_is_no_regular_file_is_not_offered(start_server, tmp_path, make_path):
    server = start_server(env={"VELMORA_BINARY_PATH": make_path(tmp_path)})
    status, _, body = curl(server.base + URL_PATH)
    assert (status, body) == (404, b"")


def test_a_file_changed_while_it_is_hashed_is_hashed_again(start_server, tmp_path):
    # A large sparse file, so that hashing it takes a while; its first byte
    # rewritten once the hash has gone past it. The digest of what was read
    # describes neither version: the one offered must be the new file's.
    size = 768 << 20
    target = tmp_path / "offered"
    with open(target, "wb") as f:
        f.truncate(size)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    before = bytes_read_by(server.proc.pid)
    head = subprocess.Popen(["curl", "-sS", "-I", "--max-time", "60", server.base + URL_PATH], stdout=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while bytes_read_by(server.proc.pid) - before < 32 << 20:
        assert time.monotonic() < deadline and head.poll() is None, "the file was not being hashed"
        time.sleep(0.001)
    rewrite_in_place(target, b"\1")
    out, _ = head.communicate(timeout=60)
    assert out.startswith(b"HTTP/1.1 200"), out
    digest = [line.split(b":", 1)[1].strip().decode() for line in out.splitlines()
              if line.lower().startswith(b"x-binary-sha256:")]
    new = hashlib.sha256()
    with open(target, "rb") as f:
        while piece := f.read(8 << 20):
            new.update(piece)
    assert digest == [new.hexdigest()], "the digest offered is not the file's as it now stands"
