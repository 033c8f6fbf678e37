"""The shipped binary against h2spec, the public HTTP/2 conformance suite.
h2spec is no Debian package: it is used from ../shared/tools/h2spec beside
the project when it is there, and the test is skipped, saying so, when not."""
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import ROOT

H2SPEC = ROOT.parent / "shared" / "tools" / "h2spec"

# 3.5/2 sends a first line that does not begin with "PRI": on a port shared
# with HTTP/1.1 that is an HTTP/1.1 request, and its 400 is the right answer.
EXPECTED_FAILURES = {"http2/3.5/2"}


def failed_cases(report):
    """The ids ("http2/5.1/8") of the cases that failed, from a JUnit report."""
    failed, total = set(), 0
    for suite in ET.parse(report).getroot().iter("testsuite"):
        for number, case in enumerate(suite.iter("testcase"), start=1):
            total += 1
            if case.find("failure") is not None or case.find("error") is not None:
                failed.add(f"{case.get('package')}/{number}")
    return failed, total


def test_h2spec_finds_only_the_shared_port_case(server, tmp_path):
    if not H2SPEC.exists():
        pytest.skip(f"h2spec is not at {H2SPEC}: the conformance run needs it")
    report = tmp_path / "h2spec.xml"
    run = subprocess.run([str(H2SPEC), "-h", "127.0.0.1", "-p", str(server.port), "-o", "5", "-j", str(report)],
                         capture_output=True, text=True, timeout=600)
    failed, total = failed_cases(report)
    assert total == 146, run.stdout[-2000:]
    assert failed == EXPECTED_FAILURES, run.stdout[-4000:]
