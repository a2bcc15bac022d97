// The records check: every description record the plug-in hands the host is
// well formed - types, functions (texts, kinds, route template, argument
// locations, name lists) and events - and the counts agree with the chains.
#include "host/check/check_support.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/contract/korvo_plugin.h"
#include "sdk/route_template/route_template.h"

namespace Korvo::Host::Check {

namespace {

using TypeNames = std::set<std::string>;
// Argument locations by argument name.
using Locations = std::map<std::string, uint32_t>;

// Checks a tag array: a positive count with no array is a problem, and otherwise each entry up to
// the count must be non-null; e.g. tagCount 2 with {"a", null} reports "tag 1 is null".
void CheckTexts(Problems& problems, const std::string& where, const char* const* tags, uint32_t tagCount) {
    if (tagCount > 0 && tags == nullptr) problems.Add(where + ": " + std::to_string(tagCount) + " tags, no array");
    for (uint32_t i = 0; tags != nullptr && i < tagCount; ++i) {
        if (tags[i] == nullptr) problems.Add(where + ": tag " + std::to_string(i) + " is null");
    }
}

bool KindInRange(uint32_t kind) { return KorvoTypeKindIsValid(kind); }

// A counted array must be there; nothing else can be read without it.
void CheckArrays(const HostApiDescriptor& descriptor, Problems& problems) {
    // Each array that has a count must exist, because the later checks index it by that count.
    if (descriptor.functionCount > 0 && descriptor.functions == nullptr) problems.Add("functions counted but no array");
    if (descriptor.typeCount > 0 && descriptor.types == nullptr) problems.Add("types counted but no array");
    if (descriptor.eventCount > 0 && descriptor.events == nullptr) problems.Add("events counted but no array");
}

// A description record of an array points at the next one, the last at
// nothing.
template <typename Record>
void CheckChained(Problems& problems, const std::string& where, const void* chained, const Record* records,
                  uint32_t index, uint32_t count) {
    // The expected link is the address of the array's next element, or null for the last; with
    // count 3, record 0 must point at &records[1] and record 2 at nothing.
    const void* next = index + 1 < count ? &records[index + 1] : nullptr;
    if (chained != next) problems.Add(where + ": not chained to the next record of its array");
}

// Each type: chained to the next, named once, its texts, and its fields or
// enumerators as counted. Gives the names, which arguments and fields use.
TypeNames CheckTypes(const HostApiDescriptor& descriptor, Problems& problems) {
    // Only names that are non-empty and seen for the first time enter the set, so a repeated name
    // is reported once per repeat and later lookups still find it.
    TypeNames typeNames;
    const uint32_t typeCount = descriptor.typeCount;
    for (uint32_t t = 0; t < typeCount; ++t) {
        const HostTypeDescription& type = descriptor.types[t];
        const std::string where = "type " + std::to_string(t) + " (" + Quoted(type.name) + ")";
        CheckChained(problems, where, type.next, descriptor.types, t, typeCount);
        if (type.name == nullptr || type.name[0] == '\0') {
            problems.Add(where + ": no name");
        } else if (!typeNames.insert(type.name).second) {
            problems.Add(where + ": a second type of that name");
        }
        if (type.nameSpace == nullptr || type.description == nullptr) problems.Add(where + ": a null text");
        CheckTexts(problems, where, type.tags, type.tagCount);
        uint32_t chained = 0;
        // The bound chained <= count stops a chain that is longer than counted, or circular, one
        // step past the count; the mismatch is then reported rather than looped over forever. E.g.
        // count 2 with a chain of 5 reports "counts 2, chains 3".
        for (const HostFieldDescription* field = type.fields; field != nullptr && chained <= type.count;
             field = field->next, ++chained) {
            if (field->name == nullptr || field->description == nullptr || field->typeName == nullptr) {
                problems.Add(where + ": field " + std::to_string(chained) + " has a null text");
            }
            if (!KindInRange(field->kind) || !KindInRange(field->elementKind)) {
                problems.Add(where + ": field " + Quoted(field->name) + " has a kind out of range");
            }
        }
        // Enumerators are walked only when there are no fields, and they share the same counter,
        // so a type with fields is compared to its count by fields alone.
        if (type.fields == nullptr) {
            for (const HostEnumeratorDescription* enumerator = type.enumerators;
                 enumerator != nullptr && chained <= type.count; enumerator = enumerator->next, ++chained) {
                if (enumerator->name == nullptr || enumerator->description == nullptr) {
                    problems.Add(where + ": enumerator " + std::to_string(chained) + " has a null text");
                }
            }
        }
        const uint32_t count = type.count;
        if (chained != count) {
            problems.Add(where + ": counts " + std::to_string(count) + " fields or enumerators, chains " +
                         std::to_string(chained));
        }
    }
    return typeNames;
}

// A structure or enumeration, or a collection of them, must name a described
// type; the builtin kinds need none.
void CheckTypeName(Problems& problems, const TypeNames& typeNames, const std::string& where, uint32_t kind,
                   uint32_t elementKind, const char* typeName) {
    // Only structures, enumerations and vectors or maps of them need a named type; every other
    // kind passes without looking at the name.
    const bool named = kind == KORVO_KIND_STRUCT || kind == KORVO_KIND_ENUM ||
                       ((kind == KORVO_KIND_VECTOR || kind == KORVO_KIND_MAP) &&
                        (elementKind == KORVO_KIND_STRUCT || elementKind == KORVO_KIND_ENUM));
    if (!named) return;
    if (typeName == nullptr || *typeName == '\0') {
        // What an SDK plug-in describes for a record or enum it never
        // registered: the records cannot say which, its log can.
        problems.Add(where + ": its record or enum type has no name, as for a type the plug-in never "
                             "registered (a plug-in of the SDK logs the C++ type at Start)");
    } else if (typeNames.count(typeName) == 0) {
        // A name that is present but missing from the described types; that set is built by
        // CheckTypes, so types must be checked first.
        problems.Add(where + ": its type " + Quoted(typeName) + " is not among the described types");
    }
}

// The function's own fields: chained to the next, named once, its texts,
// callback, method code and result.
void CheckFunctionFields(const HostApiDescriptor& descriptor, uint32_t f, const TypeNames& typeNames,
                         std::set<std::string>& functionNames, Problems& problems) {
    const HostFunctionRecord& record = descriptor.functions[f];
    const HostFunctionDescription& description = record.description;
    const std::string where = FunctionLabel(record, f);
    // Functions are chained through their descriptions, so the expected next is the following
    // HostFunctionRecord.
    CheckChained(problems, where, description.next, descriptor.functions, f, descriptor.functionCount);
    if (description.name == nullptr || description.name[0] == '\0') {
        problems.Add(where + ": no name");
    } else if (!functionNames.insert(description.name).second) {
        problems.Add(where + ": a second function of that name");
    }
    if (description.nameSpace == nullptr || description.description == nullptr || description.help == nullptr ||
        description.resultTypeName == nullptr || description.asyncResultTypeName == nullptr ||
        record.functionName == nullptr) {
        problems.Add(where + ": a null text");
    }
    CheckTexts(problems, where, description.tags, description.tagCount);
    if (record.callback == nullptr) problems.Add(where + ": no callback");
    const uint32_t method = record.method;
    // The method code and both result kinds are checked only for range, through the contract's
    // validity helpers.
    if (!KorvoMethodIsValid(method)) problems.Add(where + ": method code " + std::to_string(method));
    if (!KindInRange(description.resultKind) || !KindInRange(description.resultElementKind)) {
        problems.Add(where + ": a result kind out of range");
    }
    CheckTypeName(problems, typeNames, where + " result", description.resultKind, description.resultElementKind,
                  description.resultTypeName);
}

// The route template; gives its parameter names.
std::vector<std::string> CheckRoute(const HostFunctionRecord& record, const std::string& where, Problems& problems) {
    // The names read before any problem are still returned, so the path-argument check below works
    // on partial lists too.
    std::vector<std::string> parameters;
    if (record.pathTemplate == nullptr) {
        problems.Add(where + ": no route template");
    } else if (std::string problem = CheckRouteTemplate(record.pathTemplate, parameters); !problem.empty()) {
        problems.Add(where + ": route template " + Quoted(record.pathTemplate) + " " + problem);
    }
    return parameters;
}

// Each argument's texts, kinds, type and location, and the counts of both
// chains; gives the locations by argument name.
Locations CheckArguments(const HostFunctionRecord& record, const std::string& where, const TypeNames& typeNames,
                         Problems& problems) {
    const HostFunctionDescription& description = record.description;
    const uint32_t argumentCount = description.argumentCount;
    uint32_t chained = 0, located = 0;
    Locations locations;
    // Locations are walked in step with the arguments: the nth location entry belongs to the nth
    // argument.
    const HostLocationEntry* location = record.locations;
    for (const HostArgumentDescription* argument = description.arguments;
         argument != nullptr && chained <= argumentCount; argument = argument->next, ++chained) {
        const std::string label = where + " argument " + Quoted(argument->name);
        if (argument->name == nullptr || argument->name[0] == '\0' || argument->description == nullptr ||
            argument->typeName == nullptr) {
            problems.Add(label + ": no name or a null text");
        }
        if (!KindInRange(argument->kind) || !KindInRange(argument->elementKind)) {
            problems.Add(label + ": a kind out of range");
        }
        CheckTypeName(problems, typeNames, label, argument->kind, argument->elementKind, argument->typeName);
        if (location != nullptr) {
            const uint32_t code = location->location;
            if (!KorvoArgumentLocationIsValid(code)) {
                problems.Add(label + ": location code " + std::to_string(code));
            }
            // An unnamed argument's location is not kept, and when a name repeats, the later code
            // overwrites the earlier one.
            if (argument->name != nullptr) locations[argument->name] = code;
            location = location->next;
            ++located;
        }
    }
    if (chained != argumentCount) {
        problems.Add(where + ": counts " + std::to_string(argumentCount) + " arguments, chains " +
                     std::to_string(chained));
    }
    // located != chained catches a location chain shorter than the arguments; a non-null leftover
    // catches one that is longer.
    if (located != chained || location != nullptr) {
        problems.Add(where + ": " + std::to_string(chained) + " arguments but a different number of locations");
    }
    return locations;
}

// Every route parameter is an argument the path may give, and every path
// argument is a route parameter.
void CheckPathArguments(const std::string& where, const std::vector<std::string>& parameters,
                        const Locations& locations, Problems& problems) {
    for (const std::string& parameter : parameters) {
        const auto found = locations.find(parameter);
        // A route parameter may be filled by an argument located in the path or in any location; a
        // missing or otherwise located argument is reported.
        if (found == locations.end() || (found->second != KORVO_LOCATION_PATH && found->second != KORVO_LOCATION_ANY)) {
            problems.Add(where + ": the route's parameter '" + parameter + "' is no path argument");
        }
    }
    for (const auto& [name, code] : locations) {
        // Only arguments fixed to the path must appear in the route; those of any location may
        // also come from elsewhere.
        if (code == KORVO_LOCATION_PATH && std::find(parameters.begin(), parameters.end(), name) == parameters.end()) {
            problems.Add(where + ": the path argument '" + name + "' is not in its route");
        }
    }
}

void CheckNameLists(const HostFunctionRecord& record, const std::string& where, Problems& problems) {
    const uint32_t nameListCount = record.nameListCount;
    uint32_t lists = 0;
    // Each list's names are checked like tags, and the chain is bounded one past its count as with
    // the other chains.
    for (const HostNameListEntry* list = record.nameLists; list != nullptr && lists <= nameListCount;
         list = list->next, ++lists) {
        CheckTexts(problems, where + " name list", list->names, list->count);
    }
    if (lists != nameListCount) problems.Add(where + ": name lists counted and chained differ");
}

// Function names are gathered across all functions so a duplicate is caught, whichever function
// repeats it.
void CheckFunctions(const HostApiDescriptor& descriptor, const TypeNames& typeNames, Problems& problems) {
    std::set<std::string> functionNames;
    for (uint32_t f = 0; f < descriptor.functionCount; ++f) {
        const HostFunctionRecord& record = descriptor.functions[f];
        const std::string where = FunctionLabel(record, f);
        CheckFunctionFields(descriptor, f, typeNames, functionNames, problems);
        // The route's parameters and the argument locations are both needed by CheckPathArguments,
        // so both are computed first.
        const std::vector<std::string> parameters = CheckRoute(record, where, problems);
        const Locations locations = CheckArguments(record, where, typeNames, problems);
        CheckPathArguments(where, parameters, locations, problems);
        CheckNameLists(record, where, problems);
    }
}

void CheckEvents(const HostApiDescriptor& descriptor, Problems& problems) {
    const uint32_t eventCount = descriptor.eventCount;
    for (uint32_t e = 0; e < eventCount; ++e) {
        const HostEventDescription& event = descriptor.events[e];
        const std::string where = "event " + std::to_string(e) + " (" + Quoted(event.name) + ")";
        // Events are chained like the other arrays and need a non-empty name and non-null texts.
        CheckChained(problems, where, event.next, descriptor.events, e, eventCount);
        if (event.name == nullptr || event.name[0] == '\0' || event.nameSpace == nullptr ||
            event.payloadTypeName == nullptr || event.description == nullptr) {
            problems.Add(where + ": no name or a null text");
        }
        CheckTexts(problems, where, event.tags, event.tagCount);
    }
}

}  // namespace

CheckVerdict CheckRecords(const CheckSettings& settings) {
    CheckHost host;
    std::string why;
    // The plug-in must load as a compatible plug-in before its records can be read; on failure the
    // reason becomes the verdict.
    if (!LoadCompatible(host, settings, why)) return Fail(why);
    const HostApiDescriptor* descriptor = host.Descriptor();
    if (descriptor == nullptr) return Fail("no API descriptor");
    Problems problems;
    CheckArrays(*descriptor, problems);
    // A missing array would be indexed by every later check, so the check stops here with just
    // these problems.
    if (problems.Any()) return Fail(problems.Text());

    // Types first: arguments and fields name them.
    const TypeNames typeNames = CheckTypes(*descriptor, problems);
    CheckFunctions(*descriptor, typeNames, problems);
    CheckEvents(*descriptor, problems);
    // The records are the plug-in's until it stops.
    const std::string counted = std::to_string(descriptor->functionCount) + " functions, " +
                                std::to_string(descriptor->typeCount) + " types, " +
                                std::to_string(descriptor->eventCount) + " events";
    // The counts and the problem texts are copied strings, so both stay valid after the plug-in
    // stops.
    host.Stop();
    if (problems.Any()) return Fail(problems.Text());
    return Pass(counted);
}

std::string CheckRouteTemplate(const char* routeTemplate, std::vector<std::string>& names) {
    // A null template is read as empty and so fails the leading '/' test.
    const std::string_view text = routeTemplate != nullptr ? routeTemplate : "";
    if (text.empty() || text[0] != '/') return "does not start with '/'";
    const RouteTemplateParse parse = ParseRouteTemplate(text);
    // The names read before a problem come first: a name given twice is
    // reported when the template repeats it before it breaks the grammar.
    for (const RouteTemplateParameter& parameter : parse.parsed.parameters) {
        // Names are appended to the caller's vector and each is compared with those already there;
        // e.g. "/a/{x}/{x}" returns "names the parameter 'x' twice".
        if (std::find(names.begin(), names.end(), parameter.name) != names.end()) {
            return "names the parameter '" + parameter.name + "' twice";
        }
        names.push_back(parameter.name);
    }
    const std::string offset = std::to_string(parse.error.offset);
    switch (parse.error.problem) {
        case RouteTemplateProblem::None: break;
        case RouteTemplateProblem::OpenInsideParameter: return "opens a parameter inside another at offset " + offset;
        case RouteTemplateProblem::CloseOutsideParameter: return "closes no parameter at offset " + offset;
        case RouteTemplateProblem::NoName: return "has a parameter without a name at offset " + offset;
        case RouteTemplateProblem::NotClosed: return "does not close the parameter opened at offset " + offset;
    }
    // An empty result means the template passed; callers test for emptiness.
    return {};
}

}  // namespace Korvo::Host::Check
