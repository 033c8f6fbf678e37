// What the listener knows of a connection: that it can be asked to wind
// down, and that it tells the drain when it is gone.
#pragma once

#include <functional>

namespace velmora::http {

class Connection {
public:
    virtual ~Connection() = default;
    // The server is shutting down: finish what has been started, then close.
    // Called on the connection's own thread.
    virtual void stop() = 0;
};

}  // namespace velmora::http
