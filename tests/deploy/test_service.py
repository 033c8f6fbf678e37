"""The systemd unit: checked by systemd's own tools, and followed with the
built binary (its environment, its stop signal, its system call filter)."""
import hashlib
import os
import re
import signal
import socket
import subprocess
from pathlib import Path

import pytest

from conftest import (BINARY, ROOT, SOCKET, SOCKET_TEMPLATE, TEMPLATE, UNIT, Server, children, free_port,
                      sigint_caught, support, unit_environment, unit_settings, wait_until)

DEFAULT_BINARY_PATH = "/usr/local/bin/velmora-quorix-srv"
# Each service with the socket it is handed; an instance is checked as
# systemd loads one (a template on its own has no port to listen on).
UNITS = [pytest.param(UNIT, SOCKET, "", id="single"), pytest.param(TEMPLATE, SOCKET_TEMPLATE, "3089", id="instances")]


def unit_with_built_binary(tmp_path, shipped=UNIT, instance=""):
    """The unit as shipped, with ExecStart on the built binary (systemd checks
    that the program exists), named as the instance when one is given."""
    text = shipped.read_text()
    if shipped.suffix == ".service":
        assert text.count(f"ExecStart={DEFAULT_BINARY_PATH}\n") == 1
        text = text.replace(f"ExecStart={DEFAULT_BINARY_PATH}\n", f"ExecStart={BINARY}\n")
    copy = tmp_path / shipped.name.replace("@.", f"@{instance}.")
    copy.write_text(text)
    return copy


def verify(*units):
    out = subprocess.run(["systemd-analyze", "verify", *map(str, units)], capture_output=True, text=True)
    return out.returncode, out.stderr, out.stdout


@pytest.mark.parametrize("shipped, socket_unit, instance", UNITS)
def test_systemd_accepts_every_setting(tmp_path, shipped, socket_unit, instance):
    # The service needs its socket: without it systemd will not load it.
    alone = tmp_path / "alone"
    alone.mkdir()
    assert verify(unit_with_built_binary(alone, shipped, instance))[0] != 0
    unit = unit_with_built_binary(tmp_path, shipped, instance)
    sock = unit_with_built_binary(tmp_path, socket_unit, instance)
    # systemd ignores what it cannot parse with a warning, and still exits 0.
    assert verify(sock, unit) == (0, "", "")
    # Its own measure of the sandbox, in tenths: "OK" is 2.0 and below, and
    # this one is 0.7 (with the socket handed in, the service needs no
    # network of its own); no change may raise it.
    out = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--threshold=7", str(unit)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout[-3000:]


@pytest.mark.parametrize("shipped, socket_unit, instance", UNITS)
def test_each_service_takes_its_socket_and_the_socket_keeps_its_filter(shipped, socket_unit, instance):
    service, sock = unit_settings(shipped.read_text()), unit_settings(socket_unit.read_text())
    name = socket_unit.name.replace("@.", "@%i.")
    assert service[("Unit", "Requires")] == service[("Unit", "After")] == [name]
    # The address lives in the socket unit alone.
    assert "VELMORA_ADDR" not in " ".join(service[("Service", "Environment")])
    # A service's address filter does not apply to sockets it is handed:
    # the socket carries the same one.
    for setting in ("IPAddressDeny", "IPAddressAllow"):
        assert sock[("Socket", setting)] == service[("Service", setting)], setting
    # The backlog that holds connections while the server restarts is at
    # least what the server asks for when it binds itself.
    source = (ROOT / "src/http/server.cpp").read_text()
    asked = int(re.search(r"constexpr int LISTEN_BACKLOG = (\d+);", source).group(1))
    assert int(sock[("Socket", "Backlog")][-1]) >= asked
    assert sock[("Install", "WantedBy")] == ["sockets.target"]


def test_instances_run_as_the_single_unit_does_on_their_own_port():
    # The tests below follow the single unit; the instances get the same by
    # having every setting the same but their name, their socket's name and
    # its address.
    single, instance = unit_settings(UNIT.read_text()), unit_settings(TEMPLATE.read_text())
    sockets = []
    for settings in (single, instance):
        settings.pop(("Unit", "Description"))
        sockets.append((settings.pop(("Unit", "Requires")), settings.pop(("Unit", "After"))))
    assert sockets == [(["velmora-quorix-srv.socket"],) * 2, (["velmora-quorix-srv@%i.socket"],) * 2]
    assert instance == single
    single, instance = unit_settings(SOCKET.read_text()), unit_settings(SOCKET_TEMPLATE.read_text())
    addresses = []
    for settings in (single, instance):
        settings.pop(("Unit", "Description"))
        addresses.append(settings.pop(("Socket", "ListenStream")))
    assert addresses == [["127.0.0.1:3088"], ["127.0.0.1:%i"]]
    assert instance == single


def seconds(value):
    number, unit = re.fullmatch(r"(\d+)(s|min)?", value).groups()
    return int(number) * (60 if unit == "min" else 1)


def documented_default(variable):
    """The default that the README's table of settings gives `variable`."""
    for line in (ROOT / "README.md").read_text().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[0] == f"`{variable}`":
            return re.match(r"`([^`]+)`", cells[2]).group(1)
    raise AssertionError(f"README.md's settings table has no row for {variable}")


def test_stop_timeout_outlasts_a_drain_with_a_stalled_client():
    # A drain ends at the latest when the send limit closes a client that
    # takes nothing (checked at most a second late); only then may systemd
    # send SIGKILL.
    send = unit_environment().get("VELMORA_SEND_TIMEOUT")
    if send is None:
        send = documented_default("VELMORA_SEND_TIMEOUT")
    stop = seconds(unit_settings()[("Service", "TimeoutStopSec")][-1])
    assert float(send) + 2 <= stop <= float(send) + 10, (send, stop)


def test_download_offers_the_program_the_unit_runs():
    settings = unit_settings()
    offered = unit_environment().get("VELMORA_BINARY_PATH", DEFAULT_BINARY_PATH)
    assert settings[("Service", "ExecStart")] == [offered]


def start_as_unit(**env):
    """The built binary with the unit's environment, handed its socket as
    systemd hands it (by systemd-socket-activate, on a free port), started
    by a first request."""
    addr = unit_settings(SOCKET.read_text())[("Socket", "ListenStream")][-1]
    assert addr.startswith("127.0.0.1:"), "the server is meant to be reachable from this host only"
    unit_env = unit_environment()
    unit_env["VELMORA_BINARY_PATH"] = BINARY
    unit_env.update(env)
    # The tool passes the server only what it is told to, as systemd does.
    passed = [a for name, value in unit_env.items() for a in ("-E", f"{name}={value}")]
    port = free_port()
    server = Server(binary="systemd-socket-activate", args=["-l", f"127.0.0.1:{port}", *passed, BINARY],
                    addr=False, wait_for_start=False)
    server.port = port
    server.wait_healthy()
    server.wait_for_line("listening on")
    return server


def stop_signal():
    return signal.Signals[unit_settings().get(("Service", "KillSignal"), ["SIGTERM"])[-1]]


def test_stop_signal_lets_answers_in_flight_finish():
    server = start_as_unit()
    try:
        want = hashlib.sha256(Path(BINARY).read_bytes()).hexdigest()
        sock = socket.socket()
        # A small fixed receive buffer: most of the download waits in the
        # server while the signal arrives.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        sock.settimeout(30)
        sock.connect(("127.0.0.1", server.port))
        sock.sendall(b"GET /download/velmora-quorix-srv HTTP/1.1\r\nHost: x\r\n\r\n")
        data = bytearray()
        while b"\r\n\r\n" not in data:
            data += sock.recv(16384)
        server.wait_sigint_handled()
        server.proc.send_signal(stop_signal())
        server.wait_for_line("shutdown signal received")
        while chunk := sock.recv(1 << 20):
            data += chunk
        head, _, body = bytes(data).partition(b"\r\n\r\n")
        assert hashlib.sha256(body).hexdigest() == want
        # A clean stop for systemd, and lines fit for the journal.
        assert server.wait_exit(timeout=20) == 0
        assert not any("\x1b" in line for line in server.lines)
    finally:
        server.stop()


def expand_syscall_set(name, seen=None):
    """The system calls of a systemd filter group (nested groups expanded)."""
    if not name.startswith("@"):
        return {name}
    out = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True, check=True)
    calls = set()
    for line in out.stdout.splitlines()[1:]:
        item = line.strip()
        if item and not item.startswith("#"):
            calls |= expand_syscall_set(item)
    return calls


def unit_syscall_filter():
    allowed, denied = set(), set()
    for value in unit_settings()[("Service", "SystemCallFilter")]:
        target = allowed
        if value.startswith("~"):
            target, value = denied, value[1:]
        for item in value.split():
            target |= expand_syscall_set(item)
    return allowed - denied


def traced_child(server, timeout=10):
    """The server's pid under strace (strace's one child)."""
    return wait_until(lambda: children(server.proc.pid), "strace started nothing", timeout)[0]


def exercise(server, pid):
    """Every kind of answer on both protocols, then a graceful stop with an
    HTTP/2 connection open (its GOAWAY and the PING timer)."""
    base = server.base
    for http2 in (False, True):
        for lang in ("en", "fr", "ar"):
            for coding in ("br", "gzip", "identity"):
                support.curl(f"{base}/?lang={lang}", "-H", f"accept-encoding: {coding}", http2=http2)
        for path in ("/healthz", "/robots.txt", "/llms-full.txt", "/img/quorix-launch.jpg",
                     "/.well-known/security.txt", "/download/velmora-quorix-srv", "/nope"):
            support.curl(base + path, "-H", "accept-encoding: br", http2=http2)
        support.curl(base + "/", "-X", "POST", http2=http2)
    idle = socket.create_connection(("127.0.0.1", server.port))
    idle.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + bytes([0, 0, 0, 4, 0, 0, 0, 0, 0]))
    wait_until(lambda: sigint_caught(pid), "SIGINT handler never installed", timeout=10)
    os.kill(pid, signal.SIGINT)
    assert server.wait_exit(timeout=30) == 0
    idle.close()


def test_the_server_lives_within_the_units_sandbox(tmp_path):
    trace = tmp_path / "trace"
    server = Server(binary="strace", args=["-f", "-qq", "-o", str(trace), BINARY],
                    env={"VELMORA_BINARY_PATH": BINARY})
    try:
        exercise(server, traced_child(server))
    finally:
        server.stop()
    calls = [l.split(None, 1)[1] for l in trace.read_text().splitlines() if re.match(r"\d+ +[a-z]", l)]
    used = {c.split("(", 1)[0] for c in calls if "(" in c}
    assert {"bind", "listen", "epoll_wait", "clone3", "sendmsg"} <= used
    # A call outside the filter would kill the process (SIGSYS).
    assert used - unit_syscall_filter() == set()
    # Socket families: those RestrictAddressFamilies lets through.
    families = set(unit_settings()[("Service", "RestrictAddressFamilies")][-1].split())
    assert {m for c in calls for m in re.findall(r"^socket\((AF_\w+)", c)} <= families
    # MemoryDenyWriteExecute: no memory both writable and executable.
    assert [c for c in calls if re.match(r"(mmap|mprotect|pkey_mprotect)\(", c)
            and "PROT_WRITE" in c and "PROT_EXEC" in c] == []
    # ProtectSystem=strict under a dynamic user: nothing opened for writing.
    writes = [c for c in calls if re.match(r"open(at)?\(", c) and re.search(r"O_(WRONLY|RDWR|CREAT)", c)]
    assert writes == []
    # ProcSubset=pid hides all of /proc but the processes; glibc's malloc
    # asks for the overcommit mode once and does without it when hidden.
    proc = {m for c in calls for m in re.findall(r'^open(?:at)?\([^"]*"(/proc/[^"]*)"', c)}
    assert {p for p in proc if not re.match(r"/proc/(self|\d+)/", p)} <= {"/proc/sys/vm/overcommit_memory"}
