// host/devhost/static_files.h - files served as they are on disk (Swagger
// UI's), each compressed once and kept, with the validators a browser
// caches them by.
//
// Compressing on every request cost seconds for the largest file on a busy
// machine, and /docs waited for it on every load. Here each file is read and
// compressed at its first request (Brotli or gzip, whichever the client
// takes; Brotli at a quality that costs tens of milliseconds, not seconds),
// and kept until its size or modification time changes on disk.
//
// Validators: ETag (strong, one per file version and encoding) and
// Last-Modified (the file's). A request whose If-None-Match names the ETag,
// or whose If-Modified-Since repeats the Last-Modified given (browsers send
// it back as they got it), is told the copy it holds is current.
//
// Every member may be called from any thread; the first requests for one
// file and encoding wait for one compression instead of each making one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Korvo::Host::Dev {

class StaticFileCache {
public:
    enum class Encoding { Identity, Gzip, Brotli };

    struct Representation {
        std::string body;
        Encoding encoding = Encoding::Identity;
        std::string etag;          // quoted
        std::string lastModified;  // an HTTP date
    };

    // The file at path in the best encoding acceptEncoding (the request's
    // Accept-Encoding) allows; null when it cannot be read.
    std::shared_ptr<const Representation> Get(const std::string& path, const std::string& acceptEncoding);

    // Whether a request with these headers already holds representation.
    static bool IsCurrent(const Representation& representation, const std::string& ifNoneMatch,
                          const std::string& ifModifiedSince);
    // "br", "gzip", or empty for Identity.
    static const char* ContentCoding(Encoding encoding);

private:
    struct Entry {
        uint64_t size = 0;
        int64_t modified = 0;  // nanoseconds since the epoch
        std::shared_ptr<const Representation> versions[3];
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace Korvo::Host::Dev
