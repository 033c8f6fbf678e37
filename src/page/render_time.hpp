// The live render figure: how long the latest home page request took to
// render, which the next page shows in its header and footer.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora {

// Total render time of the latest home page request in microseconds, 0
// until the first one completes. Relaxed: nothing else depends on it and
// the last writer wins.
extern std::atomic<std::uint64_t> latest_render_micros;

}  // namespace velmora
