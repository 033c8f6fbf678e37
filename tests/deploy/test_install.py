"""deploy/install into a scratch root (DESTDIR): where the files land, and a
new program replacing the old one under readers."""
import os
import stat
import subprocess
import threading

from conftest import DEPLOY, METRICS_SOCKET, METRICS_SOCKET_TEMPLATE, SITE, SOCKET, SOCKET_TEMPLATE, TEMPLATE, UNIT

INSTALL = DEPLOY / "install"


def install(build, root):
    out = subprocess.run([str(INSTALL), str(build)], env={**os.environ, "DESTDIR": str(root)},
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr


def fake_build(folder, content):
    folder.mkdir(exist_ok=True)
    program = folder / "velmora-quorix-srv"
    program.write_bytes(content)
    program.chmod(0o755)
    site = folder / "generated" / "deploy" / SITE.name
    site.parent.mkdir(parents=True, exist_ok=True)
    site.write_bytes(SITE.read_bytes())
    return folder


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_files_land_where_systemd_and_nginx_look(tmp_path):
    root = tmp_path / "root"
    build = fake_build(tmp_path / "build", b"\x7fELF program")
    for _ in range(2):  # a second run changes nothing
        install(build, root)
        program = root / "usr/local/bin/velmora-quorix-srv"
        assert (program.read_bytes(), mode(program)) == (b"\x7fELF program", 0o755)
        for shipped in (UNIT, TEMPLATE, SOCKET, SOCKET_TEMPLATE, METRICS_SOCKET, METRICS_SOCKET_TEMPLATE):
            unit = root / "etc/systemd/system" / shipped.name
            assert (unit.read_bytes(), mode(unit)) == (shipped.read_bytes(), 0o644)
        enabled = root / "etc/nginx/sites-enabled/velmora-quorix-srv.conf"
        # A relative link, so it resolves inside the real root as well.
        assert os.readlink(enabled) == "../sites-available/velmora-quorix-srv.conf"
        assert (enabled.read_bytes(), mode(enabled.resolve())) == (SITE.read_bytes(), 0o644)
        assert mode(root / "var/lib/velmora") == 0o755
        assert sorted(p.name for p in (root / "usr/local/bin").iterdir()) == ["velmora-quorix-srv"]


def test_existing_statistics_folder_is_left_as_its_writer_made_it(tmp_path):
    root = tmp_path / "root"
    (root / "var/lib/velmora").mkdir(parents=True)
    (root / "var/lib/velmora").chmod(0o750)
    install(fake_build(tmp_path / "build", b"x"), root)
    assert mode(root / "var/lib/velmora") == 0o750


def test_a_build_without_its_filled_site_installs_nothing(tmp_path):
    # The template in deploy/nginx/ names no host; only the build's copy may be installed.
    root = tmp_path / "root"
    build = fake_build(tmp_path / "build", b"x")
    (build / "generated" / "deploy" / SITE.name).unlink()
    out = subprocess.run([str(INSTALL), str(build)], env={**os.environ, "DESTDIR": str(root)},
                         capture_output=True, text=True, timeout=120)
    assert out.returncode != 0 and "no nginx site at" in out.stderr
    assert not root.exists()


def test_the_installed_path_always_names_a_whole_program(tmp_path):
    # The download route opens the installed path and reads it on every
    # request: at no moment of an install may the path be missing or name a
    # file still being written. Large enough that copying takes a while.
    old = os.urandom(1 << 20) * 48
    new = os.urandom(1 << 20) * 40
    root = tmp_path / "root"
    install(fake_build(tmp_path / "old", old), root)
    installed = root / "usr/local/bin/velmora-quorix-srv"
    held = open(installed, "rb")  # a download already under way
    sizes, bad = set(), []
    done = threading.Event()

    def watch():
        while not done.is_set():
            try:
                size = installed.stat().st_size
            except FileNotFoundError:
                bad.append("missing")
                continue
            sizes.add(size)
            if size not in (len(old), len(new)):
                bad.append(size)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        install(fake_build(tmp_path / "new", new), root)
    finally:
        done.set()
        watcher.join()
    assert bad == []
    assert installed.read_bytes() == new
    # The download under way still reads the old program, whole.
    assert held.read() == old
    held.close()
