"""Socket activation: the listening socket handed over by a service manager
(systemd's protocol, driven by systemd's own systemd-socket-activate), served
in place of VELMORA_ADDR, kept across a restart, and refused when it is not
one the server can accept on."""
import os
import re
import signal
import socket
import subprocess
import threading
from pathlib import Path

import pytest

from conftest import (ACTIVATE, BINARY, activated, children, curl, free_port, sigint_caught, supervised,
                      wait_until)

LINE = re.compile(r"velmora-quorix-srv v0\.10\.0 listening on http://(\S+)$")


def test_serves_the_inherited_socket_over_both_protocols():
    port, configured = free_port(), free_port()
    s = activated(port, BINARY, env={"VELMORA_ADDR": f"127.0.0.1:{configured}"})
    try:
        s.wait_healthy()  # the first connection makes the tool start the server
        # The start line names the socket it serves, as the system reports it.
        assert LINE.search(s.wait_for_line("listening on")).group(1) == f"127.0.0.1:{port}"
        for http2 in (False, True):
            status, _, body = curl(s.base + "/healthz", http2=http2)
            assert (status, body) == (200, b"ok")
            status, headers, _ = curl(s.base + "/?lang=ar", "-H", "accept-encoding: br", http2=http2)
            assert status == 200 and ("content-encoding", "br") in headers
        # VELMORA_ADDR was not bound: the inherited socket stands for it.
        with socket.socket() as probe:
            assert probe.connect_ex(("127.0.0.1", configured)) != 0
        # The tool's exec keeps the pid: the server holds the socket as fd 3,
        # now closed on exec, so nothing it might start inherits it.
        flags = int(re.search(r"(?m)^flags:\s*(\d+)", Path(f"/proc/{s.proc.pid}/fdinfo/3").read_text()).group(1), 8)
        assert flags & 0o2000000, oct(flags)
        s.interrupt()
        assert s.wait_exit() == 0
    finally:
        s.stop()


def trigger(port):
    """Makes the tool start the server with a connection, once it listens."""
    with socket.socket() as c:
        c.settimeout(2)
        wait_until(lambda: c.connect_ex(("127.0.0.1", port)) == 0, "the tool never listened")


def send_datagrams(port, until):
    """A datagram now and then, until `until()`: the tool starts the server
    at the first one that reaches its socket."""
    with socket.socket(type=socket.SOCK_DGRAM) as c:
        def sent():
            c.sendto(b"x", ("127.0.0.1", port))
            return until()
        wait_until(sent, "the tool never started the server")


@pytest.mark.parametrize("activate_args, datagram, report", [
    pytest.param([], False, None, id="two-sockets"),
    pytest.param(["--datagram"], True, "socket activation: descriptor 3 is not a TCP socket\n", id="udp"),
    pytest.param(["--accept"], False, "socket activation: descriptor 3 is a TCP socket that is not listening\n",
                 id="a-connection"),
    pytest.param(["--fdname=metrics"], False,
                 "socket activation: the one socket passed is named for the metrics port; the site's is missing\n",
                 id="only-the-metrics-port"),
    pytest.param(["-l", "127.0.0.1:{other}", "--fdname=metrics:metrics"], False,
                 "socket activation: one listening socket expected, 2 were passed", id="two-named-metrics"),
])
def test_refuses_a_socket_it_cannot_accept_on(tmp_path, activate_args, datagram, report):
    port = free_port()
    activate_args = [a.format(other=free_port()) for a in activate_args]
    if not activate_args:  # two listening sockets: which one would the site be on?
        activate_args = ["-l", f"127.0.0.1:{free_port()}"]
        report = "socket activation: one listening socket expected, 2 were passed (the socket unit should have one ListenStream=)\n"
    errors = tmp_path / "stderr"
    with errors.open("wb") as err:
        tool = subprocess.Popen([ACTIVATE, "-l", f"127.0.0.1:{port}", *activate_args, "-E", "NO_COLOR=1", BINARY],
                                stdout=subprocess.PIPE, stderr=err)
    try:
        reported = lambda: report in errors.read_text()
        if datagram:
            send_datagrams(port, reported)
        else:
            trigger(port)
        # With --accept the tool goes on and starts a server per
        # connection; otherwise it became the server, which exits.
        wait_until(reported, f"no report; stderr: {errors.read_text()!r}")
        if "--accept" not in activate_args:
            assert tool.wait(timeout=10) != 0
        assert b"listening on" not in (tool.stdout.read() if tool.poll() is not None else b"")
    finally:
        if tool.poll() is None:
            tool.kill()
        tool.wait()


def test_sockets_named_for_another_process_are_left_alone():
    # A wrapper that starts the server as its child, rather than replacing
    # itself with it, passes variables that name the wrapper: the server
    # binds VELMORA_ADDR as if they were not there.
    port, configured = free_port(), free_port()
    s = activated(port, "sh", "-c", '"$0"; exit $?', BINARY, env={"VELMORA_ADDR": f"127.0.0.1:{configured}"})
    try:
        trigger(port)
        assert LINE.search(s.wait_for_line("listening on")).group(1) == f"127.0.0.1:{configured}"
        assert curl(f"http://127.0.0.1:{configured}/healthz")[2] == b"ok"
    finally:
        for pid in children(s.proc.pid):  # the server, the wrapper's child
            os.kill(pid, signal.SIGKILL)
        s.stop()


class Load:
    """Threads asking for /healthz, one new connection per request, as fast
    as they can: each attempt ends answered, refused, or failed otherwise."""

    def __init__(self, port, threads=4):
        self.port = port
        self.counts = {"answered": 0, "refused": 0, "failed": 0}
        self.failures = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, daemon=True) for _ in range(threads)]
        for t in self._threads:
            t.start()

    def _once(self):
        with socket.socket() as c:
            c.settimeout(10)
            try:
                c.connect(("127.0.0.1", self.port))
                c.sendall(b"GET /healthz HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n")
                answer = b""
                while chunk := c.recv(4096):
                    answer += chunk
            except ConnectionRefusedError:
                return "refused", None
            except OSError as e:
                return "failed", repr(e)
            if answer.startswith(b"HTTP/1.1 200 ") and answer.endswith(b"\r\n\r\nok"):
                return "answered", None
            return "failed", answer[:80]

    def _run(self):
        while not self._stop.is_set():
            outcome, detail = self._once()
            with self._lock:
                self.counts[outcome] += 1
                if detail is not None:
                    self.failures.append(detail)

    def answered(self):
        with self._lock:
            return self.counts["answered"]

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=30)
        return dict(self.counts)


def restart_under_load(s, port):
    """Restarts the supervised server once while the load runs; the load's
    counts and the two start lines."""
    s.wait_healthy()
    first = wait_until(lambda: children(s.proc.pid), "the supervisor started no server")[0]
    load = Load(port)
    try:
        wait_until(lambda: load.answered() >= 200, "the load got no answers")
        wait_until(lambda: sigint_caught(first), "SIGINT handler never installed")
        os.kill(first, signal.SIGINT)
        second = wait_until(lambda: [p for p in children(s.proc.pid) if p != first], "no second server")[0]
        at_restart = load.answered()
        wait_until(lambda: load.answered() >= at_restart + 200, "the second server answered nothing")
    finally:
        counts = load.stop()
    wait_until(lambda: sigint_caught(second), "SIGINT handler never installed")
    os.kill(second, signal.SIGINT)
    assert s.wait_exit(timeout=30) == 0
    starts = [LINE.search(line).group(1) for line in s.lines if LINE.search(line)]
    print(f"\nrestart {'with' if s.socket_held else 'without'} socket activation: {counts}")
    return counts, starts, load.failures


def test_a_restart_on_the_inherited_socket_refuses_no_connection():
    port = free_port()
    s = supervised(port, socket_held=True)
    try:
        counts, starts, failures = restart_under_load(s, port)
    finally:
        s.stop()
    # Both processes served the one socket the tool holds.
    assert starts == [f"127.0.0.1:{port}"] * 2
    # Connections made while no process accepted waited in the backlog.
    assert counts["refused"] == counts["failed"] == 0, (counts, failures[:5])


def test_the_same_restart_binding_its_own_socket_refuses_connections():
    # What the socket unit saves: between the old process's exit and the new
    # one's bind, the port refuses.
    port = free_port()
    s = supervised(port, socket_held=False)
    try:
        counts, starts, _ = restart_under_load(s, port)
    finally:
        s.stop()
    assert starts == [f"127.0.0.1:{port}"] * 2
    assert counts["refused"] > 0, counts


# On one processor the server's one worker is its main thread: accepting,
# the stop and each connection's first read then take turns in the same
# order every run, and the stop always finds a connection accepted and not
# yet read.
ONE_CPU = str(min(os.sched_getaffinity(0)))


def test_a_stop_answers_every_request_already_sent():
    # Requests that reached the server before its stop are answered, by it
    # or (those still in the backlog) by the next process: none is closed
    # unread. The server is held still while they arrive, so that its stop
    # meets a backlog full of them, some accepted and not yet read.
    port = free_port()
    s = supervised(port, socket_held=True, cpus=ONE_CPU)
    clients = []
    try:
        s.wait_healthy()
        first = children(s.proc.pid)[0]
        wait_until(lambda: sigint_caught(first), "SIGINT handler never installed")
        os.kill(first, signal.SIGSTOP)
        for _ in range(200):
            c = socket.create_connection(("127.0.0.1", port), timeout=10)
            c.sendall(b"GET /healthz HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n")
            clients.append(c)
        os.kill(first, signal.SIGINT)
        os.kill(first, signal.SIGCONT)
        answers = []
        for c in clients:
            answer = b""
            try:
                while chunk := c.recv(4096):
                    answer += chunk
            except OSError as e:
                answer += repr(e).encode()
            answers.append(answer)
        second = wait_until(lambda: [p for p in children(s.proc.pid) if p != first], "no second server")[0]
        wait_until(lambda: sigint_caught(second), "SIGINT handler never installed")
        os.kill(second, signal.SIGINT)
        assert s.wait_exit(timeout=30) == 0
    finally:
        for c in clients:
            c.close()
        s.stop()
    unanswered = [a[:60] for a in answers if not (a.startswith(b"HTTP/1.1 200 ") and a.endswith(b"\r\n\r\nok"))]
    assert unanswered == [], f"{len(unanswered)} of {len(answers)} unanswered: {unanswered[:5]}"


@pytest.mark.parametrize("names", ["site:metrics", "metrics:site"])
def test_a_second_socket_named_metrics_is_the_metrics_port(names):
    port, mport, configured = free_port(), free_port(), free_port()
    first, second = (port, mport) if names.startswith("site") else (mport, port)
    s = activated(first, BINARY, activate_args=["-l", f"127.0.0.1:{second}", f"--fdname={names}"],
                  env={"VELMORA_METRICS_ADDR": f"127.0.0.1:{configured}"})
    s.port = port
    try:
        s.wait_healthy()
        assert LINE.search(s.wait_for_line("listening on")).group(1) == f"127.0.0.1:{port}"
        assert curl(s.base + "/metrics")[0] == 404
        status, headers, body = curl(f"http://127.0.0.1:{mport}/metrics")
        assert status == 200 and b'velmora_http_requests_total{group="health",status="2xx",protocol="http/1.1"} 1' in body
        # The variable was not read: the socket unit holds the address.
        with socket.socket() as probe:
            assert probe.connect_ex(("127.0.0.1", configured)) != 0
        s.interrupt()
        assert s.wait_exit() == 0
    finally:
        s.stop()
