"""Start-up: listen address, start line, fatal reports, log filter and colour."""
import os
import re
import socket
import subprocess

import pytest

from conftest import BINARY, Server, curl, free_port

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO velmora_quorix_srv: "
                  r"velmora-quorix-srv v0\.10\.0 listening on http://(\S+)$")


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def test_default_address_is_loopback_3088(start_server):
    if not port_is_free(3088):
        pytest.skip("port 3088 is taken on this machine")
    s = start_server(addr=False)
    s.port = 3088
    assert LINE.match(s.wait_for_line("listening on")).group(1) == "127.0.0.1:3088"
    assert curl(s.base + "/healthz")[2] == b"ok"


def test_ipv6_loopback(start_server):
    port = free_port(socket.AF_INET6, "::1")
    s = start_server(addr=f"[::1]:{port}")
    assert LINE.match(s.wait_for_line("listening on")).group(1) == f"[::1]:{port}"
    status, _, body = curl(f"http://[::1]:{port}/healthz", http2=True)
    assert (status, body) == (200, b"ok")


def test_port_zero_shows_configured_port(start_server):
    s = start_server(addr="127.0.0.1:0")
    assert LINE.match(s.wait_for_line("listening on")).group(1) == "127.0.0.1:0"


def test_arguments_are_ignored(start_server):
    s = start_server(args=("--port", "1", "-h"))
    assert curl(s.base + "/healthz")[2] == b"ok"


@pytest.mark.parametrize("addr", [
    "", "localhost:8080", "example.com:80", "127.0.0.1", "127.0.0.1:", " 127.0.0.1:8080", "127.0.0.1:8080 ",
    "127.0.0.1:65536", "256.1.1.1:80", "1.2.3:80", "::1:8080", "[::1]", "[::1]8080", "[localhost]:80",
    "[::1%eth0]:80", "127.0.0.01:80",
])
def test_bad_listen_address_is_fatal(addr):
    out = subprocess.run([BINARY], env={"VELMORA_ADDR": addr, "NO_COLOR": "1"}, capture_output=True, timeout=10)
    assert out.returncode != 0
    assert out.stderr.decode().startswith("VELMORA_ADDR must be a valid SocketAddr: ")
    assert out.stdout == b""


def test_busy_port_is_fatal(start_server):
    first = start_server()
    out = subprocess.run([BINARY], env={"VELMORA_ADDR": f"127.0.0.1:{first.port}", "NO_COLOR": "1"},
                         capture_output=True, timeout=10)
    assert out.returncode != 0
    assert out.stderr.decode().startswith("bind: ")
    assert "listening on" not in out.stdout.decode()
    assert curl(first.base + "/healthz")[2] == b"ok"


def run_until_started_then_stop(env):
    """Starts a server with `env`, proves it serves, stops it with SIGINT; returns stdout."""
    s = Server(env=env, wait_for_start=False)
    try:
        s.wait_healthy()
        s.interrupt()
        assert s.wait_exit() == 0
    finally:
        s.stop()
    return "\n".join(s.lines)


@pytest.mark.parametrize("filter_value,expect_start,expect_shutdown", [
    (None, True, True),                          # unset: default info
    ("warn", False, False),
    ("", False, False),                          # present but empty: nothing at all
    ("info,this=is=bad", True, True),            # one bad entry: default applies
    ("debug,velmora_quorix_srv=nonsense", True, True),
    ("error,velmora_quorix_srv=info", True, True),  # the more specific entry wins
    ("info,velmora_quorix_srv=off", False, False),
    ("velmora=info", True, True),                # target prefixes match
    ("off", False, False),
    ("info,off", False, False),                  # equally specific: the later entry wins
    ("off,info", True, True),
])
def test_log_filter(filter_value, expect_start, expect_shutdown):
    env = {} if filter_value is None else {"VELMORA_LOG": filter_value}
    out = run_until_started_then_stop(env)
    assert ("listening on" in out) == expect_start
    assert ("shutdown signal received" in out) == expect_shutdown
    if filter_value == "":
        assert out == ""


@pytest.mark.parametrize("no_color,colored", [("1", False), ("", True), (None, True)])
def test_no_color_even_when_stdout_is_a_pipe(start_server, no_color, colored):
    s = start_server(env={"NO_COLOR": no_color})
    assert ("\x1b[" in s.wait_for_line("listening on")) == colored


def test_listener_is_non_blocking_and_closed_on_exec(start_server):
    s = start_server()
    fd_dir = f"/proc/{s.proc.pid}/fd"
    listeners = [fd for fd in os.listdir(fd_dir) if os.readlink(f"{fd_dir}/{fd}").startswith("socket:")]
    assert len(listeners) == 1  # nothing else is open before the first client
    with open(f"/proc/{s.proc.pid}/fdinfo/{listeners[0]}") as f:
        flags = int(next(l for l in f if l.startswith("flags:")).split()[1], 8)
    assert flags & os.O_CLOEXEC and flags & os.O_NONBLOCK
