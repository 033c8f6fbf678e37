"""The executable self-download: the file named by VELMORA_BINARY_PATH, read per request."""
import hashlib
import os
import pwd
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import BINARY, curl, header_values

URL_PATH = "/download/velmora-quorix-srv"
DEFAULT_PATH = Path("/usr/local/bin/velmora-quorix-srv")
PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]
HANDLER_HEADERS = ["content-type", "content-disposition", "x-binary-sha256", "x-binary-version", "x-binary-license"]


def expected_headers(content):
    return [
        ("content-type", "application/octet-stream"),
        ("content-disposition", 'attachment; filename="velmora-quorix-srv"'),
        ("x-binary-sha256", hashlib.sha256(content).hexdigest()),
        ("x-binary-version", "0.10.0"),
        ("x-binary-license", "AGPL-3.0-or-later"),
    ]


def assert_download(status, headers, body, content):
    assert status == 200
    assert body == content
    # The handler's five headers, in order (the common layers add others around them).
    assert [h for h in headers if h[0] in HANDLER_HEADERS] == expected_headers(content)
    for absent in ("cache-control", "etag", "last-modified", "content-range"):
        assert header_values(headers, absent) == []


def assert_not_found(status, headers, body):
    assert (status, body) == (404, b"")
    assert [h for h in headers if h[0] in HANDLER_HEADERS] == []


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("content", [pytest.param(b"\x7fEL", id="three-bytes"), pytest.param(b"", id="empty")])
def test_serves_the_file_with_its_digest(start_server, tmp_path, http2, content):
    target = tmp_path / "offered"
    target.write_bytes(content)
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    assert_download(*curl(server.base + URL_PATH, http2=http2), content)


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_serves_a_real_executable(start_server, http2):
    # Megabytes: several HTTP/2 flow-control windows, one shared buffer.
    server = start_server(env={"VELMORA_BINARY_PATH": BINARY})
    assert_download(*curl(server.base + URL_PATH, http2=http2), Path(BINARY).read_bytes())


def unreadable_cases():
    cases = [
        pytest.param(lambda tmp: "", id="empty-path"),
        pytest.param(lambda tmp: str(tmp / "missing"), id="missing"),
        pytest.param(lambda tmp: str(tmp), id="directory"),
        pytest.param(lambda tmp: str(tmp / "missing" / "child"), id="missing-parent"),
        # Opens fine, then the first read fails with EIO (address 0 is unmapped).
        pytest.param(lambda tmp: "/proc/self/mem", id="read-error"),
    ]
    return cases


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("make_path", unreadable_cases())
def test_unreadable_file_is_404_with_empty_body(start_server, tmp_path, http2, make_path):
    server = start_server(env={"VELMORA_BINARY_PATH": make_path(tmp_path)})
    assert_not_found(*curl(server.base + URL_PATH, http2=http2))


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_file_without_read_permission_is_404(start_server, http2):
    # Root reads any file, so under root the server runs as nobody, from a
    # copy of the binary in a directory that user may enter.
    d = Path(tempfile.mkdtemp(prefix="velmora-download-"))
    try:
        d.chmod(0o755)
        secret = d / "secret"
        secret.write_bytes(b"abc")
        secret.chmod(0)
        kw = {}
        if os.geteuid() == 0:
            binary = d / "velmora-quorix-srv"
            shutil.copyfile(BINARY, binary)
            binary.chmod(0o755)
            kw = {"binary": "setpriv",
                  "args": ("--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", str(binary))}
        server = start_server(env={"VELMORA_BINARY_PATH": str(secret)}, **kw)
        if os.geteuid() == 0:
            assert os.stat(f"/proc/{server.proc.pid}").st_uid == pwd.getpwnam("nobody").pw_uid
        assert_not_found(*curl(server.base + URL_PATH, http2=http2))
        # The same path once readable is served: the 404 came from the mode alone.
        secret.chmod(0o644)
        assert_download(*curl(server.base + URL_PATH, http2=http2), b"abc")
    finally:
        shutil.rmtree(d)


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("present", [pytest.param(True, id="present"), pytest.param(False, id="missing")])
def test_head_has_the_get_headers_and_no_body(start_server, tmp_path, http2, present):
    target = tmp_path / "offered"
    if present:
        target.write_bytes(b"\x7fELF and some more bytes")
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    status, get_headers, body = curl(server.base + URL_PATH, http2=http2)
    head_status, head_headers, _ = curl(server.base + URL_PATH, "-I", http2=http2)
    assert (head_status, head_headers) == (status, get_headers)
    assert status == (200 if present else 404)
    assert header_values(head_headers, "content-length") == [str(len(body))]


@pytest.mark.parametrize("invalid", [pytest.param(False, id="unset"), pytest.param(True, id="not-utf8")])
def test_unset_or_invalid_variable_falls_back_to_the_installed_binary(start_server, tmp_path, invalid):
    value = None  # unsets the variable
    if invalid:
        # A real file whose name holds the byte 0xff (a lone surrogate escape
        # here): served only if the invalid value were wrongly used as a path.
        decoy = tmp_path / "offered-\udcff"
        decoy.write_bytes(b"decoy")
        value = str(decoy)
    server = start_server(env={"VELMORA_BINARY_PATH": value})
    result = curl(server.base + URL_PATH)
    if DEFAULT_PATH.is_file() and os.access(DEFAULT_PATH, os.R_OK):
        assert_download(*result, DEFAULT_PATH.read_bytes())
    else:
        assert_not_found(*result)


def test_each_request_reads_the_file_again(start_server, tmp_path):
    target = tmp_path / "offered"
    target.write_bytes(b"first build")
    server = start_server(env={"VELMORA_BINARY_PATH": str(target)})
    assert_download(*curl(server.base + URL_PATH), b"first build")

    # Replaced the way an install does it: a new file renamed over the old one.
    staged = tmp_path / "staged"
    staged.write_bytes(b"second build, longer")
    os.replace(staged, target)
    assert_download(*curl(server.base + URL_PATH, http2=True), b"second build, longer")

    target.unlink()
    assert_not_found(*curl(server.base + URL_PATH))
