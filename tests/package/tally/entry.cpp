// entry.cpp - the library's one export.
#include "sdk/contract/korvo_plugin.h"
#include "sdk/plugin_base/plugin_entry.h"
#include "tally.h"

// Returns LoadPlugin's result for TallyPlugin, made from the host's context and the short name
// "tally".
KORVO_EXPORT void* KORVO_CDECL load_tally(Korvo::PluginLoadContext* context) {
    return Korvo::LoadPlugin<Tally::TallyPlugin>(context, Tally::kShortName);
}
