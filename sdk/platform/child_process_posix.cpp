/*
 * Spawns a program with posix_spawn, with its standard output and error sent to one file, then
 * polls it with waitpid every few milliseconds until it ends or a steady-clock deadline passes;
 * past the deadline it kills the child with SIGKILL and reaps it. In the child, ReportFaultsTo
 * opens the report file, sets up an alternate signal stack and installs one SA_SIGINFO handler for
 * seven fatal signals, saving each previous action by index. OnFault builds one line with
 * FaultLine, writes it, puts the saved action back and lets the fault end the process as it
 * otherwise would. ReportFaultsTo has to run before any fault so that faultFile and
 * previousActions are set.
 */
#include "sdk/platform/child_process.h"

#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// Passed to posix_spawn, so the child gets this process's current environment, including whatever
// SetEnvironmentValue has set.
extern char** environ;

namespace Korvo::Platform {

namespace {

// How often a running child is looked at; the time limit is the only clock
// that decides anything here, and it only ends a child that overran it.
constexpr std::chrono::milliseconds kPollInterval{5};

// A normal exit gives its status (0 to 255) and a death by signal gives the signal number as
// Crashed; any other status (a stopped child, say) is also reported as Crashed with code 0.
ChildOutcome OutcomeOf(int status) {
    if (WIFEXITED(status)) return {ChildOutcome::Ending::Exited, static_cast<uint32_t>(WEXITSTATUS(status))};
    if (WIFSIGNALED(status)) return {ChildOutcome::Ending::Crashed, static_cast<uint32_t>(WTERMSIG(status))};
    return {ChildOutcome::Ending::Crashed, 0};
}

}  // namespace

ChildOutcome RunChildProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                             uint32_t timeoutMilliseconds) {
    // An empty argv names no program, so EINVAL is returned as the error number without asking the
    // system.
    if (argv.empty()) return {ChildOutcome::Ending::NotStarted, static_cast<uint32_t>(EINVAL)};
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    // The pointers point into argv's strings, which outlive the spawn; the array ends with the
    // nullptr that posix_spawn needs.
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child before the program starts: first stdout is opened on the
    // output file, then stderr is made a copy of it, so both streams share one offset in one file.
    // In the other order stderr would copy the parent's stdout.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno, and argv[0] is taken as a
    // path with no PATH search.
    const int started = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return {ChildOutcome::Ending::NotStarted, static_cast<uint32_t>(started)};

    // The deadline uses the steady clock, so a change to the wall clock neither shortens nor
    // stretches the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child still runs, the child's pid once it has
        // been reaped, and -1 on error.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return OutcomeOf(status);
        // EINTR only falls through to the deadline check and another look. Any other error leaves
        // no status to read and is reported as Crashed with code 0.
        if (ended < 0 && errno != EINTR) return {ChildOutcome::Ending::Crashed, 0};
        // This is checked after waitpid, so a child that ends at the deadline still reports its
        // own ending; a limit of 0 gives exactly one look.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    // SIGKILL cannot be caught. The blocking waitpid reaps the child so that no zombie is left,
    // and the outcome is TimedOut whatever status it returns.
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {ChildOutcome::Ending::TimedOut, 0};
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    // The 1 replaces any existing value. setenv fails, giving false, for an empty name or one that
    // contains '='.
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string MainExecutablePath() {
    char path[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length; -1 or 0
    // gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

// ---- the child's fault report. Everything the handler does is
// async-signal-safe but for dladdr, which reads the loader's tables and is
// what every crash reporter on this system relies on.

namespace {

// The order here sets the index into previousActions; OnFault finds a signal's index by searching
// this array.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// Stays -1 until ReportFaultsTo opens the report file.
int faultFile = -1;
struct sigaction previousActions[sizeof(kFaultSignals) / sizeof(kFaultSignals[0])];
// A stack of its own, so that a stack overflow is reported too.
alignas(16) char faultStack[64 * 1024];

// Names only the signals that are handled here; any other number reads as "signal".
const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
    }
    return "signal";
}

// A line built without the heap or stdio.
class FaultLine {
public:
    // Copies until the NUL or until the 512-byte buffer is full; anything past that is dropped, so
    // every append is bounded.
    FaultLine& Text(const char* text) {
        while (*text != '\0' && length_ < sizeof(text_)) text_[length_++] = *text++;
        return *this;
    }
    // Digits come out least significant first and are copied back in reverse; 139 gives
    // '9','3','1' and then "139". The do-while makes 0 print as "0".
    FaultLine& Decimal(unsigned long value) {
        char digits[24];
        size_t count = 0;
        do digits[count++] = static_cast<char>('0' + value % 10); while ((value /= 10) != 0);
        while (count > 0 && length_ < sizeof(text_)) text_[length_++] = digits[--count];
        return *this;
    }
    // Works like Decimal with 4-bit digits and no leading zeros: 0x1a2b gives "0x1a2b" and 0 gives
    // "0x0"; the buffer holds one digit per nibble.
    FaultLine& Hex(uintptr_t value) {
        Text("0x");
        char digits[2 * sizeof(value)];
        size_t count = 0;
        do digits[count++] = "0123456789abcdef"[value & 15]; while ((value >>= 4) != 0);
        while (count > 0 && length_ < sizeof(text_)) text_[length_++] = digits[--count];
        return *this;
    }
    // write may take fewer bytes than asked, so the loop continues from where it stopped, retries
    // on EINTR and gives up on an error or a zero-byte write.
    void WriteTo(int file) {
        size_t written = 0;
        while (written < length_) {
            const ssize_t result = write(file, text_ + written, length_ - written);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) return;
            written += static_cast<size_t>(result);
        }
    }

private:
    char text_[512];
    size_t length_ = 0;
};

// Reads the program counter saved in the machine context. On architectures not listed it gives 0,
// and the report then leaves out where the fault was.
uintptr_t FaultingInstruction(const void* context) {
    const auto* user = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(user->uc_mcontext.pc);
#else
    (void)user;
    return 0;
#endif
}

// errno is saved and put back because write and dladdr can change it under the interrupted code.
// Example line: "signal 11 (SIGSEGV), address 0x0, in libfoo.so+0x1a2b".
void OnFault(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    FaultLine line;
    line.Text("signal ").Decimal(static_cast<unsigned long>(signal)).Text(" (").Text(SignalName(signal)).Text(")");
    // Only these two signals carry a faulting data address in si_addr.
    if (signal == SIGSEGV || signal == SIGBUS) line.Text(", address ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
    const uintptr_t instruction = context != nullptr ? FaultingInstruction(context) : 0;
    Dl_info module{};
    if (instruction != 0 && dladdr(reinterpret_cast<void*>(instruction), &module) != 0 &&
        module.dli_fname != nullptr) {
        // Only the file's base name is printed. The offset is taken from dli_fbase, the module's
        // load base, so it is the same wherever the module was loaded: base 0x7f0000000000 and
        // instruction 0x7f0000001a2b give "libfoo.so+0x1a2b".
        const char* name = std::strrchr(module.dli_fname, '/');
        line.Text(", in ").Text(name != nullptr ? name + 1 : module.dli_fname).Text("+");
        line.Hex(instruction - reinterpret_cast<uintptr_t>(module.dli_fbase));
    } else if (instruction != 0) {
        // No module was found for the address, so the absolute address is printed.
        line.Text(", at ").Hex(instruction);
    }
    line.Text("\n");
    line.WriteTo(faultFile);

    // The handler that was there before (the default action, or a
    // sanitizer's report) then deals with the fault as it would have: a
    // fault raised by an instruction is raised again when the handler
    // returns, one sent by a process or by abort() is sent again here.
    size_t index = 0;
    while (kFaultSignals[index] != signal) ++index;
    // The saved action has to be back in place before the handler returns, or the re-executed
    // faulting instruction would land here again and loop. A signal with si_code <= 0 was sent by
    // a process or by abort() and does not recur, so it is raised here. It stays blocked until the
    // handler returns and is then delivered to the restored action.
    sigaction(signal, &previousActions[index], nullptr);
    if (info->si_code <= 0) raise(signal);
    errno = savedErrno;
}

}  // namespace

bool ReportFaultsTo(const std::string& path) {
    // O_CLOEXEC keeps programs that the child starts from inheriting the report file. Opening it
    // now means the handler only writes.
    faultFile = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (faultFile < 0) return false;
    stack_t stack{};
    stack.ss_sp = faultStack;
    stack.ss_size = sizeof(faultStack);
    // With SA_ONSTACK the handler runs on faultStack, because after a stack overflow the normal
    // stack has no room left for it.
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t index = 0; index < sizeof(kFaultSignals) / sizeof(kFaultSignals[0]); ++index) {
        // Each previous action is saved at the same index as its signal, for OnFault to restore.
        sigaction(kFaultSignals[index], &action, &previousActions[index]);
    }
    return true;
}

}  // namespace Korvo::Platform
