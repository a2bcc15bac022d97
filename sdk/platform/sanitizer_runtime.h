// sdk/platform/sanitizer_runtime.h - loading a plug-in built with a
// sanitizer (korvo_add_plugin(... SANITIZE)) into a tool that was not.
//
// AddressSanitizer's runtime must be in the process before anything else
// allocates: a library that needs it cannot simply be loaded later. A tool
// asks which runtime a library needs and, when its own process lacks it,
// starts itself again with the runtime loaded first (or starts its child
// processes so). Kept apart from platform.h, like child processes: only
// tools link it in.
#pragma once

#include <string>

namespace Korvo::Platform {

// The sanitizer runtime that the shared library at libraryPath needs loaded
// first, as the library names it ("libasan.so.8"); empty when it needs none,
// when the system has no such thing, or when the file cannot be read as a
// library of this process's kind (loading it then says what is wrong).
std::string SanitizerRuntimeNeededBy(const std::string& libraryPath);

// The same when this process has not loaded that runtime; empty otherwise.
std::string MissingSanitizerRuntime(const std::string& libraryPath);

// Makes runtime load first in programs this process starts from now on, and
// sets what the sanitizers report and how they end a process, where the
// user's environment has not already said: a report on standard error with
// its stack, the process ended at the first fault with exit status 1, no
// leak report when it exits (the tools' own memory would be counted).
void PreloadSanitizerRuntime(const std::string& runtime);

// Starts the running program again in this process, with the same
// arguments, after PreloadSanitizerRuntime(runtime). Returns only when it
// could not, with what went wrong; a second attempt in the restarted
// program (the runtime still missing) also fails rather than loop.
std::string RestartWithSanitizerRuntime(char** argv, const std::string& runtime);

// Has notice called after a sanitizer's report, before it ends the process
// (notice may only write with the system's write call). False when no
// sanitizer runtime is loaded.
bool OnSanitizerReport(void (*notice)());

}  // namespace Korvo::Platform
