#include "sdk/host/ordered_events.h"

#include <exception>

#include "sdk/diagnostics/log.h"

namespace Korvo::Detail {

unsigned& OrderedEventsInProgress() noexcept {
    // Defined here, not in the header's template, so that every sender of
    // one library shares it: a write to one store from inside the event of
    // another must not wait either.
    thread_local unsigned inProgress = 0;
    return inProgress;
}

void ReportUnsentEvent(const std::string& key, const std::exception_ptr& failure) noexcept {
    const char* reason = "an exception of unknown type";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
    }
    LogMessage(Error, kLogGroupDebug, "The change event of '%s' was not sent: %s; the write stands.", key.c_str(),
               reason);
}

}  // namespace Korvo::Detail
