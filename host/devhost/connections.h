// host/devhost/connections.h - the server's accepted connections as sockets,
// for what the HTTP library offers no handle to: ending them all when the
// host stops, and noticing that an event-stream client has gone.
//
// The library hands a request neither its socket nor a way to close it, and
// keeps a connection waiting for a next request for its whole keep-alive
// time, even after it stopped accepting. So the sockets are found among the
// process's descriptors by their addresses: a socket whose local port is the
// listening port and whose peer is the request's client is that request's
// connection. Linux only (/proc/self/fd), as the development host is.
//
// Nothing here closes a descriptor: the library owns them and closes each
// when its connection ends; a shut-down socket only makes its reads and
// writes fail at once, so a descriptor is never closed under its owner nor
// reused while it is still named here. A shut-down socket and a closed one
// both read as the end of the connection.
#pragma once

#include <chrono>
#include <string>

namespace Korvo::Host::Dev {

// The descriptor of the accepted connection from peerAddress:peerPort to
// localPort; -1 when there is none.
int FindConnection(int localPort, const std::string& peerAddress, int peerPort);

// Shuts the reading side of every accepted connection to localPort: a
// connection idle between requests ends at once, without a word to the
// client, while a request in progress can still write its answer.
void ShutdownConnections(int localPort);

// Shuts down one connection both ways (a descriptor FindConnection gave):
// its request's answer is never written.
void ShutdownConnection(int socket);

// Whether the client closed the connection or it failed, waiting up to wait
// for that. A client of an event stream sends nothing after its request, so
// anything readable is the end of it.
bool PeerClosed(int socket, std::chrono::milliseconds wait);

}  // namespace Korvo::Host::Dev
