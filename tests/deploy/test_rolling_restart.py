"""Two instances behind the shipped nginx site, restarted one after the other
under load over TLS and HTTP/2: not one request may fail."""
import re
import subprocess

from conftest import HOST, wait_until

# What the load asks for, in turn: the page in three languages, compressed
# and not, a document, media (kept by nginx) and the health check.
PATHS = ["/?lang=en", "/?lang=fr", "/?lang=ar", "/llms.txt", "/img/quorix-launch.jpg", "/healthz"]


def in_service(stack, index):
    """The instance has finished requests from nginx: nginx counts it as
    working again. (A connection alone is not enough: nginx's first request
    to an instance it had given up on is a trial, and until it succeeds the
    instance still counts as failed.)"""
    with stack.servers[index]._cond:
        return sum("finished processing request" in line for line in stack.servers[index].lines) >= 10


def h2load_counts(out):
    requests = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, (\d+) failed, "
                         r"(\d+) errored, (\d+) timeout", out)
    statuses = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    assert requests and statuses, out
    names = ("total", "started", "done", "succeeded", "failed", "errored", "timeout")
    counts = dict(zip(names, map(int, requests.groups())))
    counts.update(zip(("2xx", "3xx", "4xx", "5xx"), map(int, statuses.groups())))
    return counts


def test_a_rolling_restart_under_load_fails_no_request(start_stack):
    # Each request the instances finish makes a log line.
    stack = start_stack(env={"VELMORA_LOG": "info,http_trace=debug"})
    # h2load over TLS (h2 by ALPN), every request asking for Brotli (the
    # page comes compressed, the image as it is). A fixed number of requests
    # at a fixed rate: about ten seconds, longer than both restarts take, and
    # every request started is waited for (a run cut off by time would count
    # those in flight as failed).
    urls = [f"https://127.0.0.1:{stack.nginx.https_port}{p}" for p in PATHS]
    load = subprocess.Popen(["nice", "h2load", "-n", "4000", "-c", "8", "-m", "4", "--rps", "50", "-t", "1",
                             "-H", f":authority: {HOST}", "-H", "accept-encoding: br", *urls],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        # The load reaches both instances before the first stops.
        wait_until(lambda: in_service(stack, 0) and in_service(stack, 1), "the load never reached both instances")
        running = []
        for index in (0, 1):
            old = stack.servers[index]
            old.interrupt()
            assert old.wait_exit(timeout=30) == 0
            stack.restart(index)
            # Back in nginx's rotation (it leaves a failed instance alone
            # for a short while) before the next one stops.
            wait_until(lambda: in_service(stack, index), f"nginx never came back to instance {index}")
            running.append(load.poll() is None)
        # Both restarts ended while the load still ran.
        assert running == [True, True], "the load ended before the restarts did"
        out, _ = load.communicate(timeout=120)
    finally:
        if load.poll() is None:
            load.kill()
            load.communicate()
    assert load.returncode == 0, out
    print(re.search(r"(?m)^requests: .*$", out).group(0))
    counts = h2load_counts(out)
    errors = (stack.folder / "error.log").read_text()[-3000:]
    assert counts["total"] == counts["done"] == counts["succeeded"] == counts["2xx"] == 4000, out + errors
    assert (counts["failed"], counts["errored"], counts["timeout"]) == (0, 0, 0), out + errors
