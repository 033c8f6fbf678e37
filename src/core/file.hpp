// Whole-file reads for the few files the server opens at run time.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The whole file, or nullopt if it cannot be read for any reason (missing,
// a directory, no permission, an empty path, an I/O error). Reads to end of
// file, so a file that changes size while it is read is still read whole.
// Blocks: call it from the blocking pool on the request path.
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace velmora
