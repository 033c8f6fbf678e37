"""The parsers behind bench/h2cost and bench/instructions, on small samples
of what callgrind, strace and h2load write: a miscount here would put a
wrong figure in every table."""
import http.server
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import cost  # noqa: E402

# A dump as callgrind writes one: names given once with their number, then
# by number alone; after each calls= line, the call's inclusive cost, which
# is not the caller's own. The sized operator delete calls the unsized one.
DUMP = """# callgrind format
version: 1
positions: line
events: Ir
summary: 1000

ob=(1) /usr/bin/velmora-quorix-srv
fl=(1) server.cpp
fn=(1) handle
10 100
cob=(2) /usr/lib/x86_64-linux-gnu/libc.so.6
cfi=(2) malloc.c
cfn=(2) malloc
calls=3 5
11 60
+1 40
cob=(3) /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30
cfn=(3) operator delete(void*, unsigned long)
calls=2 7
12 30
cob=(4) /usr/lib/x86_64-linux-gnu/libbrotlienc.so.1.0.9
cfn=(4) 0x00000000000136c0
calls=1 0
13 400
fn=(5) dispatch
20 8
cob=(2)
cfn=(2)
calls=1 5
21 20

ob=(2)
fl=(2)
fn=(2)
5 80

ob=(3)
fn=(3)
7 10
cob=(3)
cfn=(6) operator delete(void*)
calls=2 8
7 20
fn=(6)
8 20

ob=(4)
fn=(4)
0 400

ob=(2)
fn=(7) epoll_wait
30 0
cfn=(8) epoll_ctl
calls=5 9
31 0

totals: 658
"""


def test_callgrind_dump_per_request(tmp_path):
    path = tmp_path / "callgrind.out.1"
    path.write_text(DUMP)
    total, calls, objects = cost.parse_callgrind(path)
    assert total == 658
    assert calls[("handle", "malloc")] == 3 and calls[("dispatch", "malloc")] == 1
    # Each object's own instructions, the inclusive costs of calls left out.
    assert objects == {"/usr/bin/velmora-quorix-srv": 148, "/usr/lib/x86_64-linux-gnu/libc.so.6": 80,
                       "/usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30": 30,
                       "/usr/lib/x86_64-linux-gnu/libbrotlienc.so.1.0.9": 400}
    row = cost.per_request(path, 2)
    assert row["instructions"] == 329
    assert row["compressing"] == 200
    assert row["malloc"] == 2  # 4 calls
    assert row["delete"] == 1  # 2 calls: the unsized one the sized calls is not another
    assert row["free"] == 0 and row["new"] == 0
    assert row["epoll_ctl"] == 2.5


def test_callgrind_dump_by_function(tmp_path):
    path = tmp_path / "callgrind.out.1"
    path.write_text(DUMP)
    funcs = cost.parse_functions(path)
    libc, libstdcxx = "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30"
    # Own cost from every block of a function (the line after calls= is
    # the call's, not the caller's own); inclusive adds every call's.
    assert funcs["handle"] == {"object": "/usr/bin/velmora-quorix-srv", "self": 140, "inclusive": 630, "calls": 0,
                               "outside": 0}
    assert funcs["dispatch"]["inclusive"] == 28
    assert funcs["malloc"] == {"object": libc, "self": 80, "inclusive": 80, "calls": 4, "outside": 4}
    # Called from our code twice; the unsized one it calls, from its own.
    assert funcs["operator delete(void*, unsigned long)"] == {"object": libstdcxx, "self": 10, "inclusive": 30,
                                                             "calls": 2, "outside": 2}
    assert funcs["operator delete(void*)"]["calls"] == 2 and funcs["operator delete(void*)"]["outside"] == 0
    # A callee named without cob= is in its caller's object.
    assert funcs["epoll_ctl"]["object"] == libc and funcs["epoll_ctl"]["calls"] == 5
    assert sum(f["self"] for f in funcs.values()) == 658


def test_callgrind_names_holding_an_equals_sign(tmp_path):
    # C++ names such as operator= hold the sign that ends a line's key.
    path = tmp_path / "callgrind.out.1"
    path.write_text("events: Ir\nob=(1) /usr/bin/velmora-quorix-srv\nfn=(1) std::string::operator=(std::string&&)\n"
                    "1 7\nfn=(1)\n2 3\ntotals: 10\n")
    assert cost.parse_functions(path)["std::string::operator=(std::string&&)"]["self"] == 10
    assert cost.parse_callgrind(path)[0] == 10


def test_callgrind_recursion_counted_once(tmp_path):
    # A function calling itself: the inner call's cost is the function's
    # own instructions again, so inclusive leaves it out.
    path = tmp_path / "callgrind.out.1"
    path.write_text("""events: Ir
ob=(1) /lib/libnghttp2.so.14
fn=(1) bubble_down
1 30
cfn=(1)
calls=2 1
1 20
cfn=(2) swap
calls=3 1
2 9
fn=(2)
2 9
+1
totals: 39
""")
    funcs = cost.parse_functions(path)
    assert funcs["bubble_down"] == {"object": "/lib/libnghttp2.so.14", "self": 30, "inclusive": 39, "calls": 0,
                                    "outside": 0}
    # A position without a cost (callgrind leaves out zeroes) costs nothing.
    assert funcs["swap"] == {"object": "/lib/libnghttp2.so.14", "self": 9, "inclusive": 9, "calls": 3,
                             "outside": 0}


def test_callgrind_dump_without_totals(tmp_path):
    path = tmp_path / "callgrind.out.1"
    path.write_text(DUMP.replace("totals: 658\n", ""))
    with pytest.raises(SystemExit):
        cost.parse_callgrind(path)


def test_strace_summary_leaves_out_its_total():
    text = """syscall              calls
---------------- ---------
epoll_wait             120
epoll_ctl               12
sendmsg               1000
---------------- ---------
total                 1132
"""
    assert cost.parse_strace_summary(text) == {"epoll_wait": 120, "epoll_ctl": 12, "sendmsg": 1000}
    with pytest.raises(SystemExit):
        cost.parse_strace_summary("")


def test_system_calls_of_a_running_process():
    # A process that asks for its parent's pid in a loop, traced for a while.
    proc = subprocess.Popen([sys.executable, "-c", "import os, time\nwhile True:\n    os.getppid()\n"
                             "    time.sleep(0.001)\n"])
    try:
        counts, done = cost.syscalls(proc.pid, lambda: (time.sleep(0.5), 10)[1])
    finally:
        proc.kill()
        proc.wait()
    assert done == 10
    assert counts["getppid"] > 1  # over 10 in half a second


H2LOAD = """finished in 1.20s, 16666.67 req/s, 5.00MB/s
requests: 20000 total, 20000 started, {done} done, {ok} succeeded, {failed} failed, 0 errored, 0 timeout
status codes: {ok_2xx} 2xx, 0 3xx, {bad} 4xx, 0 5xx
"""


@pytest.mark.parametrize("done,ok,ok_2xx,bad,expected", [
    (20000, 20000, 20000, 0, 20000),
    (20000, 20000, 19999, 1, None),  # one answered 404: h2load counts it as succeeded
    (20000, 19999, 19999, 0, None),  # one failed
    (19990, 19990, 19990, 0, 19990),  # ended early, but all it finished succeeded
])
def test_h2load_requests_done(done, ok, ok_2xx, bad, expected):
    text = H2LOAD.format(done=done, ok=ok, failed=done - ok, ok_2xx=ok_2xx, bad=bad)
    assert cost.parse_h2load(text) == expected


def test_h2load_that_never_ran():
    assert cost.parse_h2load("connect to 127.0.0.1 failed\n") is None


def test_server_and_client_cpus():
    mine = os.sched_getaffinity(0)
    two = sorted(mine)[:2]
    try:
        os.sched_setaffinity(0, two)
        assert cost.cpus() == (two[0], two[-1])
        os.sched_setaffinity(0, two[:1])
        assert cost.cpus() == (two[0], two[0])
    finally:
        os.sched_setaffinity(0, mine)


def test_wait_port():
    class Healthz(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200 if self.path == "/healthz" else 404)
            self.send_header("content-length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Healthz)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        cost.wait_port(server.server_address[1], limit=5)
    finally:
        server.shutdown()
        server.server_close()
    with pytest.raises(SystemExit):
        cost.wait_port(cost.free_port(), limit=0.3)


def test_free_ports():
    ports = {cost.free_port() for _ in range(3)}
    assert len(ports) > 1 and min(ports) >= 1024


def test_settle_waits_for_the_pool_thread():
    # A process with a thread named as the server's pool names its own,
    # which ends a little later.
    code = """import ctypes, threading, time
def pool():
    ctypes.CDLL(None).prctl(15, b"blocking")
    time.sleep(0.5)
threading.Thread(target=pool).start()
time.sleep(30)
"""
    proc = subprocess.Popen([sys.executable, "-c", code])
    try:
        def names():
            out = []
            for task in Path(f"/proc/{proc.pid}/task").iterdir():
                try:
                    out.append((task / "comm").read_text().strip())
                except FileNotFoundError:
                    pass
            return out
        deadline = time.monotonic() + 5
        while "blocking" not in names() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert "blocking" in names()
        cost.settle(proc.pid, limit=10)
        assert "blocking" not in names()
    finally:
        proc.kill()
        proc.wait()


def test_client_runs_h2load(tmp_path, monkeypatch):
    # A stand-in h2load that reports what it was asked, and a finished run.
    fake = tmp_path / "h2load"
    fake.write_text("#!/bin/sh\necho \"args: $*\" > " + str(tmp_path / "args") + "\n"
                    "echo 'requests: 40 total, 40 started, 40 done, 40 succeeded, 0 failed, 0 errored, 0 timeout'\n"
                    "echo 'status codes: 40 2xx, 0 3xx, 0 4xx, 0 5xx'\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    cpu = sorted(os.sched_getaffinity(0))[0]
    assert cost.client(["-c4", "-m10", "-n", "40"], "http://127.0.0.1:1/x", "br", cpu) == 40
    assert (tmp_path / "args").read_text().strip() == "args: -c4 -m10 -n 40 -H accept-encoding: br http://127.0.0.1:1/x"
