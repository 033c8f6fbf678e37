// Encoders that work as a body streams are the one per-answer cost that
// runs to megabytes, so their sum is capped for the whole process: an answer
// that would go past the cap is sent uncompressed, which every client
// accepts. Without it, a few clients each holding many compressed downloads
// open could make the server hold gigabytes. Each answer is charged what its
// encoder holds at most for its body's length (a Brotli stream for a 1 KB
// body about 0.7 MiB, for the executable 5.5 MiB; gzip 0.1 to 0.3 MiB), plus
// the buffer a streamed body is read into, and gives it back once its
// encoder is gone.
#pragma once

#include <cstddef>

#include "http/process_budget.hpp"

namespace velmora::compression {

using EncoderBudget = http::ProcessBudget<(32u << 20), struct EncodersTag>;

}  // namespace velmora::compression
