/*
 * Serves files from disk in the coding a request's Accept-Encoding allows, preferring Brotli, then
 * gzip, then none. Each file is compressed at most once per coding and the result is kept in
 * memory. Get checks the file with stat on each call and drops every cached coding of a path once
 * its size or modification time changes. The representation it returns carries the body, an ETag
 * built from size, time and coding, and an HTTP date for Last-Modified. IsCurrent compares a
 * request's conditional headers against those two values.
 */
#include "host/devhost/static_files.h"

#include <brotli/encode.h>
#include <sys/stat.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string_view>

namespace Korvo::Host::Dev {

namespace {

// Brotli's quality 11 (the default) took seconds for Swagger UI's bundle;
// 5 compresses it better than gzip's best in a small fraction of that.
constexpr int kBrotliQuality = 5;
// Level 6 and memory level 8 are zlib's defaults.
constexpr int kGzipLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // zlib writes a gzip header with +16
constexpr int kGzipMemoryLevel = 8;

// The q of a coding's parameters ("q=0.5", " q=0.000"); 1 when none is
// given or it cannot be read, as a missing weight means.
double Weight(std::string_view parameters) {
    const size_t at = parameters.find("q=");
    if (at == std::string_view::npos) return 1;
    const std::string_view value = parameters.substr(at + 2);
    double weight = 1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
    return error == std::errc() ? weight : 1;
}

bool Accepts(const std::string& acceptEncoding, std::string_view coding) {
    // A coding listed with a weight of 0 (q=0, q=0.0, q=0.000) is refused;
    // any other mention accepts it.
    size_t at = 0;
    // Items are comma separated; only spaces around the name are trimmed, and names compare
    // case-sensitively. The first item naming the coding decides: "gzip;q=0, br" refuses gzip and
    // accepts br. An empty header accepts neither, so Get falls back to identity.
    while (at < acceptEncoding.size()) {
        size_t end = acceptEncoding.find(',', at);
        if (end == std::string::npos) end = acceptEncoding.size();
        std::string_view item(acceptEncoding.data() + at, end - at);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const size_t semicolon = item.find(';');
        std::string_view name = item.substr(0, semicolon);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name == coding) return semicolon == std::string_view::npos || Weight(item.substr(semicolon + 1)) > 0;
        at = end + 1;
    }
    return false;
}

bool Gzip(const std::string& input, std::string& output) {
    z_stream stream{};
    if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    // A single deflate call with Z_FINISH has to finish the stream, so the output is sized from
    // deflateBound plus a margin. Z_STREAM_END confirms it finished; anything else makes Get serve
    // the file uncompressed.
    output.resize(deflateBound(&stream, input.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&stream, Z_FINISH);
    // Trimmed to the bytes written, before deflateEnd frees zlib's state.
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

bool Brotli(const std::string& input, std::string& output) {
    // Zero means Brotli cannot bound the output for this input size. Otherwise size goes in as the
    // buffer's size and comes back as the bytes written.
    size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) return false;
    output.resize(size);
    if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(output.data()))) {
        return false;
    }
    output.resize(size);
    return true;
}

// Produces the fixed-width form HTTP uses, e.g. "Sun, 06 Nov 1994 08:49:37 GMT". The part below
// one second is dropped.
std::string HttpDate(int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    // Not strftime: its day and month names follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                  kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace

const char* StaticFileCache::ContentCoding(Encoding encoding) {
    switch (encoding) {
        case Encoding::Brotli: return "br";
        case Encoding::Gzip: return "gzip";
        case Encoding::Identity: return "";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::shared_ptr<const StaticFileCache::Representation> StaticFileCache::Get(const std::string& path,
                                                                            const std::string& acceptEncoding) {
    struct stat status {};
    // Files that cannot be stat'ed, directories and other non-regular files count as absent.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const int64_t modified = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    // Brotli wins whenever it is accepted at all, whatever the weights: "gzip;q=1, br;q=0.1" still
    // gets br.
    const Encoding wanted = Accepts(acceptEncoding, "br")     ? Encoding::Brotli
                            : Accepts(acceptEncoding, "gzip") ? Encoding::Gzip
                                                              : Encoding::Identity;

    // One lock for all: only a first request compresses, and the others
    // that come meanwhile want the same files.
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[path];
    // A changed size or time discards every cached coding of the path.
    if (entry.size != size || entry.modified != modified) entry = Entry{size, modified, {}};
    std::shared_ptr<const Representation>& kept = entry.versions[static_cast<int>(wanted)];
    // Representations are shared and never changed once stored, so a caller's pointer stays valid
    // even after the entry is reset.
    if (kept) return kept;

    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return nullptr;

    auto made = std::make_shared<Representation>();
    made->encoding = wanted;
    // When compression fails, the slot for the wanted coding holds the uncompressed body marked
    // Identity. The failure is therefore not retried until the file changes.
    if (wanted == Encoding::Brotli && !Brotli(content, made->body)) made->encoding = Encoding::Identity;
    if (wanted == Encoding::Gzip && !Gzip(content, made->body)) made->encoding = Encoding::Identity;
    if (made->encoding == Encoding::Identity) made->body = std::move(content);
    char tag[64];
    // A 4096-byte file served as gzip gets "1000-<time in hex>-gzip" in quotes. Identity has no
    // suffix, so each coding of a version has its own tag.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx%s%s\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(modified), made->encoding == Encoding::Identity ? "" : "-",
                  ContentCoding(made->encoding));
    made->etag = tag;
    made->lastModified = HttpDate(modified);
    kept = std::move(made);
    return kept;
}

bool StaticFileCache::IsCurrent(const Representation& representation, const std::string& ifNoneMatch,
                                const std::string& ifModifiedSince) {
    // If-None-Match, when sent, decides alone.
    if (!ifNoneMatch.empty()) {
        // A substring test, so a list of tags or a W/-prefixed tag also matches. The quotes inside
        // etag keep one tag from matching inside a longer one.
        return ifNoneMatch == "*" || ifNoneMatch.find(representation.etag) != std::string::npos;
    }
    // Exact text equality with the date Get produced, not a date comparison, so only a client
    // sending Last-Modified back unchanged gets a match.
    return !ifModifiedSince.empty() && ifModifiedSince == representation.lastModified;
}

}  // namespace Korvo::Host::Dev
