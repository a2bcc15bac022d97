// No sanitizer builds a plug-in DLL: nothing is ever missing.
#include "sdk/platform/sanitizer_runtime.h"

namespace Korvo::Platform {

std::string SanitizerRuntimeNeededBy(const std::string&) { return {}; }
std::string MissingSanitizerRuntime(const std::string&) { return {}; }
void PreloadSanitizerRuntime(const std::string&) {}
std::string RestartWithSanitizerRuntime(char**, const std::string&) {
    return "sanitizer runtimes are not loaded on this system";
}
bool OnSanitizerReport(void (*)()) { return false; }

}  // namespace Korvo::Platform
