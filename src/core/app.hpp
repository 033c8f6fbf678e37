// The program's life from start-up to exit, around a given route table, so
// that a test build can run the very same start-up with extra routes.
#pragma once

#include <functional>

#include "http/message.hpp"

namespace velmora {

// Start-up in order (process, runtime, logging, routes and layers, listen
// address, bind, start line), then serving until SIGINT and the drain are
// done. Returns the exit status.
int run_program(const std::function<http::Service()>& build_routes);

}  // namespace velmora
