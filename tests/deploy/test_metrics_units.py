"""The metrics sockets: systemd takes them beside the services' own, they
keep the loopback filter, and the instances' differ from the single one's
only in their names and addresses."""
import pytest

from conftest import (METRICS_SOCKET, METRICS_SOCKET_TEMPLATE, SOCKET, SOCKET_TEMPLATE, TEMPLATE, UNIT,
                      unit_settings)
from test_service import unit_with_built_binary, verify

UNITS = [pytest.param(UNIT, SOCKET, METRICS_SOCKET, "", id="single"),
         pytest.param(TEMPLATE, SOCKET_TEMPLATE, METRICS_SOCKET_TEMPLATE, "3089", id="instances")]


@pytest.mark.parametrize("shipped, socket_unit, metrics_unit, instance", UNITS)
def test_systemd_takes_the_metrics_socket_beside_the_service(tmp_path, shipped, socket_unit, metrics_unit, instance):
    units = [unit_with_built_binary(tmp_path, u, instance) for u in (socket_unit, metrics_unit, shipped)]
    assert verify(*units) == (0, "", "")
    service, metrics = unit_settings(shipped.read_text()), unit_settings(metrics_unit.read_text())
    assert metrics[("Socket", "Service")] == [shipped.name.replace("@.", "@%i.")]
    # The server tells it from the site's socket by this name.
    assert metrics[("Socket", "FileDescriptorName")] == ["metrics"]
    for setting in ("IPAddressDeny", "IPAddressAllow"):
        assert metrics[("Socket", setting)] == service[("Service", setting)], setting
    assert metrics[("Socket", "ListenStream")][0].startswith("127.0.0.1:")
    assert metrics[("Install", "WantedBy")] == ["sockets.target"]


def test_instances_have_their_metrics_socket_as_the_single_unit_does():
    single, instance = unit_settings(METRICS_SOCKET.read_text()), unit_settings(METRICS_SOCKET_TEMPLATE.read_text())
    differences = []
    for settings in (single, instance):
        settings.pop(("Unit", "Description"))
        differences.append((settings.pop(("Socket", "ListenStream")), settings.pop(("Socket", "Service"))))
    # The instance's port with a 1 in front: 13088 for 3088, as the single one.
    assert differences == [(["127.0.0.1:13088"], ["velmora-quorix-srv.service"]),
                           (["127.0.0.1:1%i"], ["velmora-quorix-srv@%i.service"])]
    assert instance == single
