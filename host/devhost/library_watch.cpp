/*
 * Reads a file's size, modification time and inode into a Stamp, and decides from successive
 * stamps and times when a changed file has held still long enough to load.
 */
#include "host/devhost/library_watch.h"

#include <sys/stat.h>

namespace Korvo::Host::Dev {

LibraryWatch::Stamp LibraryWatch::StampOf(const std::string& path) {
    struct stat status {};
    // A missing or unreadable file yields a Stamp with exists false and every other field zero.
    if (::stat(path.c_str(), &status) != 0) return {};
    Stamp stamp;
    stamp.exists = true;
    stamp.size = static_cast<uint64_t>(status.st_size);
    // For example, 2 s and 5 ns give 2'000'000'005.
    stamp.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    return stamp;
}

bool LibraryWatch::Observe(Clock::time_point now, const Stamp& current) {
    if (current == loaded_) {
        // Put back as it was: nothing to load.
        pending_ = false;
        return false;
    }
    // Any further change restarts the quiet period from now.
    if (!pending_ || current != seen_) {
        pending_ = true;
        seen_ = current;
        since_ = now;
        return false;
    }
    // Removed, and not yet written again.
    if (!current.exists || now - since_ < quiet_) return false;
    pending_ = false;
    loaded_ = current;
    return true;
}

}  // namespace Korvo::Host::Dev
