// The stop condition of the serve loop: the first SIGINT.
#pragma once

#include "core/net.hpp"

namespace velmora {

// Installs a SIGINT handler (kept for the life of the process, so a second
// SIGINT is swallowed instead of killing a draining server) and completes on
// the first delivery, after logging it. SIGTERM is left at its default.
net::awaitable<void> wait_for_shutdown_signal();

}  // namespace velmora
