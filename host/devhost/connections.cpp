/*
 * Finds the server's accepted TCP sockets by listing the process's descriptors under /proc/self/fd
 * and matching each socket's local port and peer address. FindConnection and ShutdownConnections
 * share one walk: OpenDescriptors gives the numbers, and Ends keeps only connected IPv4 or IPv6
 * sockets, with their addresses as text and their ports in host order. Every call reads the list
 * anew, so nothing here holds on to a descriptor between calls.
 */
#include "host/devhost/connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Korvo::Host::Dev {

namespace {

struct Endpoint {
    std::string address;
    int port = -1;
};

// Any family other than AF_INET or AF_INET6, such as a Unix socket, gives false and leaves
// endpoint unchanged.
bool Describe(const sockaddr_storage& storage, Endpoint& endpoint) {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return false;
        endpoint = {text, ntohs(in->sin_port)};
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return false;
        endpoint = {text, ntohs(in6->sin6_port)};
        return true;
    }
    return false;
}

// The local and peer ends of descriptor, when it is a connected TCP socket.
bool Ends(int descriptor, Endpoint& local, Endpoint& peer) {
    // fstat first, so that files and pipes are passed over before any socket call is made on them.
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0 || !Describe(storage, local)) {
        return false;
    }
    // getsockname shrank length to the local address's size, so it is reset before getpeername
    // uses the same buffer.
    length = sizeof storage;
    // The listening socket has no peer and is left out here.
    return getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) == 0 && Describe(storage, peer);
}

std::vector<int> OpenDescriptors() {
    std::vector<int> descriptors;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return descriptors;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        // Names that are not all digits, such as "." and "..", are skipped, and so is the
        // descriptor that opendir holds for this listing.
        if (end != entry->d_name && *end == '\0' && descriptor != dirfd(folder)) {
            descriptors.push_back(static_cast<int>(descriptor));
        }
    }
    closedir(folder);
    return descriptors;
}

// The library files an IPv4 client of a dual-stack socket as ::ffff:a.b.c.d
// or a.b.c.d depending on the socket; either names the same peer.
bool SameAddress(const std::string& a, const std::string& b) {
    constexpr std::string_view kMapped = "::ffff:";
    auto bare = [&](const std::string& text) {
        return std::string_view(text).starts_with(kMapped) ? std::string_view(text).substr(kMapped.size())
                                                           : std::string_view(text);
    };
    return bare(a) == bare(b);
}

}  // namespace

int FindConnection(int localPort, const std::string& peerAddress, int peerPort) {
    for (int descriptor : OpenDescriptors()) {
        Endpoint local;
        Endpoint peer;
        if (Ends(descriptor, local, peer) && local.port == localPort && peer.port == peerPort &&
            SameAddress(peer.address, peerAddress)) {
            return descriptor;
        }
    }
    return -1;
}

void ShutdownConnections(int localPort) {
    for (int descriptor : OpenDescriptors()) {
        Endpoint local;
        Endpoint peer;
        if (Ends(descriptor, local, peer) && local.port == localPort) shutdown(descriptor, SHUT_RD);
    }
}

void ShutdownConnection(int socket) {
    if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

bool PeerClosed(int socket, std::chrono::milliseconds wait) {
    if (socket < 0) return false;
    pollfd watched{socket, POLLIN | POLLRDHUP, 0};
    const int ready = poll(&watched, 1, static_cast<int>(wait.count()));
    // A timeout (0) or a poll error (-1) counts as not closed. POLLHUP and POLLERR show up in
    // revents without being asked for.
    return ready > 0 && (watched.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace Korvo::Host::Dev
