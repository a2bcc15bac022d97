/*
 * Sends a raw HTTP request to a loopback TCP port and parses the HTTP/1.1 reply into status,
 * headers and body. RawConnection connects in its constructor and marks failure with fd_ of -1,
 * which makes Exchange return nullopt; the destructor closes the socket. Exchange writes the
 * request, then reads until the body reaches Content-Length or the peer closes. ExchangeRaw runs
 * one exchange on a fresh connection.
 */
#include "tests/devhost/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace Korvo::Host::Testing {

namespace {

// A silent server makes recv fail after this many seconds, so Exchange returns nullopt instead of
// hanging.
constexpr int kReceiveTimeoutSeconds = 30;

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The status line and headers of received, once its header block is
// complete; body holds what came after it.
std::optional<RawAnswer> ParseHead(const std::string& received) {
    size_t headerEnd = received.find("\r\n\r\n");
    // Nullopt here means the head is still incomplete, and Exchange keeps reading.
    if (headerEnd == std::string::npos || received.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    RawAnswer answer;
    // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    answer.status = std::atoi(received.c_str() + 9);
    size_t line = received.find("\r\n") + 2;
    while (line < headerEnd) {
        size_t lineEnd = received.find("\r\n", line);
        std::string text = received.substr(line, lineEnd - line);
        size_t colon = text.find(':');
        // Lines without a colon are dropped; repeated names are all kept in order.
        if (colon != std::string::npos) {
            // Only spaces are stripped, and a value of only spaces becomes empty.
            size_t valueStart = text.find_first_not_of(' ', colon + 1);
            answer.headers.emplace_back(text.substr(0, colon),
                                        valueStart == std::string::npos ? "" : text.substr(valueStart));
        }
        line = lineEnd + 2;
    }
    answer.body = received.substr(headerEnd + 4);
    return answer;
}

}  // namespace

std::optional<std::string> RawAnswer::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        // The first header whose name matches, ignoring case, wins.
        if (EqualsNoCase(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<RawAnswer> ExchangeRaw(int port, const std::string& request) {
    RawConnection connection(port);
    return connection.Exchange(request);
}

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    timeval timeout{kReceiveTimeoutSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Setting fd_ to -1 lets Exchange and the destructor see the failed connect.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

std::optional<RawAnswer> RawConnection::Exchange(const std::string& request) {
    if (fd_ < 0) return std::nullopt;
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // The server may answer and close before it has read everything (a
        // body it refuses); what it answered is still there to read.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string received;
    char buffer[16384];
    for (;;) {
        ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        // On close, whatever arrived is parsed, so a reply without Content-Length is returned
        // whole; a timeout or error gives nullopt even after partial data.
        if (n <= 0) return n == 0 ? ParseHead(received) : std::nullopt;
        received.append(buffer, static_cast<size_t>(n));
        std::optional<RawAnswer> answer = ParseHead(received);
        if (!answer) continue;
        std::optional<std::string> length = answer->Header("Content-Length");
        if (!length) continue;
        const size_t expected = std::strtoull(length->c_str(), nullptr, 10);
        if (answer->body.size() >= expected) {
            // Bytes past Content-Length are dropped: length 5 with "helloXYZ" received gives
            // "hello".
            answer->body.resize(expected);
            return answer;
        }
    }
}

}  // namespace Korvo::Host::Testing
