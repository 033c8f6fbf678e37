"""What one request costs a server, counted exactly: the helpers bench/h2cost
and bench/instructions share.

Instructions and allocator calls come from callgrind with instrumentation
off until the server has been warmed up: `valgrind --tool=callgrind
--instr-atstart=no`, a warm-up run of the client, then `callgrind_control
-i on`, a second warm-up at the instrumented speed, a dump (which zeroes
the counters), the counted run, `-i off` and a second dump. Per request is what the dump
holds divided by the requests the client finished while counting. System
calls come from strace attached to every thread of the server running at
full speed. Neither is a timing: the figures are the same on a busy machine.
"""
import importlib.machinery
import importlib.util
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

# The allocator's entry points as callgrind names them, each under the name
# the tables print. operator new calls malloc and operator delete calls free,
# so the malloc and free columns include them; a call from one entry point
# of a group to another (the sized operator delete calls the unsized one)
# is not counted twice.
ALLOCATOR = {
    "malloc": ("malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign", "memalign"),
    "free": ("free", "cfree"),
    "new": ("operator new(unsigned long)", "operator new[](unsigned long)",
            "operator new(unsigned long, std::align_val_t)", "operator new(unsigned long, std::nothrow_t const&)"),
    "delete": ("operator delete(void*)", "operator delete(void*, unsigned long)", "operator delete[](void*)",
               "operator delete[](void*, unsigned long)", "operator delete(void*, std::align_val_t)",
               "operator delete(void*, unsigned long, std::align_val_t)"),
}


def load_script(name):
    """One of bench/'s scripts (files without a .py suffix) as a module."""
    loader = importlib.machinery.SourceFileLoader(name, str(Path(__file__).resolve().parent / name))
    found = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def require(*tools):
    """Ends the run, naming the Debian packages, when a tool is missing."""
    packages = {"valgrind": "valgrind", "callgrind_control": "valgrind", "strace": "strace",
                "h2load": "nghttp2-client", "curl": "curl", "h2o": "h2o", "brotli": "brotli"}
    missing = sorted({packages.get(t, t) for t in tools if not shutil.which(t)})
    if missing:
        raise SystemExit(f"missing tools: apt-get install {' '.join(missing)}")


def cpus():
    """The CPUs this process may run on, lowest first: the server takes the
    first, the client the second (or the first again)."""
    mine = sorted(os.sched_getaffinity(0))
    return mine[0], mine[1] if len(mine) > 1 else mine[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if subprocess.run(["curl", "-s", "-o", "/dev/null", "-m", "5", f"http://127.0.0.1:{port}/healthz"]).returncode \
                == 0:
            return
        time.sleep(0.1)
    raise SystemExit(f"nothing answers on port {port}")


def client(args, url, encoding=None, cpu=None):
    """Runs h2load with `args` (e.g. ["-c4", "-m10", "-n", "20000"], or with
    "--h1") and returns the requests it finished; any failure ends the run."""
    cmd = ["h2load", *args]
    if encoding:
        cmd += ["-H", f"accept-encoding: {encoding}"]
    cmd.append(url)
    if cpu is not None:
        cmd[0:0] = ["taskset", "-c", str(cpu)]
    text = subprocess.run(cmd, capture_output=True, text=True).stdout
    done = parse_h2load(text)
    if done is None:
        raise SystemExit(f"h2load failed on {url}:\n{text}")
    return done


def parse_h2load(text):
    """The requests h2load finished, or None unless every one succeeded
    with a 2xx status."""
    done = re.search(r"requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded", text)
    if not done or done.group(1) != done.group(2) or \
            not re.search(r"status codes: \d+ 2xx, 0 3xx, 0 4xx, 0 5xx", text):
        return None
    return int(done.group(1))


NAME_LINES = ("fn=", "cfn=", "ob=", "cob=")


def named(line, names):
    """A callgrind line naming a function or an object, as (kind, name):
    kind is "fn", "cfn", "ob" or "cob". The dump names each once, as
    `fn=(7) name`, and by its number alone from then on; `names` keeps
    them, functions and objects apart."""
    kind, rest = line.rstrip("\n").split("=", 1)
    m = re.match(r"\((\d+)\)(?: (.*))?$", rest)
    table = names.setdefault(kind.lstrip("c"), {})
    if m.group(2) is not None:
        table[m.group(1)] = m.group(2)
    return kind, table.get(m.group(1))


def parse_callgrind(path):
    """The total instructions, the calls into each function by name, as
    {(caller, callee): calls}, and each object's own instructions."""
    names = {}
    calls = {}
    objects = {}
    total = None
    caller = callee = obj = None
    call_cost_next = False
    with open(path, errors="replace") as f:
        for line in f:
            first = line[:1]
            if first.isdigit() or first in "+-*":
                if call_cost_next:  # the inclusive cost of the call above
                    call_cost_next = False
                else:
                    parts = line.split()
                    if len(parts) > 1:
                        objects[obj] = objects.get(obj, 0) + int(parts[1])
            elif line.startswith(NAME_LINES):
                kind, name = named(line, names)
                if kind == "cfn":
                    callee = name
                elif kind == "fn":
                    caller = name
                elif kind == "ob":
                    obj = name
            elif line.startswith("calls=") and callee is not None:
                key = (caller, callee)
                calls[key] = calls.get(key, 0) + int(line[6:].split()[0])
                callee = None
                call_cost_next = True
            elif line.startswith("totals:"):
                total = int(line.split()[1])
    if total is None:
        raise SystemExit(f"{path}: no totals line")
    return total, calls, objects


def parse_functions(path):
    """Every function of a callgrind dump by name: {name: {"object", "self",
    "inclusive", "calls", "outside"}}. `self` is its own instructions,
    `inclusive` them and those of every call it makes (a call to itself left
    out, its cost being the function's own again), `calls` how often other
    functions called it, `outside` how many of those calls came from another
    object (a library's entry points). A callee's object is the caller's
    unless a cob= line names another for that one call."""
    names = {}
    funcs = {}

    def entry(name, obj):
        return funcs.setdefault(name, {"object": obj, "self": 0, "inclusive": 0, "calls": 0, "outside": 0})

    fn = obj = callee = callee_obj = callee_key = None
    call_cost_next = False
    with open(path, errors="replace") as f:
        for line in f:
            first = line[:1]
            if first.isdigit() or first in "+-*":
                parts = line.split()
                cost_ = int(parts[1]) if len(parts) > 1 else 0
                if call_cost_next:
                    call_cost_next = False
                    if callee_key != fn:
                        entry(fn, obj)["inclusive"] += cost_
                elif fn is not None:
                    here = entry(fn, obj)
                    here["self"] += cost_
                    here["inclusive"] += cost_
            elif line.startswith(NAME_LINES):
                kind, name = named(line, names)
                if kind == "cfn":
                    callee = name
                elif kind == "fn":
                    fn = name
                elif kind == "ob":
                    obj = name
                else:
                    callee_obj = name
            elif line.startswith("calls=") and callee is not None:
                callee_key = callee
                called = entry(callee, callee_obj or obj)
                if callee != fn:
                    n = int(line[6:].split()[0])
                    called["calls"] += n
                    if called["object"] != obj:
                        called["outside"] += n
                callee = callee_obj = None
                call_cost_next = True
    return funcs


def per_request(path, done):
    """A callgrind dump's counts divided by the `done` requests it saw."""
    total, calls, objects = parse_callgrind(path)
    row = {"instructions": total / done, "requests": done,
           "compressing": sum(n for o, n in objects.items() if o and "libbrotlienc" in o) / done}
    for column, names in ALLOCATOR.items():
        row[column] = sum(n for (caller, callee), n in calls.items() if callee in names and caller not in names) / done
    row["epoll_ctl"] = sum(n for (_, callee), n in calls.items() if callee == "epoll_ctl") / done
    return row


class Callgrind:
    """A server under callgrind, instrumentation off until `count` turns it
    on for one client run."""

    def __init__(self, cmd, port, env=None, cpu=None):
        self.dir = Path(tempfile.mkdtemp(prefix="velmora-callgrind-"))
        self.port = port
        argv = ["valgrind", "--tool=callgrind", "--instr-atstart=no",
                f"--callgrind-out-file={self.dir}/callgrind.out", *cmd]
        if cpu is not None:
            argv[0:0] = ["taskset", "-c", str(cpu)]
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=open(self.dir / "log", "w"))
        wait_port(port)

    def control(self, *args):
        subprocess.run(["callgrind_control", *args, str(self.proc.pid)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def settle(self, limit=180):
        """Until the server's background work (our start-up's and what
        steady use asks of its pool, such as remaking the page's compressed
        forms at their best quality) is done and that thread has gone: no
        instruction of it lands in a request's count."""
        settle(self.proc.pid, limit)

    def count(self, measured, run, warm=1000):
        """`run(n)` drives the server and returns the requests it finished.
        Returns instructions and allocator calls per request of one counted
        run of `measured` requests, after `warm` requests at the same
        (instrumented) speed: the page states how long its renders took,
        and new lengths of those fields make new compressed forms, which
        the warm-up makes and the pool perfects before the counters are
        zeroed. The Brotli encoder's own instructions are also given alone:
        a form made while counting shows there (zlib is left in, since the
        gzip answers join their CRCs with it on every request).
        """
        self.control("-i", "on")
        run(warm)
        time.sleep(0.5)
        self.settle()
        self.dump()  # and so zero the counters
        done = run(measured)
        self.control("-i", "off")
        return per_request(self.dump(), done)

    def dump(self):
        """Writes the counters to a new file, zeroes them and returns the
        file's path."""
        before = set(self.dir.glob("callgrind.out.*"))
        self.control("-d")
        for _ in range(200):
            dumped = set(self.dir.glob("callgrind.out.*")) - before
            if dumped:
                break
            time.sleep(0.05)
        else:
            raise SystemExit("callgrind wrote no dump")
        path = dumped.pop()
        for _ in range(200):  # written whole once its totals line is there
            if "\ntotals:" in path.read_text(errors="replace")[-200:]:
                break
            time.sleep(0.05)
        return path

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def settle(pid, limit=60):
    """Until no thread named "blocking" (our server's pool) is left in `pid`,
    or `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        names = []
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                names.append((task / "comm").read_text().strip())
            except FileNotFoundError:
                pass
        if "blocking" not in names:
            return
        time.sleep(0.2)
    print(f"the server's pool thread is still busy after {limit} s", flush=True)


def syscalls(pid, run):
    """System calls per request while `run()` drives the server (returns the
    requests it finished): strace -c attached to every thread of `pid`."""
    out = Path(tempfile.mkstemp(prefix="velmora-strace-")[1])
    tids = [p.name for p in Path(f"/proc/{pid}/task").iterdir()]
    argv = ["strace", "-f", "-c", "-U", "name,calls", "-o", str(out)]
    for tid in tids:
        argv += ["-p", tid]
    tracer = subprocess.Popen(argv, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # attached
    done = run()
    tracer.send_signal(2)
    tracer.wait()
    counts = parse_strace_summary(out.read_text())
    out.unlink()
    return {name: n / done for name, n in counts.items()}, done


def parse_strace_summary(text):
    """{system call: calls} from `strace -c -U name,calls`, its total line
    left out; a summary without one (strace killed, not detached) ends the
    run rather than read as no calls at all."""
    counts = {}
    total = None
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            if parts[0] == "total":
                total = int(parts[1])
            else:
                counts[parts[0]] = int(parts[1])
    if total is None:
        raise SystemExit("strace wrote no summary")
    return counts
