// Counts the calls to operator new made on the calling thread, for tests
// that pin how many allocations a path makes (the unit test binary replaces
// the global operator new with a counting one).
#pragma once

#include <cstddef>

namespace velmora::test_support {

// Calls to operator new on this thread since it started.
std::size_t allocations_on_this_thread();

// The calls to operator new that `run()` makes on this thread.
template <class F>
std::size_t allocations_in(F&& run) {
    const std::size_t before = allocations_on_this_thread();
    run();
    return allocations_on_this_thread() - before;
}

}  // namespace velmora::test_support
