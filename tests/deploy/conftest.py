"""The files under deploy/ as they are installed: the systemd unit checked by
systemd itself and followed with the built binary, and the nginx site run by
Debian's nginx, with Debian's nginx.conf, in front of the built binary."""
import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DEPLOY = ROOT / "deploy"
UNIT = DEPLOY / "velmora-quorix-srv.service"
# The same server as one of several instances, the port being the instance.
TEMPLATE = DEPLOY / "velmora-quorix-srv@.service"
# The listening sockets systemd holds for them, one per service.
SOCKET = DEPLOY / "velmora-quorix-srv.socket"
SOCKET_TEMPLATE = DEPLOY / "velmora-quorix-srv@.socket"
# The metrics ports, handed to the services beside their sockets.
METRICS_SOCKET = DEPLOY / "velmora-quorix-srv-metrics.socket"
METRICS_SOCKET_TEMPLATE = DEPLOY / "velmora-quorix-srv-metrics@.socket"
# The site's host, from the owner's facts file.
HOST = json.loads(Path(os.environ.get("VELMORA_OWNER_FACTS", ROOT / "owner.json")).read_text())["origins"]["site"].removeprefix("https://")

# The integration suite's server and curl helpers, under a name of their own
# (both folders have a conftest module).
_found = importlib.util.spec_from_file_location("integration_support", ROOT / "tests" / "integration" / "conftest.py")
support = importlib.util.module_from_spec(_found)
_found.loader.exec_module(support)
BINARY = support.BINARY
# The nginx site as the build filled it (deploy/nginx/ holds its template).
SITE = Path(BINARY).parent / "generated" / "deploy" / "velmora-quorix-srv.conf"
Server = support.Server
free_port = support.free_port
parse_response = support.parse_response
header_values = support.header_values
# Processes and their restarts, and the server on a socket held for it.
wait_until = support.wait_until
children = support.children
sigint_caught = support.sigint_caught
supervised = support.supervised


def replace_exactly(text, old, new, count):
    """Replaces `old` by `new`, insisting it occurs `count` times, so a change
    to the shipped file that a rendering no longer covers fails loudly."""
    found = text.count(old)
    assert found == count, f"expected {count} x {old!r} in the shipped file, found {found}"
    return text.replace(old, new)


def unit_settings(text=None):
    """The unit's settings as (section, name) -> list of values, in order."""
    settings = {}
    section = None
    for line in (text if text is not None else UNIT.read_text()).splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line.strip("[]")
            continue
        name, _, value = line.partition("=")
        settings.setdefault((section, name.strip()), []).append(value.strip())
    return settings


def unit_environment():
    env = {}
    for value in unit_settings().get(("Service", "Environment"), []):
        for item in value.split():
            name, _, v = item.partition("=")
            env[name] = v
    return env


def make_certificate(folder):
    """A self-signed certificate for the site's host name; curl trusts it
    through --cacert, so TLS is checked as a browser would check it."""
    cert, key = folder / "fullchain.pem", folder / "privkey.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=DNS:{HOST}",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


class Nginx:
    """Debian's nginx with Debian's nginx.conf, whose sites are only ours,
    rendered onto free loopback ports and a scratch folder."""

    def __init__(self, folder, backend_ports, cert, key, site_edits=()):
        self.folder = folder
        self.http_port = free_port()
        self.https_port = free_port()
        site = SITE.read_text()
        # The upstream's instances, as the shipped file lists them.
        shipped = [int(p) for p in re.findall(r"(?m)^\s*server 127\.0\.0\.1:(\d+)[ ;]", site)]
        assert len(shipped) == len(backend_ports), shipped
        for old, new in zip(shipped, backend_ports):
            site = replace_exactly(site, f"server 127.0.0.1:{old}", f"server 127.0.0.1:{new}", 1)
        site = replace_exactly(site, "/var/cache/nginx/velmora-quorix-srv", str(folder / "cache"), 1)
        site = replace_exactly(site, "listen 80;", f"listen 127.0.0.1:{self.http_port};", 1)
        site = replace_exactly(site, "listen [::]:80;", f"listen [::1]:{self.http_port};", 1)
        site = replace_exactly(site, "listen 443 ssl http2;", f"listen 127.0.0.1:{self.https_port} ssl http2;", 1)
        site = replace_exactly(site, "listen [::]:443 ssl http2;", f"listen [::1]:{self.https_port} ssl http2;", 1)
        site = replace_exactly(site, f"/etc/letsencrypt/live/{HOST}/fullchain.pem", str(cert), 1)
        site = replace_exactly(site, f"/etc/letsencrypt/live/{HOST}/privkey.pem", str(key), 1)
        self.webroot = folder / "www"
        site = replace_exactly(site, "root /var/www/html;", f"root {self.webroot};", 1)
        for old, new in site_edits:  # a test's own change to the shipped site
            site = replace_exactly(site, old, new, 1)
        (folder / "site.conf").write_text(site)

        main = Path("/etc/nginx/nginx.conf").read_text()
        main = replace_exactly(main, "pid /run/nginx.pid;", f"pid {folder}/nginx.pid;", 1)
        main = replace_exactly(main, "error_log /var/log/nginx/error.log;", f"error_log {folder}/error.log;", 1)
        main = replace_exactly(main, "access_log /var/log/nginx/access.log;", f"access_log {folder}/access.log;", 1)
        temp = "".join(f"\t{kind}_temp_path {folder}/{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        main = replace_exactly(main, "http {\n", "http {\n" + temp, 1)
        main = replace_exactly(main, "include /etc/nginx/sites-enabled/*;", f"include {folder}/site.conf;", 1)
        # This machine's other nginx settings are not the site's.
        main = replace_exactly(main, "include /etc/nginx/conf.d/*.conf;", "", 1)
        (folder / "nginx.conf").write_text(main)

        cmd = ["nginx", "-e", str(folder / "error.log"), "-c", str(folder / "nginx.conf"), "-g", "daemon off;"]
        check = subprocess.run(cmd + ["-t"], capture_output=True, text=True)
        assert check.returncode == 0, check.stderr
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_listening()

    def wait_listening(self, timeout=10):
        deadline = time.monotonic() + timeout
        while subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "2",
                              f"http://127.0.0.1:{self.http_port}/"]).returncode:
            assert self.proc.poll() is None, "nginx exited: " + (self.folder / "error.log").read_text()
            assert time.monotonic() < deadline, "nginx never answered"
            time.sleep(0.05)

    def url(self, path, tls=True):
        return f"https://{HOST}:{self.https_port}{path}" if tls else f"http://{HOST}:{self.http_port}{path}"

    def curl(self, path, *args, http2=False, tls=True, timeout=20):
        """(status, headers, body, HTTP version) of one request through nginx."""
        cmd = ["curl", "-s", "-S", "--max-time", str(timeout), "-D", "-", "--path-as-is",
               "--cacert", str(self.folder / "fullchain.pem"),
               "--resolve", f"{HOST}:{self.https_port}:127.0.0.1", "--resolve", f"{HOST}:{self.http_port}:127.0.0.1",
               "--http2" if http2 else "--http1.1", "-w", "\n%{http_version}"]
        body_to = "/dev/null" if "-I" in args else "/dev/stdout"
        out = subprocess.run(cmd + ["-o", body_to, *args, self.url(path, tls)], capture_output=True,
                             timeout=timeout + 5)
        assert out.returncode == 0, out.stderr.decode()
        raw, _, version = out.stdout.rpartition(b"\n")
        if raw.startswith(b"HTTP/2"):  # parse_response reads HTTP/1.1 status lines only
            raw = b"HTTP/1.1" + raw[len(b"HTTP/2"):]
        status, headers, body = parse_response(raw)
        return status, headers, body, version.decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Stack:
    """Two instances of the shipped binary on free loopback ports, and nginx
    in front of them. `server` is the first, for answers asked of an
    instance directly (both answer alike)."""

    def __init__(self, folder, env=None):
        self.folder = folder
        self.env = {"VELMORA_BINARY_PATH": BINARY, **(env or {})}
        self.servers = [Server(env=self.env) for _ in range(2)]
        self.server = self.servers[0]
        cert, key = make_certificate(folder)
        self.nginx = Nginx(folder, [s.port for s in self.servers], cert, key)

    @property
    def ports(self):
        return [s.port for s in self.servers]

    def restart(self, index):
        """A new process for instance `index` on its port, once the old one
        has exited; returns when it listens."""
        old = self.servers[index]
        assert old.proc.poll() is not None
        new = Server(env=self.env, addr=f"127.0.0.1:{old.port}")
        new.port = old.port
        self.servers[index] = new
        if index == 0:
            self.server = new
        return new

    def stop(self):
        self.nginx.stop()
        for s in self.servers:
            s.stop()


def scratch_folder():
    # nginx's workers run as www-data when the tests run as root: they must
    # reach the temporary folders.
    folder = Path(tempfile.mkdtemp(prefix="velmora-deploy-"))
    folder.chmod(0o755)
    return folder


@pytest.fixture
def start_stack():
    started = []

    def start(**kw):
        s = Stack(scratch_folder(), **kw)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()
        shutil.rmtree(s.folder, ignore_errors=True)


@pytest.fixture(scope="module")
def stack():
    s = Stack(scratch_folder())
    yield s
    s.stop()
    shutil.rmtree(s.folder, ignore_errors=True)


def backend_sockets(port, state):
    """Lines of `ss` for TCP sockets towards or from `port` in `state`."""
    out = subprocess.run(["ss", "-tnH", "state", state, f"( sport = :{port} or dport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    return [l for l in out.splitlines() if l.strip()]
