"""Forms compressed once: the constant bodies' forms made at start-up at the
setting their size allows, and the page's Brotli form remade once at the
best quality when it is in steady use, never once per answer."""
import http.client
import subprocess
import time
import zlib

import pytest

from test_compression import compressible_constant_bodies
from conftest import curl, header_values

# Up to this size a constant body's Brotli form is made at quality 11; past
# it, at the quality the page's forms use: quality 11 costs about 20 ms per
# KB of media that is compressed already, for a percent less.
BEST_QUALITY_UP_TO = 64 * 1024
LARGE_BODY_QUALITY = 5


def window_bits(size):
    """The smallest Brotli window that holds the body (10 to 24 bits)."""
    bits = 10
    while bits < 24 and (1 << bits) < size:
        bits += 1
    return bits


def brotli_cli(plain, quality):
    out = subprocess.run(["brotli", "-c", "-q", str(quality), "-w", str(window_bits(len(plain)))], input=plain,
                         capture_output=True, check=True, timeout=60)
    return out.stdout


def gzip_best(plain):
    z = zlib.compressobj(9, zlib.DEFLATED, 16 + 15, 9)
    return z.compress(plain) + z.flush()


def quiet_cpu_seconds(pid, settle=0.5, timeout=60):
    """The process's CPU time once it has stopped spending any (its
    background work done): polled until a stretch of `settle` seconds adds
    less than a hundredth of a second."""
    tick = float(subprocess.run(["getconf", "CLK_TCK"], capture_output=True, text=True).stdout)

    def cpu():
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick  # utime, stime

    deadline = time.monotonic() + timeout
    last = cpu()
    while True:
        time.sleep(settle)
        now = cpu()
        if now - last < 0.01:
            return now
        assert time.monotonic() < deadline, f"still spending CPU after {timeout} s ({now:.2f} s in all)"
        last = now


def threads_of(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("Threads:"):
            return int(line.split()[1])
    raise AssertionError("no Threads line")


def test_constant_bodies_forms_are_made_at_the_setting_their_size_allows(start_server):
    s = start_server(env={"VELMORA_LOG": "info,compression=debug"})
    s.wait_for_line("the compressed forms of the constant bodies are ready")
    wrong = []
    for path in compressible_constant_bodies():
        plain = curl(s.base + path)[2]
        quality = 11 if len(plain) <= BEST_QUALITY_UP_TO else LARGE_BODY_QUALITY
        for encoding, expected in (("br", brotli_cli(plain, quality)), ("gzip", gzip_best(plain))):
            _, headers, body = curl(s.base + path, "-H", f"accept-encoding: {encoding}")
            assert header_values(headers, "content-encoding") == [encoding], path
            if body != expected:
                wrong.append(f"{path} {encoding}: {len(body)} B, at its setting {len(expected)} B"
                             f" ({len(plain)} B plain, Brotli quality {quality})")
    assert not wrong, "\n".join(wrong)


def page_br_sizes(conn, count):
    sizes = []
    for _ in range(count):
        conn.request("GET", "/", headers={"accept-encoding": "br"})
        r = conn.getresponse()
        body = r.read()
        assert (r.status, r.getheader("content-encoding")) == (200, "br")
        sizes.append(len(body))
    return sizes


def test_a_page_form_in_steady_use_is_remade_once_at_the_best_quality(start_server):
    s = start_server(env={"VELMORA_LOG": "info,compression=debug"})
    s.wait_for_line("the compressed forms of the constant bodies are ready")
    pid = s.proc.pid
    threads_before = threads_of(pid)
    cpu_before = quiet_cpu_seconds(pid)
    conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=20)
    try:
        sizes = page_br_sizes(conn, 300)
        threads_after = threads_of(pid)
        # The form remade at quality 11 replaces the first: about a tenth
        # fewer bytes on every answer from then on.
        deadline = time.monotonic() + 30
        while min(sizes) > 0.95 * sizes[0]:
            assert time.monotonic() < deadline, f"answers stay at {min(sizes)} B after {len(sizes)} of {sizes[0]} B"
            sizes += page_br_sizes(conn, 10)
    finally:
        conn.close()
    # One remake per form (a fifth of a second each, eight forms at most),
    # not one per answer after the form's 32nd: that took 20 CPU-seconds
    # and 239 threads by the 300th answer.
    cpu = quiet_cpu_seconds(pid) - cpu_before
    assert threads_after <= threads_before + 12, f"{threads_before} threads before 300 answers, {threads_after} after"
    assert cpu < 6, f"{cpu:.2f} CPU-seconds for 300 answers of the page"
