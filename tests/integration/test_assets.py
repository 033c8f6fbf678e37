"""The asset folders (/img/, /audio/, /.well-known/, /schemas/) over HTTP/1.1 and HTTP/2."""
import pytest

from conftest import ASSETS, asset_bytes, curl, header_values, parse_response, raw_exchange

PROTOCOLS = [pytest.param(False, id="h1"), pytest.param(True, id="h2")]
CACHE_POLICY = "public, max-age=604800, immutable"
FOLDERS = ("img", "audio", ".well-known", "schemas")


def load_media_types(path="/etc/mime.types"):
    """Extension (lower case) -> first media type listed for it."""
    types = {}
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            for ext in words[1:]:
                types.setdefault(ext.lower(), words[0])
    return types


MEDIA_TYPES = load_media_types()


def expected_type(name):
    segment = name.rsplit("/", 1)[-1]
    if "." not in segment:
        return "application/octet-stream"
    return MEDIA_TYPES.get(segment.rsplit(".", 1)[1].lower(), "application/octet-stream")


# Whatever the folders hold when the tests run; the build embeds the same.
SERVED = sorted(p.relative_to(ASSETS).as_posix() for folder in FOLDERS if (ASSETS / folder).is_dir()
                for p in (ASSETS / folder).rglob("*") if p.is_file())
# The file the bad-input cases are built on: the portrait when it is there.
SAMPLE = "img/portrait.jpg" if (ASSETS / "img/portrait.jpg").is_file() else next(
    (n for n in SERVED if n.startswith("img/") and n.count("/") == 1), None)


def assert_served(status, headers, body, name):
    assert status == 200, name
    assert header_values(headers, "content-type") == [expected_type(name)]
    assert header_values(headers, "cache-control") == [CACHE_POLICY]
    for absent in ("etag", "last-modified", "content-range", "accept-ranges"):
        assert header_values(headers, absent) == []
    assert body == asset_bytes(name), name


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("name", SERVED)
def test_every_file_under_the_asset_folders_is_served(server, http2, name):
    assert_served(*curl(f"{server.base}/{name}", http2=http2), name)


@pytest.mark.parametrize("name,ctype", [
    ("img/portrait.jpg", "image/jpeg"),
    ("img/brand/quorix-logo.svg", "image/svg+xml"),
    ("img/partners/p-sable-bank.png", "image/png"),
    ("audio/intro.mp3", "audio/mpeg"),
    (".well-known/security.txt", "text/plain"),
    (".well-known/ai-plugin.json", "application/json"),
    ("schemas/entity.jsonld", "application/ld+json"),
])
def test_media_types_of_the_site_files(server, name, ctype):
    if not (ASSETS / name).is_file():
        pytest.skip(f"{name} not in the asset folder yet")
    status, headers, _ = curl(f"{server.base}/{name}")
    assert status == 200
    assert header_values(headers, "content-type") == [ctype]


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_conditional_and_range_headers_are_ignored(server, http2):
    name = "audio/intro.mp3" if (ASSETS / "audio/intro.mp3").is_file() else SAMPLE
    if name is None:
        pytest.skip("no media in the asset folder yet")
    result = curl(f"{server.base}/{name}", "-H", "Range: bytes=0-99", "-H", 'If-None-Match: "x", *',
                  "-H", "If-Modified-Since: Wed, 01 Jan 2099 00:00:00 GMT", http2=http2)
    assert_served(*result, name)


@pytest.mark.parametrize("http2", PROTOCOLS)
def test_head_answers_the_get_headers_without_body(server, http2):
    if SAMPLE is None:
        pytest.skip("no media in the asset folder yet")
    _, get_headers, body = curl(f"{server.base}/{SAMPLE}", http2=http2)
    status, head_headers, _ = curl(f"{server.base}/{SAMPLE}", "-I", http2=http2)
    assert status == 200
    assert [h for h in head_headers if h[0] != "date"] == [h for h in get_headers if h[0] != "date"]
    assert header_values(head_headers, "content-length") == [str(len(body))]


def variants(sample, nested):
    """(request target, name of the file it must serve, or None for 404)."""
    folder, _, file = sample.partition("/")
    stem, _, ext = file.rpartition(".")
    cases = []
    if nested:
        # Backslashes in place of the slashes after the route's folder count
        # as slashes (the folder's own slash must be there for the route).
        first, _, rest = nested.partition("/")
        cases.append((f"/{first}/" + rest.replace("/", "\\"), nested))
    return cases + [
        # The query never takes part.
        (f"/{sample}?v=1&lang=fr", sample),
        (f"/{sample}?", sample),
        (f"/{sample}?../../etc/passwd", sample),
        (f"/{sample}?/{folder}/missing", sample),
        # Letter case is significant.
        (f"/{folder}/{file.upper()}", None),
        (f"/{folder}/{file[0].swapcase()}{file[1:]}", None),
        (f"/{folder.upper()}/{file}", None),
        # No percent-decoding.
        (f"/{folder}/{stem}%2E{ext}", None),
        (f"/{folder}/{stem}%2e{ext}", None),
        (f"/{folder}%2F{file}", None),
        (f"/{folder}/%{file.encode().hex()[:2]}{file[1:]}", None),
        (f"/{sample}%00", None),
        # No "." or ".." resolution, no slash merging.
        (f"/{folder}/./{file}", None),
        (f"/{folder}/../{folder}/{file}", None),
        (f"/{folder}//{file}", None),
        (f"//{sample}", None),
        (f"/{sample}/", None),
        (f"/{folder}/../robots.txt", None),
        (f"/{folder}/%2e%2e/robots.txt", None),
        (f"/{folder}/..%2f..%2f..%2fetc%2fpasswd", None),
        ("/schemas/../../../../etc/passwd", None),
        ("/img/../d3b9c2a5e8f1047b6c9ae2d5b8f1c4a7.txt", None),
        ("/.well-known/../styles.css", None),
        ("/img/..\\..\\..\\etc\\passwd", None),
        # Folders and files that are not stored.
        ("/img/brand", None),
        ("/img/brand/", None),
        ("/schemas/missing.jsonld", None),
        ("/audio/intro.wav", None),
        # Long, but inside what the transport accepts.
        ("/img/" + "a" * 4000 + ".jpg", None),
        ("/img/" + "../" * 1300 + "etc/passwd", None),
    ]


def bad_input_cases():
    if SAMPLE is None:
        return [pytest.param(None, None, marks=pytest.mark.skip(reason="no media in the asset folder yet"))]
    nested = next((n for n in SERVED if n.count("/") >= 2), None)
    return [pytest.param(target, name, id=f"{i}") for i, (target, name) in enumerate(variants(SAMPLE, nested))]


@pytest.mark.parametrize("http2", PROTOCOLS)
@pytest.mark.parametrize("target,name", bad_input_cases())
def test_bad_input_is_404_or_the_file_itself(server, http2, target, name):
    status, headers, body = curl(server.base + target, http2=http2)
    if name is None:
        assert (status, body) == (404, b""), target
        assert header_values(headers, "cache-control") == []
        assert header_values(headers, "content-type") == []
    else:
        assert_served(status, headers, body, name)


def test_backslash_requests_on_a_raw_socket(server):
    # curl might tidy a target; a raw request sends the bytes exactly.
    if SAMPLE is None:
        pytest.skip("no media in the asset folder yet")
    folder, _, file = SAMPLE.partition("/")
    for target in [f"/{folder}/\\{file}", f"/{folder}/x\\..\\{file}", f"/{folder}/{file}\\"]:
        raw = raw_exchange(server.port, f"GET {target} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n".encode())
        status, _, body = parse_response(raw)
        assert (status, body) == (404, b""), target
