/*
 * Finds out whether a shared library needs a sanitizer runtime by reading the DT_NEEDED entries of
 * its dynamic sections straight from the ELF file and matching each name against the prefixes of
 * the ASan and TSan runtimes. MissingSanitizerRuntime then checks whether that runtime's init
 * symbol can already be found in this process. PreloadSanitizerRuntime changes this process's
 * environment (LD_PRELOAD, a marker variable and the sanitizer options) so that programs started
 * later load the runtime first. RestartWithSanitizerRuntime calls it and then starts the program
 * again; the marker stops a second restart for the same runtime.
 */
#include "sdk/platform/sanitizer_runtime.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/platform/child_process.h"

namespace Korvo::Platform {
namespace {

// The runtimes that must be loaded before anything allocates, by how a
// library names them, and a symbol that only a loaded one defines.
struct Runtime {
    const char* prefix;
    const char* symbol;
};
// Matched by prefix in this order, so "libasan.so.8" matches the first entry whatever its version
// suffix.
constexpr Runtime kRuntimes[] = {
    {"libasan.so", "__asan_init"},
    {"libclang_rt.asan", "__asan_init"},
    {"libtsan.so", "__tsan_init"},
    {"libclang_rt.tsan", "__tsan_init"},
};

// Set in the restarted program: a runtime that is still missing there
// could not be preloaded, and restarting again would loop.
constexpr const char* kRestartedFor = "KORVO_SANITIZER_RUNTIME";

// A library's dynamic section and its strings are small; anything larger
// is not a library this tool could load.
constexpr uint64_t kMostSectionBytes = uint64_t{16} << 20;

// Owns one read-only descriptor. A failed open leaves -1, so Size gives 0 and Read fails.
class File {
public:
    explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    uint64_t Size() const {
        struct stat status {};
        return fd_ >= 0 && fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    }
    // The bytes [offset, offset + size), all of them or false.
    bool Read(uint64_t offset, void* out, uint64_t size) const {
        auto* bytes = static_cast<char*>(out);
        while (size > 0) {
            // pread leaves the descriptor's offset unchanged. A short read goes on from where it
            // stopped, and 0 (end of file before all bytes came) gives false.
            const ssize_t got = pread(fd_, bytes, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            offset += static_cast<uint64_t>(got);
            size -= static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// Subtracts instead of adding, so offset + size can never overflow: offset 100 and size 50 in a
// 120-byte file fail because 50 > 20.
bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

// The libraries an ELF file of this process's class names as needed, read
// through its section headers; empty for anything else.
std::vector<std::string> NeededLibraries(const std::string& path) {
    const File file(path);
    const uint64_t fileSize = file.Size();
    ElfW(Ehdr) header{};
    // A file shorter than an ELF header, or one that cannot be read, yields no names.
    if (fileSize < sizeof(header) || !file.Read(0, &header, sizeof(header))) return {};
    // The class must match this process's pointer size, so that the ElfW structures match the
    // file's layout; a 32-bit library read by a 64-bit tool yields nothing.
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    // e_shentsize must equal the struct size so the table can be read as one array, and e_shnum
    // (16 bits) times that size is computed in 64 bits.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 ||
        !Inside(header.e_shoff, uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)), fileSize)) {
        return {};
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!file.Read(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) return {};

    std::vector<std::string> needed;
    for (const ElfW(Shdr)& dynamic : sections) {
        // A dynamic section's sh_link names its string table; an index beyond the table of
        // sections skips that section.
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
        const ElfW(Shdr)& strings = sections[dynamic.sh_link];
        // The 16 MiB cap limits the two allocations below, whatever the file claims.
        if (dynamic.sh_size > kMostSectionBytes || strings.sh_size > kMostSectionBytes ||
            !Inside(dynamic.sh_offset, dynamic.sh_size, fileSize) ||
            !Inside(strings.sh_offset, strings.sh_size, fileSize)) {
            continue;
        }
        // Integer division drops any partial entry at the end of the section.
        std::vector<ElfW(Dyn)> entries(dynamic.sh_size / sizeof(ElfW(Dyn)));
        std::string text(strings.sh_size, '\0');
        if (!file.Read(dynamic.sh_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn))) ||
            !file.Read(strings.sh_offset, text.data(), text.size())) {
            continue;
        }
        for (const ElfW(Dyn)& entry : entries) {
            // DT_NULL ends the dynamic array; any entries after it are ignored.
            if (entry.d_tag == DT_NULL) break;
            // d_val of a DT_NEEDED entry is an offset into the string table; one past its end is
            // skipped. The name runs to the next NUL, at the latest the std::string's own
            // terminator.
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= text.size()) continue;
            needed.emplace_back(text.c_str() + entry.d_un.d_val);
        }
    }
    return needed;
}

// Sanitizer options are read in order and the last setting wins: ours go
// first, so that whatever the user set stays.
void PrependOptions(const char* variable, const char* defaults) {
    // Example: with the user's "halt_on_error=0", ASAN_OPTIONS becomes
    // "detect_leaks=0:halt_on_error=1:exitcode=1:halt_on_error=0", and the user's setting wins.
    const char* current = std::getenv(variable);
    std::string value = defaults;
    if (current != nullptr && *current != '\0') value += std::string(":") + current;
    setenv(variable, value.c_str(), 1);
}

const Runtime* FindRuntime(const std::string& library) {
    for (const Runtime& runtime : kRuntimes) {
        if (library.starts_with(runtime.prefix)) return &runtime;
    }
    return nullptr;
}

}  // namespace

// Gives the first needed library that matches, by the name the library gives it and not as a path.
std::string SanitizerRuntimeNeededBy(const std::string& libraryPath) {
    for (const std::string& library : NeededLibraries(libraryPath)) {
        if (FindRuntime(library) != nullptr) return library;
    }
    return {};
}

std::string MissingSanitizerRuntime(const std::string& libraryPath) {
    const std::string library = SanitizerRuntimeNeededBy(libraryPath);
    const Runtime* runtime = library.empty() ? nullptr : FindRuntime(library);
    // RTLD_DEFAULT searches the process's global symbols, so finding the init symbol means the
    // runtime is already loaded.
    return runtime != nullptr && dlsym(RTLD_DEFAULT, runtime->symbol) == nullptr ? library : std::string();
}

void PreloadSanitizerRuntime(const std::string& runtime) {
    // The runtime goes first and any existing preload after it, as in "libasan.so.8:libother.so".
    // setenv changes this process's environment, which the children it starts and execv inherit.
    const char* preload = std::getenv("LD_PRELOAD");
    std::string value = runtime;
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    setenv(kRestartedFor, runtime.c_str(), 1);
    PrependOptions("ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1:exitcode=1");
    PrependOptions("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1");
    PrependOptions("TSAN_OPTIONS", "halt_on_error=1");
}

std::string RestartWithSanitizerRuntime(char** argv, const std::string& runtime) {
    const char* restartedFor = std::getenv(kRestartedFor);
    // The marker equals this runtime, so this is already the restarted program and the runtime is
    // still missing; restarting again would loop.
    if (restartedFor != nullptr && runtime == restartedFor) {
        return "the plug-in needs the sanitizer runtime " + runtime +
               ", which could not be loaded first; install the runtime of the compiler that built the plug-in";
    }
    const std::string self = MainExecutablePath();
    if (self.empty()) return "cannot find this program's file to start it again with " + runtime;
    PreloadSanitizerRuntime(runtime);
    // execv passes on the environment that was just changed, so the runtime is preloaded. It
    // returns only on failure, with errno set; argv must end with a null pointer.
    execv(self.c_str(), argv);
    return "cannot start " + self + " again with " + runtime + ": " + std::strerror(errno);
}

bool OnSanitizerReport(void (*notice)()) {
    using SetDeathCallback = void (*)(void (*)());
    // Looked up at run time, so this code has no link-time dependency on any sanitizer runtime and
    // finds the call only when one is loaded.
    auto* set = reinterpret_cast<SetDeathCallback>(dlsym(RTLD_DEFAULT, "__sanitizer_set_death_callback"));
    if (set == nullptr) return false;
    set(notice);
    return true;
}

}  // namespace Korvo::Platform
