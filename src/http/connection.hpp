// The little a transport sees of the server that accepted its socket: the
// service to call, where to say that it is open or closed, and whether the
// server is stopping. The listener's own bookkeeping stays behind this.
#pragma once

#include "http/message.hpp"

namespace velmora::http {

// One open connection, as its host sees it.
class Connection {
public:
    // The server is shutting down: finish what has been started, then close.
    // Called on the connection's own thread.
    virtual void stop() = 0;

protected:
    ~Connection() = default;
};

// One per worker thread; a connection and its host share that thread, so
// none of these calls needs a lock.
class ConnectionHost {
public:
    virtual const Service& service() const = 0;
    // A connection is registered while it is open, so that a stop notice
    // reaches it.
    virtual void opened(Connection& connection) = 0;
    virtual void closed(Connection& connection) = 0;
    // True once the server has begun to stop: a connection that opens after
    // that serves nothing new.
    virtual bool stopping() const = 0;

protected:
    ~ConnectionHost() = default;
};

// Keeps a connection registered with its host for exactly its own lifetime.
class HostRegistration {
public:
    HostRegistration(ConnectionHost& host, Connection& connection) : host_(host), connection_(connection) {
        host_.opened(connection_);
    }
    ~HostRegistration() { host_.closed(connection_); }
    HostRegistration(const HostRegistration&) = delete;
    HostRegistration& operator=(const HostRegistration&) = delete;

private:
    ConnectionHost& host_;
    Connection& connection_;
};

}  // namespace velmora::http
