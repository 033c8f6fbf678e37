"""Starts the built server on loopback and talks to it with real clients."""
import os
import re
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ASSETS = ROOT / "assets"
# The text documents as the build filled them from the owner's facts: what
# the server sends for them (the files in assets/ hold placeholders).
DOCUMENTS = Path(os.environ.get("VELMORA_DOCUMENTS_DIR", ROOT / "build" / "generated" / "documents"))
TEMPLATE_SUFFIXES = {".txt", ".json", ".jsonld", ".webmanifest", ".xml", ".svg", ".js"}
BINARY = os.environ.get("VELMORA_SERVER_BIN", str(ROOT / "build" / "velmora-quorix-srv"))
# The same server with extra routes under /test/ (a 500, a failing stream, large bodies).
TEST_BINARY = os.environ.get("VELMORA_TEST_SERVER_BIN", str(ROOT / "build" / "tests" / "velmora-test-server"))


def asset_bytes(name):
    """The bytes the server holds for a file of the asset folder."""
    folder = DOCUMENTS if Path(str(name)).suffix in TEMPLATE_SUFFIXES else ASSETS
    return (folder / name).read_bytes()


def sanitized(binary):
    """Whether the binary is an AddressSanitizer build, whose allocator keeps
    redzones and a quarantine of what was freed in its resident set."""
    return "libasan" in subprocess.run(["ldd", binary], capture_output=True, text=True).stdout


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def bytes_read_by(pid):
    """All the bytes the process has read (files and sockets alike)."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar")


class Server:
    """One server process; collects its standard output and error."""

    def __init__(self, env=None, args=(), addr=None, wait_for_start=True, binary=BINARY, cpus=None):
        self.port = None
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_") or k == "VELMORA_SERVER_BIN"}
        full_env.setdefault("NO_COLOR", "1")
        if addr is None:
            self.port = free_port()
            addr = f"127.0.0.1:{self.port}"
        if addr is not False:
            full_env["VELMORA_ADDR"] = addr
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}  # None: unset it
        # cpus: the processors it may run on ("0"), as taskset names them.
        pinned = ["taskset", "-c", cpus] if cpus else []
        self.proc = subprocess.Popen([*pinned, binary, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env)
        self.lines = []
        self.stderr = b""
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._reader.start()
        if wait_for_start:
            self.wait_for_line("listening on")

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    def _read_stdout(self):
        for raw in self.proc.stdout:
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for_line(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    if text in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no log line containing {text!r}; got {self.lines!r}")
                self._cond.wait(min(left, 0.1))

    def thread_names(self):
        names = []
        for task in Path(f"/proc/{self.proc.pid}/task").iterdir():
            try:
                names.append((task / "comm").read_text().strip())
            except FileNotFoundError:  # a thread that just ended
                pass
        return names

    def wait_healthy(self, timeout=20):
        """For servers started without waiting for a start line (quiet logs)."""
        deadline = time.monotonic() + timeout
        while subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "2", self.base + "/healthz"]).returncode:
            assert self.proc.poll() is None, "server exited"
            assert time.monotonic() < deadline, "server never answered"
            time.sleep(0.05)

    def wait_sigint_handled(self, timeout=10):
        """The SIGINT handler is installed just after the start line; until
        then SIGINT kills. Waits until the kernel shows it as caught."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("SigCgt:") and int(line.split()[1], 16) & (1 << (2 - 1)):
                        return
            time.sleep(0.01)
        raise AssertionError("SIGINT handler never installed")

    def interrupt(self):
        self.wait_sigint_handled()
        self.proc.send_signal(2)

    def wait_exit(self, timeout=10):
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self.stderr = self.proc.stderr.read()
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait_exit()
        # A sanitizer build reports on standard error; make that impossible to miss.
        if b"Sanitizer" in self.stderr or b"runtime error" in self.stderr:
            raise AssertionError("server reported:\n" + self.stderr.decode("utf-8", "replace")[:20000])


def wait_read_by_server(server_port, sock, timeout=10):
    """Polls until the server has read all that `sock` sent (nothing left in
    the client's send queue nor in the server's receive queue) or closed its
    end, so that what is sent next comes in a read of its own."""
    client_port = sock.getsockname()[1]
    query = (f"( sport = :{server_port} and dport = :{client_port} )"
             f" or ( sport = :{client_port} and dport = :{server_port} )")
    deadline = time.monotonic() + timeout
    while True:
        out = subprocess.run(["ss", "-tnH", "state", "established", query], capture_output=True, text=True,
                             check=True).stdout
        # Recv-Q, Send-Q, local address: the server's end counts what it has
        # not read, the client's what has not reached the server.
        queued = 0
        for line in out.splitlines():
            recv_q, send_q, local = line.split()[:3]
            queued += int(recv_q) if local.endswith(f":{server_port}") else int(send_q)
        if not queued:
            return
        assert time.monotonic() < deadline, f"the server never read it: {out!r}"
        time.sleep(0.005)


def send_in_two(sock, server_port, first, then):
    """Sends `first`, and `then` once the server has read all of `first`, so
    that they reach it in two reads. The server may have answered and closed
    by then (what it sent is still there to read), so the second send may
    fail."""
    sock.sendall(first)
    wait_read_by_server(server_port, sock)
    try:
        sock.sendall(then)
    except OSError:
        pass


def wait_until(condition, what, timeout=15):
    """Polls `condition` until it gives something true, and returns that;
    fails with `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not (found := condition()):
        assert time.monotonic() < deadline, what
        time.sleep(0.01)
    return found


def children(pid):
    return [int(p) for p in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]


def sigint_caught(pid):
    """Whether the process `pid` has its SIGINT handler installed."""
    caught = re.search(r"(?m)^SigCgt:\s*([0-9a-f]+)", Path(f"/proc/{pid}/status").read_text()).group(1)
    return int(caught, 16) & (1 << (signal.SIGINT - 1))


# Socket activation, with systemd's own tool as the service manager.
ACTIVATE = "systemd-socket-activate"


def supervisor(pause=0):
    """A shell script that runs the server ("$0") twice, one process after
    the other, each named in LISTEN_PID as systemd names the service's
    process on every start, `pause` seconds apart: a socket manager's
    descriptors stay open in between."""
    run = "sh -c 'export LISTEN_PID=$$; exec \"$0\"' \"$0\""
    return f"{run}; sleep {pause}; {run}" if pause else f"{run}; {run}"


def activated(port, *command, activate_args=(), env=None, cpus=None):
    """`command` started by systemd-socket-activate on 127.0.0.1:`port` at
    the first connection, with the test server's environment passed on (the
    tool passes nothing it is not told to)."""
    env = {"NO_COLOR": "1", **(env or {})}
    passed = [a for name in env for a in ("-E", name)]
    s = Server(binary=ACTIVATE, args=["-l", f"127.0.0.1:{port}", *activate_args, *passed, *command], env=env,
               addr=False, wait_for_start=False, cpus=cpus)
    s.port = port
    return s


def supervised(port, socket_held, pause=0, env=None, cpus=None, binary=BINARY):
    """`binary` run twice by `supervisor(pause)` on 127.0.0.1:`port`: on a
    socket systemd-socket-activate holds across both runs, or binding its
    own each time. Not yet started: the first connection (or, binding its
    own, a moment) starts it."""
    script = ["sh", "-c", supervisor(pause), binary]
    if socket_held:
        s = activated(port, *script, env=env, cpus=cpus)
    else:
        s = Server(binary=script[0], args=script[1:], env=env, addr=f"127.0.0.1:{port}", wait_for_start=False,
                   cpus=cpus)
        s.port = port
    s.socket_held = socket_held
    return s


@pytest.fixture
def start_server():
    started = []

    def start(**kw):
        s = Server(**kw)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


@pytest.fixture(scope="module")
def test_server():
    s = Server(binary=TEST_BINARY)
    yield s
    s.stop()


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    s.stop()


def curl(url, *args, http2=False, timeout=20):
    """Runs curl and returns (status, headers as list of (name, value), body)."""
    # With -I curl writes the headers as its output too; keep them once.
    body_to = "/dev/null" if "-I" in args else "/dev/stdout"
    cmd = ["curl", "-s", "-S", "--max-time", str(timeout), "-D", "-", "-o", body_to, "--path-as-is"]
    if http2:
        cmd.append("--http2-prior-knowledge")
    out = subprocess.run(cmd + list(args) + [url], capture_output=True, timeout=timeout + 5)
    assert out.returncode == 0, out.stderr.decode()
    return parse_response(out.stdout)


def parse_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    # Skip interim 100 Continue answers.
    while head.startswith(b"HTTP/1.1 100"):
        head, _, body = body.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    return status, headers, body


def header_values(headers, name):
    return [v for n, v in headers if n == name]


def undated(headers):
    """`headers` with the date's value masked: two answers a second apart
    differ in it alone."""
    return [(n, "<date>" if n == "date" else v) for n, v in headers]


def raw_exchange(port, data, read_timeout=3.0, family=socket.AF_INET, host="127.0.0.1"):
    """Sends raw bytes and returns everything the server sends until it closes or goes quiet."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(read_timeout)
        s.connect((host, port))
        s.sendall(data)
        chunks = []
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
        except socket.timeout:
            pass
        return b"".join(chunks)
