// The program's life from start-up to exit, around a given route table, so
// that a test build can run the very same start-up with extra routes. This
// is where the rooms meet: the process plumbing of core/, the transport of
// http/, the response layers and the site's start-up work; none of those
// rooms knows of another above it.
#pragma once

#include <functional>

#include "http/message.hpp"

namespace velmora {

// Start-up in order (process, runtime, logging, routes and layers, the
// compressed forms of the constant bodies begun in the background, listen
// address, bind, start line), then serving until SIGINT and the drain are
// done. Returns the exit status.
int run_program(const std::function<http::Service()>& build_routes);

}  // namespace velmora
