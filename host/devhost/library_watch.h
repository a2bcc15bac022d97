// host/devhost/library_watch.h - tells plugin-host --watch when the plug-in's
// library file was replaced and has stopped changing.
//
// A linker writes the file in several steps (or removes it and writes it
// anew), so a change alone says nothing: the watch waits until the file has
// looked the same for the quiet period. Observe is given the time and what
// the file looks like, so that a test drives it without a clock; Poll reads
// both.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace Korvo::Host::Dev {

class LibraryWatch {
public:
    using Clock = std::chrono::steady_clock;
    // What tells one version of the file from another.
    struct Stamp {
        bool exists = false;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);

    // loaded: the version in use.
    LibraryWatch(std::string path, std::chrono::milliseconds quiet, Stamp loaded)
        : path_(std::move(path)), quiet_(quiet), loaded_(loaded) {}

    // True, once, when a version other than the loaded one exists and has
    // not changed for the quiet period; it counts as loaded from then on,
    // whether or not it loads (a broken build is not tried again until it
    // changes).
    bool Observe(Clock::time_point now, const Stamp& current);
    bool Poll() { return Observe(Clock::now(), StampOf(path_)); }

private:
    std::string path_;
    std::chrono::milliseconds quiet_;
    Stamp loaded_;
    bool pending_ = false;
    Stamp seen_;
    Clock::time_point since_;
};

}  // namespace Korvo::Host::Dev
