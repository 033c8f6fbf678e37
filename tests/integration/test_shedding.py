"""When the process holds too many request heads, the workers end the
connections holding the most, an eighth of the budget's worth in all, and
only when new refusals show the budget is still short: once there is room
again the rest are kept."""
import time

import h2frames
from conftest import TEST_BINARY
from test_hostile import ENHANCE_YOUR_CALM, unfinished_head

PATIENCE = 10.0
# A short limit only HTTP/1.1 connections use: the sweep that sheds runs
# every tenth of it.
SWEEPS_EVERY = 0.05
CONNECTIONS = 80


def answered_ping(c, data):
    """Whether the connection answers a PING (False once it was ended)."""
    try:
        c.send(h2frames.frame(h2frames.PING, 0, 0, data))
        frames = c.frames_until(lambda f: f.type == h2frames.GOAWAY or (
            f.type == h2frames.PING and f.flags & h2frames.ACK and f.payload == data))
    except (AssertionError, OSError):
        return False
    if frames[-1].type == h2frames.GOAWAY:
        assert frames[-1].goaway()[1] == ENHANCE_YOUR_CALM, frames[-1].goaway()
        return False
    return True


def test_shedding_stops_once_the_budget_has_room(start_server):
    s = start_server(binary=TEST_BINARY, env={"VELMORA_IDLE_TIMEOUT": str(10 * SWEEPS_EVERY)})
    # 80 connections of 1 MB of unfinished heads each, 80 MB in all: past
    # the process's budget.
    conns = []
    for _ in range(CONNECTIONS):
        c = h2frames.Connection(s.port, timeout=PATIENCE)
        c.start()
        c.send(b"".join(unfinished_head(i, b"c" * 15000) for i in range(1, 201, 2)))
        conns.append(c)
    # Every head has been read once each connection has answered a PING;
    # a few sweeps more and the refusals of the last of them have been
    # acted on.
    for c in conns:
        answered_ping(c, b"filled..")
    time.sleep(5 * SWEEPS_EVERY)
    alive = [c for c in conns if answered_ping(c, b"settled.")]
    assert len(alive) < CONNECTIONS, "none was ended"
    # Thirty sweeps later, with no stream opened since, the survivors are
    # all still there.
    time.sleep(30 * SWEEPS_EVERY)
    kept = [c for c in alive if answered_ping(c, b"later...")]
    assert len(kept) == len(alive), f"{len(alive) - len(kept)} more of {len(alive)} ended with no new refusal"
    assert len(kept) >= CONNECTIONS // 2, f"only {len(kept)} of {CONNECTIONS} kept"
    for c in conns:
        c.close()
