"""One instance behind the shipped nginx site, with nginx's retry to another
instance turned off, restarted under h2load over TLS: on a socket held by a
service manager (systemd-socket-activate, as the socket unit holds it) not
one request fails; binding its own socket, the restart shows in the counts."""
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import (BINARY, HOST, Nginx, children, free_port, make_certificate, scratch_folder, sigint_caught,
                      supervised, wait_until)
from test_rolling_restart import h2load_counts

# The server run twice on the port, the second run a fifth of a second
# after the first has exited, as on a loaded host: long enough that requests
# are sure to meet the restart.
RESTART_PAUSE = 0.2
# Retries off, and both upstream lines on the one instance: a request that
# meets the restart fails rather than going elsewhere.
NO_RETRY = [("proxy_next_upstream error timeout http_502 http_503;", "proxy_next_upstream off;")]


@pytest.fixture
def folder():
    f = scratch_folder()
    yield f
    shutil.rmtree(f, ignore_errors=True)


@pytest.mark.parametrize("activated", [True, False], ids=["socket-held", "own-socket"])
def test_a_restart_behind_nginx_without_retries(folder, activated):
    port = free_port()
    server = supervised(port, activated, pause=RESTART_PAUSE, env={"VELMORA_BINARY_PATH": BINARY})
    server.wait_healthy()
    cert, key = make_certificate(folder)
    nginx = Nginx(folder, [port, port], cert, key, site_edits=NO_RETRY)
    load = None
    try:
        # About five seconds at a steady rate, the restart a second in.
        urls = [f"https://127.0.0.1:{nginx.https_port}{p}" for p in ("/?lang=fr", "/llms.txt", "/healthz")]
        load = subprocess.Popen(["nice", "h2load", "-n", "1000", "-c", "4", "-m", "2", "--rps", "50", "-t", "1",
                                 "-H", f":authority: {HOST}", "-H", "accept-encoding: br", *urls],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        first = children(server.proc.pid)[0]
        wait_until(lambda: sigint_caught(first), "SIGINT handler never installed")
        time.sleep(1)  # the load runs steadily before the restart
        os.kill(first, signal.SIGINT)
        wait_until(lambda: [p for p in children(server.proc.pid) if p != first], "no second server")
        server.wait_healthy()
        assert load.poll() is None, "the load ended before the restart did"
        out, _ = load.communicate(timeout=60)
    finally:
        if load and load.poll() is None:
            load.kill()
            load.communicate()
        nginx.stop()
        for pid in children(server.proc.pid):
            os.kill(pid, signal.SIGINT)
        server.wait_exit(timeout=30)
        server.stop()
    counts = h2load_counts(out)
    print(f"\nrestart behind nginx, retries off, {'socket held' if activated else 'own socket'}: "
          + re.search(r"(?m)^requests: .*$", out).group(0) + "; " + re.search(r"(?m)^status codes: .*$", out).group(0))
    starts = [line for line in server.lines if "listening on" in line]
    assert len(starts) == 2 and all(line.endswith(f"http://127.0.0.1:{port}") for line in starts), starts
    errors = (folder / "error.log").read_text()[-3000:]
    if activated:
        assert counts["total"] == counts["done"] == counts["2xx"] == 1000, out + errors
        assert (counts["failed"], counts["errored"], counts["timeout"]) == (0, 0, 0), out + errors
    else:
        # nginx finds the port refusing and answers 502 (then, having
        # marked the instance failed, 502 for its fail_timeout).
        assert counts["5xx"] > 0, out
