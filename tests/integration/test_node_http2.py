"""HTTP/2 with Node's client as the peer: many streams on one connection,
a tiny flow-control window with a stalled reader, cancelled streams, HEAD,
and compressed answers decoded by Node's own zlib."""
import hashlib
import json
import subprocess
from pathlib import Path

from conftest import ASSETS, asset_bytes

CLIENT = Path(__file__).with_name("node_h2_client.mjs")


def node_h2(server, requests, settings=None, after=()):
    plan = {"base": server.base, "settings": settings or {}, "requests": requests, "after": list(after)}
    out = subprocess.run(["node", str(CLIENT)], input=json.dumps(plan).encode(), capture_output=True, timeout=60)
    assert out.returncode == 0, out.stderr.decode()
    return json.loads(out.stdout)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def asset(name):
    return asset_bytes(name)


# The largest pieces of media: several flow-control windows each.
BIG = sorted((p for p in (ASSETS / "img").rglob("*") if p.is_file()), key=lambda p: p.stat().st_size)[-3:]


def test_two_hundred_concurrent_streams_on_one_connection(server):
    # More than the 128 streams the server allows at once: the client queues
    # the rest, and every answer must still come back whole and in its stream.
    names = [p.relative_to(ASSETS).as_posix() for p in BIG] + ["img/portrait.jpg", "audio/intro.mp3"]
    requests = []
    for i in range(200):
        kind = i % 4
        if kind == 0:
            requests.append({"path": "/healthz"})
        elif kind == 1:
            requests.append({"path": "/" + names[i % len(names)]})
        elif kind == 2:
            requests.append({"path": "/robots.txt", "headers": {"accept-encoding": "br"}})
        else:
            requests.append({"path": "/?lang=ar" if i % 8 == 3 else "/"})
    results = node_h2(server, requests)
    assert len(results) == 200
    robots = asset_bytes("robots.txt")
    for wanted, r in zip(requests, results):
        path = wanted["path"]
        assert (r["status"], r["outcome"]) == (200, "ended"), (path, r)
        assert r["headers"]["server"].startswith("velmora-srv/")
        if path == "/healthz":
            assert r["sha256"] == sha256(b"ok")
        elif path == "/robots.txt":
            # Compressed, always: its forms are made from start-up, and an
            # answer that comes before them streams through an encoder charged
            # what Brotli holds for 939 bytes (0.7 MiB), so the 32 answers a
            # connection runs at once take at most 22 MiB of the budget's 32.
            assert r["headers"]["content-encoding"] == "br"
            assert r["decoded_sha256"] == sha256(robots)
        elif path.startswith("/?") or path == "/":
            assert r["headers"]["content-type"] == "text/html; charset=utf-8"
            assert r["length"] > 50_000
        else:
            assert r["sha256"] == sha256(asset(path[1:])), path
            assert r["length"] == int(r["headers"]["content-length"])


def test_tiny_window_and_a_stalled_reader(server):
    # A 1 KiB stream window makes the server wait for WINDOW_UPDATEs hundreds
    # of times per file; one reader stops for a while, the others go on.
    names = [p.relative_to(ASSETS).as_posix() for p in BIG]
    requests = [{"path": "/" + n, "pause_ms": 300 if i == 0 else 0} for i, n in enumerate(names)]
    requests.append({"path": "/", "headers": {"accept-encoding": "gzip"}})
    results = node_h2(server, requests, settings={"initialWindowSize": 1024, "maxFrameSize": 16384})
    for name, r in zip(names, results):
        assert (r["status"], r["outcome"]) == (200, "ended"), name
        assert r["sha256"] == sha256(asset(name)), name
    page = results[-1]
    assert (page["status"], page["outcome"], page["headers"]["content-encoding"]) == (200, "ended", "gzip")
    assert not page["decoded_sha256"].startswith("undecodable"), page["decoded_sha256"]


def test_cancelled_streams_leave_the_connection_serving(server):
    name = BIG[-1].relative_to(ASSETS).as_posix()
    requests = [
        {"path": "/" + name, "cancel": True},
        {"path": "/", "headers": {"accept-encoding": "br"}, "cancel": True},
        {"path": "/" + name},
    ]
    after = [{"path": "/healthz"}, {"path": "/" + name, "method": "HEAD"}]
    results = node_h2(server, requests, settings={"initialWindowSize": 4096}, after=after)
    assert [r["outcome"] for r in results[:2]] == ["cancelled", "cancelled"]
    assert (results[2]["outcome"], results[2]["sha256"]) == ("ended", sha256(asset(name)))
    health, head = results[3], results[4]
    assert (health["status"], health["sha256"]) == (200, sha256(b"ok"))
    assert (head["status"], head["outcome"], head["length"]) == (200, "ended", 0)
    assert int(head["headers"]["content-length"]) == len(asset(name))
    # And the server as a whole is fine.
    again = node_h2(server, [{"path": "/healthz"}])
    assert again[0]["status"] == 200


def test_errors_come_back_per_stream(server):
    results = node_h2(server, [
        {"path": "/no/such/page"},
        {"path": "/healthz", "method": "POST"},
        {"path": "/?lang=en&lang=fr"},
        {"path": "/healthz"},
    ])
    assert [r["status"] for r in results] == [404, 405, 400, 200]
    assert results[1]["headers"]["allow"] == "GET,HEAD"
    assert all(r["outcome"] == "ended" for r in results)
