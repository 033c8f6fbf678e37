"""Debian's Prometheus scrapes two instances of the server, each on its own
metrics address, and its query API gives each one's request rate and a
latency quantile from the histogram."""
import json
import subprocess
import threading
import time
import urllib.parse
import urllib.request

from conftest import Server, free_port


def query(port, expression):
    """The instant vector as {instance: value}."""
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    with urllib.request.urlopen(url, timeout=5) as answer:
        reply = json.load(answer)
    assert reply["status"] == "success", reply
    return {r["metric"].get("instance"): float(r["value"][1]) for r in reply["data"]["result"]}


def test_prometheus_scrapes_two_instances(tmp_path):
    instances = []
    try:
        for _ in range(2):
            mport = free_port()
            s = Server(env={"VELMORA_METRICS_ADDR": f"127.0.0.1:{mport}"})
            instances.append((s, f"127.0.0.1:{mport}"))
        targets = ", ".join(f'"{addr}"' for _, addr in instances)
        (tmp_path / "prometheus.yml").write_text(
            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
            f"scrape_configs:\n  - job_name: velmora\n    static_configs:\n      - targets: [{targets}]\n")
        pport = free_port()
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={tmp_path / 'prometheus.yml'}", f"--storage.tsdb.path={tmp_path / 'data'}",
             f"--web.listen-address=127.0.0.1:{pport}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # Requests to both instances while Prometheus scrapes them.
            stop = threading.Event()

            def load(server, path):
                while not stop.is_set():
                    subprocess.run(["curl", "-s", "-o", "/dev/null", "--http2-prior-knowledge",
                                    f"{server.base}{path}", f"{server.base}/healthz", f"{server.base}/robots.txt"])
                    time.sleep(0.02)

            loaders = [threading.Thread(target=load, args=(s, path), daemon=True)
                       for (s, _), path in zip(instances, ("/", "/llms.txt"))]
            for t in loaders:
                t.start()
            rate = 'sum by (instance) (rate(velmora_http_requests_total{job="velmora"}[5s]))'
            quantile = ('histogram_quantile(0.9, sum by (instance, le) '
                        '(rate(velmora_http_request_duration_seconds_bucket{job="velmora"}[5s])))')
            want = {addr for _, addr in instances}
            deadline = time.monotonic() + 25
            while True:
                try:
                    rates, quantiles = query(pport, rate), query(pport, quantile)
                except OSError:  # not listening yet
                    rates, quantiles = {}, {}
                ready = (set(rates) == want and set(quantiles) == want and all(v > 0 for v in rates.values())
                         and all(0 < v < 5 for v in quantiles.values()))
                if ready or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            stop.set()
            for t in loaders:
                t.join()
            assert set(rates) == want, (rates, prometheus.poll())
            # Three requests every few tens of milliseconds: some per second.
            assert all(1 < v < 1000 for v in rates.values()), rates
            # Every answer here takes well under a second.
            assert all(0 < v < 1 for v in quantiles.values()), quantiles
            up = query(pport, 'up{job="velmora"}')
            assert up == {addr: 1.0 for addr in want}
        finally:
            prometheus.terminate()
            prometheus.wait(timeout=10)
    finally:
        for s, _ in instances:
            s.stop()
