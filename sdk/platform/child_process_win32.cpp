/*
 * Joins the arguments into one command line that the C runtime's parser reads back as the same
 * arguments, starts the child with CreateProcessA with standard output and error both on one
 * inheritable file handle, and waits for it with WaitForSingleObject, terminating it once the
 * limit passes. The error mode is changed only around CreateProcessA, so the child inherits it and
 * this process gets its own mode back. In the child, ReportFaultsTo opens a report file into a
 * global handle and installs OnUnhandledException as the unhandled-exception filter. The filter
 * writes one line with the exception's code, name, access kind and module offset, then lets the
 * process end with the exception code.
 */
#include "sdk/platform/child_process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Korvo::Platform {

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled where they precede a quote.
void AppendQuoted(std::string& line, const std::string& argument) {
    // Every argument is quoted, so spaces, tabs and an empty argument (which becomes "") each stay
    // one argument.
    line += '"';
    // Backslashes are counted and held back until the next character shows how they read: before a
    // quote they are doubled and one more escapes the quote, before anything else they are written
    // as they are.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Example: a\"b has one backslash before the quote, so 1*2+1 = 3 backslashes are written
        // and it becomes "a\\\"b".
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

// Exit codes from this value up are exception codes: the child crashed.
constexpr DWORD kFirstExceptionCode = 0xC0000000u;

}  // namespace

ChildOutcome RunChildProcess(const std::vector<std::string>& argv, const std::string& outputPath,
                             uint32_t timeoutMilliseconds) {
    // An empty argv names no program; the error is returned without asking the system.
    if (argv.empty()) return {ChildOutcome::Ending::NotStarted, ERROR_INVALID_PARAMETER};
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line += ' ';
        AppendQuoted(line, argument);
    }

    // The handle is made inheritable so that CreateProcessA, with handle inheritance on, can give
    // it to the child as its standard handles.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // CREATE_ALWAYS creates the file or truncates it. The sharing flags let other processes read
    // or write it while it is open.
    HANDLE output = ::CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return {ChildOutcome::Ending::NotStarted, ::GetLastError()};

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    // STARTF_USESTDHANDLES makes the child use the three handles below; with a null input it has
    // no standard input.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    // The child inherits the error mode: a crash ends it instead of waiting
    // for someone to close a dialog.
    const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // CreateProcessA may modify its command-line buffer, so it gets the writable line.data().
    // argv[0] as the application name means no search. TRUE passes inheritable handles to the
    // child, and CREATE_NO_WINDOW opens no console window.
    const BOOL started = ::CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    // Read at once, before SetErrorMode and CloseHandle can overwrite the last error.
    const DWORD startError = ::GetLastError();
    ::SetErrorMode(previousMode);
    ::CloseHandle(output);
    // The parent's copy of the output handle is already closed in both cases; the child keeps its
    // own inherited one.
    if (!started) return {ChildOutcome::Ending::NotStarted, startError};

    ChildOutcome outcome;
    // A limit of 0xFFFFFFFF equals INFINITE and waits with no limit. A terminated child gets exit
    // code 1 and is waited for until it is gone, but is reported as TimedOut.
    if (::WaitForSingleObject(process.hProcess, timeoutMilliseconds) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        outcome = {ChildOutcome::Ending::TimedOut, 0};
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        // Example: an exit code of 0xC0000005 is at least kFirstExceptionCode and reads as
        // Crashed; an exit code of 3 reads as Exited.
        outcome = {code >= kFirstExceptionCode ? ChildOutcome::Ending::Crashed : ChildOutcome::Ending::Exited, code};
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return outcome;
}

// When the system call fails, the C runtime's copy is not changed and false is returned.
bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    // The system's block, which children inherit, and the C runtime's copy,
    // which getenv in this process reads.
    return ::SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0 && _putenv_s(name.c_str(), value.c_str()) == 0;
}

std::string MainExecutablePath() {
    char path[MAX_PATH * 4];
    // Passing a null module gives the executable's path. A result that fills the whole buffer
    // means the path was cut short, so it is treated as unknown.
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length == 0 || length >= sizeof(path)) return {};
    return std::string(path, length);
}

// ---- the child's fault report

namespace {

// Stays INVALID_HANDLE_VALUE until ReportFaultsTo opens the report file; the filter writes here.
HANDLE faultFile = INVALID_HANDLE_VALUE;

// Codes not listed fall back to "an exception"; the line always shows the number as well.
const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case EXCEPTION_FLT_DENORMAL_OPERAND: return "EXCEPTION_FLT_DENORMAL_OPERAND";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case EXCEPTION_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
        case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
        case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
        case EXCEPTION_FLT_STACK_CHECK: return "EXCEPTION_FLT_STACK_CHECK";
        case EXCEPTION_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
        case EXCEPTION_INVALID_DISPOSITION: return "EXCEPTION_INVALID_DISPOSITION";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
        case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
        case EXCEPTION_SINGLE_STEP: return "EXCEPTION_SINGLE_STEP";
        case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
        case 0xC0000374u: return "STATUS_HEAP_CORRUPTION";
        case 0xC0000409u: return "STATUS_STACK_BUFFER_OVERRUN";
        case 0xE06D7363u: return "a C++ exception of the Microsoft runtime";
    }
    return "an exception";
}

// The module an address lies in, and the offset in it: what a debugger
// needs to find the function in that module's symbols.
void DescribeAddress(const void* address, char* out, size_t size) {
    // FROM_ADDRESS finds the module that contains the address, and UNCHANGED_REFCOUNT leaves no
    // reference to release. The HMODULE is the module's base address, so base 0x7ff600000000 and
    // address 0x7ff600012345 give "in tool.exe+0x12345".
    HMODULE module = nullptr;
    char path[MAX_PATH] = "";
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(address), &module) &&
        ::GetModuleFileNameA(module, path, sizeof(path)) != 0) {
        const char* name = path;
        for (const char* at = path; *at != '\0'; ++at) {
            // The last '\' or '/' marks the start of the base name; Wine's paths may use either.
            if (*at == '\\' || *at == '/') name = at + 1;
        }
        std::snprintf(out, size, "in %s+0x%lx", name,
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) -
                                                 reinterpret_cast<uintptr_t>(module)));
    } else {
        // No module contains the address, so the absolute address is written instead.
        std::snprintf(out, size, "at 0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    }
}

// The system calls the filter only for an exception that no handler in the process caught.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    char where[MAX_PATH + 64];
    DescribeAddress(record->ExceptionAddress, where, sizeof(where));
    char access[64] = "";
    // For an access violation, ExceptionInformation[0] is the kind of access (0 reading, 8
    // executing, anything else written as "writing") and [1] is the address.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const ULONG_PTR kind = record->ExceptionInformation[0];
        std::snprintf(access, sizeof(access), ", %s address 0x%llx",
                      kind == 0 ? "reading" : kind == 8 ? "executing" : "writing",
                      static_cast<unsigned long long>(record->ExceptionInformation[1]));
    }
    // Sized for where plus the fixed text. Example line: "exception 0xC0000005
    // (EXCEPTION_ACCESS_VIOLATION), reading address 0x0, in plugin.dll+0x1a2b".
    char line[sizeof(where) + 192];
    const int length = std::snprintf(line, sizeof(line), "exception 0x%08lX (%s)%s, %s\r\n",
                                     static_cast<unsigned long>(record->ExceptionCode),
                                     ExceptionName(record->ExceptionCode), access, where);
    DWORD written = 0;
    // strlen is used instead of length because snprintf returns the length it would have written,
    // which can be more than what fits in the buffer.
    if (length > 0) ::WriteFile(faultFile, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    // The process ends with the exception code as its exit code, as it
    // would without this filter, but without the debugger or dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool ReportFaultsTo(const std::string& path) {
    // The handle is not inheritable and other processes may only read the file; CREATE_ALWAYS
    // leaves it empty.
    faultFile = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (faultFile == INVALID_HANDLE_VALUE) return false;
    // Without these the system would look for a debugger before the filter
    // is asked: Wine's prints its crash text into the child's output.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(OnUnhandledException);
    return true;
}

}  // namespace Korvo::Platform
