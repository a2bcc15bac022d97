/*
 * Implements the listener tables, counted host subscriptions, incoming event delivery, resource
 * broadcasts and service-proxy forwarding of a plug-in object. A subscription maps its uri to a
 * host event name and counts it. The first subscription of a name enters a handler and subscribes
 * at the host with OnHostEvent, passing this object as user data. The host then calls that static
 * callback, which finds the handler by name, decodes the payload through registry_ and runs it.
 * For resource events, running it hands the record to DispatchResource. Outgoing resources are
 * written into a slab-backed payload and sent under their own event name and, when that differs,
 * under the generic one.
 */
#include "sdk/host/plugin_core.h"

#include "sdk/binding/host_value_conversion.h"
#include "sdk/diagnostics/format.h"
#include "sdk/diagnostics/log.h"
#include "sdk/allocation/allocation.h"
#include "sdk/host/event_names.h"

namespace Korvo {

namespace {

// Reads an event payload into T through its registered type; false drops
// the event.
template <typename T>
bool DecodeEventPayload(const HostEventRecord& event, const BindingRegistry* registry, T& out) {
    // The error that ToProperty fills is not passed on, so its host value and message are released
    // here before the event is dropped.
    HostValueResult error{};
    BindingProperty property;
    if (!ToProperty(error, property, event.payload, kResultRootName, registry)) {
        FreeHostValue(&error.value);
        Memory::Free(error.message);
        return false;
    }
    BindingResult converted;
    // A payload that reads as a property but does not convert to T still drops the event, through
    // the failed result returned below.
    ToNative(converted, out, property, kResultRootName, registry);
    return converted.Succeeded();
}

}  // namespace

// ------------------------------------------------------------ EventSubscriber

void EventSubscriber::SubscribeEvent(const std::string&) {}
void EventSubscriber::UnsubscribeEvent(const std::string&) {}
EventSubscriber::~EventSubscriber() = default;

void EventSubscriber::AddResourceListener(std::string uri, ResourceListener listener) {
    std::unique_lock<std::shared_mutex> guard(listenersLock_);
    // operator[] makes a second listener for the same uri replace the first rather than run beside
    // it.
    exactListeners_[std::move(uri)] = std::move(listener);
}

void EventSubscriber::AddResourcePatternListener(std::string pattern, ResourceListener listener) {
    std::unique_lock<std::shared_mutex> guard(listenersLock_);
    // Appended without a duplicate check: a pattern added twice runs twice per matching event.
    patternListeners_.emplace_back(std::move(pattern), std::move(listener));
}

void EventSubscriber::DispatchResource(const Resource& resource) const {
    std::string uri = resource.uri;
    // Exact keys are stored as given, so lookups use the slash form: "notes/7" is looked up as
    // "/notes/7", and an empty uri as "/".
    if (uri.empty() || uri.front() != '/') uri.insert(uri.begin(), '/');

    // Copies, so that listeners run without the lock and may add listeners.
    ResourceListener exact;
    std::vector<ResourceListener> matching;
    {
        std::shared_lock<std::shared_mutex> guard(listenersLock_);
        // The exact listener is copied, not referenced, so a concurrent AddResourceListener
        // replacing it cannot destroy it while it runs.
        if (auto found = exactListeners_.find(uri); found != exactListeners_.end()) exact = found->second;
        for (const auto& [pattern, listener] : patternListeners_) {
            if (UriPatternMatches(pattern, uri)) matching.push_back(listener);
        }
    }
    // An exact listener always runs before any pattern listener of the same event.
    if (exact) exact(resource);
    for (const ResourceListener& listener : matching) {
        if (listener) listener(resource);
    }
}

void EventSubscriber::ClearResourceListeners() {
    std::unique_lock<std::shared_mutex> guard(listenersLock_);
    exactListeners_.clear();
    patternListeners_.clear();
}

// ----------------------------------------------------------------- PluginCore

PluginCore::PluginCore() = default;
PluginCore::~PluginCore() = default;

void PluginCore::SubscribeEvent(const std::string& uri) {
    std::string name = EventNameForUri(uri);
    std::lock_guard<std::mutex> guard(subscriptionLock_);
    // operator[] starts an unseen name at zero, so the first subscription makes it 1 and reaches
    // the host. Two uris of one name give counts 1 and then 2, and the second returns here.
    int32_t& count = subscriptionCounts_[name];
    if (++count != 1) return;
    auto handler = std::make_shared<EventHandler>();
    // The lambda captures this, so a subscription outliving the object would call into a destroyed
    // PluginCore.
    handler->resource = [this](const Resource& resource) { DispatchResource(resource); };
    // Called with subscriptionLock_ still held, which keeps host Subscribe calls in count order.
    EnterEventHandler(name, std::move(handler), &OnHostEvent, kResourceEventFlag);
}

void PluginCore::UnsubscribeEvent(const std::string& uri) {
    std::string name = EventNameForUri(uri);
    std::lock_guard<std::mutex> guard(subscriptionLock_);
    auto found = subscriptionCounts_.find(name);
    // Refused: a count below zero would make the next subscription of the
    // name skip the host.
    if (found == subscriptionCounts_.end() || found->second <= 0) return;
    if (--found->second != 0) return;
    // The host is told before the handler is erased. A delivery that looks the name up after the
    // erase finds no handler and drops the event.
    HostUnsubscribe(name.c_str(), pluginHandle_);
    std::unique_lock<std::shared_mutex> handlers(handlersLock_);
    eventHandlers_.erase(name);
}

int32_t PluginCore::SubscriptionCount(std::string_view eventName) const {
    std::lock_guard<std::mutex> guard(subscriptionLock_);
    auto found = subscriptionCounts_.find(std::string(eventName));
    return found == subscriptionCounts_.end() ? 0 : found->second;
}

void PluginCore::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(subscriptionLock_);
        std::vector<std::string> names;
        {
            // Names are copied out so that HostUnsubscribe runs with handlersLock_ released, and
            // deliveries reading the table are not blocked by host calls.
            std::shared_lock<std::shared_mutex> handlers(handlersLock_);
            names.reserve(eventHandlers_.size());
            for (const auto& entry : eventHandlers_) names.push_back(entry.first);
        }
        for (const std::string& name : names) HostUnsubscribe(name.c_str(), pluginHandle_);
        std::unique_lock<std::shared_mutex> handlers(handlersLock_);
        eventHandlers_.clear();
    }
    // Cleared after the host subscriptions are withdrawn, so no service-proxy reply event is
    // subscribed any more when its tables empty.
    serviceProxy_.Clear();
    ClearResourceListeners();
}

// --------------------------------------------------------------------- events

void PluginCore::AddEventHandler(std::string_view eventName, ResourceHandler handler, uint32_t flag) {
    auto holder = std::make_shared<EventHandler>();
    holder->resource = std::move(handler);
    std::lock_guard<std::mutex> guard(subscriptionLock_);
    EnterEventHandler(eventName, std::move(holder), &OnHostEvent, flag);
}

void PluginCore::AddEventHandler(std::string_view eventName, ServiceProxyHandler handler, uint32_t flag) {
    auto holder = std::make_shared<EventHandler>();
    holder->serviceProxy = std::move(handler);
    std::lock_guard<std::mutex> guard(subscriptionLock_);
    EnterEventHandler(eventName, std::move(holder), &OnServiceProxyEvent, flag);
}

void PluginCore::EnterEventHandler(std::string_view eventName, std::shared_ptr<const EventHandler> handler,
                                   HostEventCallback callback, uint32_t flag) {
    std::string name(eventName);
    {
        std::unique_lock<std::shared_mutex> handlers(handlersLock_);
        // The handler is in the table before the host subscribes, so an event the host delivers at
        // once already finds it.
        eventHandlers_[name] = std::move(handler);
    }
    HostSubscribe(name.c_str(), pluginHandle_, callback, this, flag);
}

std::shared_ptr<const PluginCore::EventHandler> PluginCore::FindEventHandler(std::string_view eventName) const {
    std::shared_lock<std::shared_mutex> guard(handlersLock_);
    auto found = eventHandlers_.find(std::string(eventName));
    // Returns a shared copy that keeps the handler alive after the lock is released.
    return found == eventHandlers_.end() ? nullptr : found->second;
}

BindingResult PluginCore::SendResource(const Resource& resource) {
    // The slab outlives the send in SendResourcePayload and frees every payload block on return.
    HostValueSlab slab;
    HostValueWriter writer(registry_, &slab);
    HostValue payload{};
    const bool complete = WriteHostValue(writer, payload, resource);
    return SendResourcePayload(resource.uri, writer, payload, complete);
}

const BindingTypeDescriptor* PluginCore::DirectResourceDescriptor(HostValueWriter& writer) const {
    if (registry_ == nullptr) return nullptr;
    const BindingTypeDescriptor* descriptor = registry_->FindType(StaticType::HashCode<Resource>());
    // Null when no registry is set, Resource is not registered, or the writer would not write it
    // member by member. SendResourceEvent then falls back to properties.
    return descriptor != nullptr && writer.WritesDirectly(*descriptor) ? descriptor : nullptr;
}

BindingResult PluginCore::SendResourcePayload(std::string_view uri, const HostValueWriter& writer,
                                              const HostValue& payload, bool complete) {
    // An incomplete write is reported by its cause. A conversion failure returns the writer's
    // message; running out of memory returns a message naming the event.
    if (!complete && !writer.OutOfMemory()) return BindingResult::Failure(writer.Message());
    const std::string name = EventNameForUri(uri);
    if (!complete) return BindingResult::Failure(FormatToString("Out of memory while sending '%1'.", name));
    HostEventRecord event{};
    event.payload = payload;
    // name is a local string, so event.name is valid only during the HostSendEvent calls below.
    event.name = name.c_str();
    event.typeWord = 0;
    HostSendEvent(&event);
    // Sending again under the generic name is skipped when the uri already maps to it, so the host
    // never gets the same event twice under one name.
    if (name != kGenericResourceEvent) {
        event.name = kGenericResourceEvent.data();
        HostSendEvent(&event);
    }
    return BindingResult();
}

// Both entries decode the payload into their handler's record and call it;
// only the record differs.
template <typename Record, typename Handler>
void PluginCore::DeliverHostEvent(const HostEventRecord* event, Handler EventHandler::*handlerOf) {
    // Everything runs inside the try because this is a callback the host invokes, and no exception
    // may leave it.
    try {
        if (event == nullptr || event->userData == nullptr || event->name == nullptr) return;
        auto* plugin = static_cast<PluginCore*>(event->userData);
        std::shared_ptr<const EventHandler> handler = plugin->FindEventHandler(event->name);
        // A handler of the other kind, a service-proxy handler reached through OnHostEvent, has an
        // empty member here and drops the event.
        if (handler == nullptr || !((*handler).*handlerOf)) return;
        Record record;
        if (!DecodeEventPayload(*event, plugin->registry_, record)) return;
        ((*handler).*handlerOf)(record);
    } catch (...) {
        // Failures of incoming events are dropped.
    }
}

void KORVO_CDECL PluginCore::OnHostEvent(const HostEventRecord* event) {
    DeliverHostEvent<Resource>(event, &EventHandler::resource);
}

void KORVO_CDECL PluginCore::OnServiceProxyEvent(const HostEventRecord* event) {
    DeliverHostEvent<ServiceProxyResponse>(event, &EventHandler::serviceProxy);
}

// -------------------------------------------------------------- service proxy

void PluginCore::SubscribeServiceProxyEvents() {
    // The three names share kServiceProxyEventFlag and differ only in how a reply is keyed.
    AddEventHandler(kServiceProxyUuidEvent,
                    ServiceProxyHandler([this](const ServiceProxyResponse& reply) { OnServiceProxyUuidReply(reply); }),
                    kServiceProxyEventFlag);
    AddEventHandler(
        kServiceProxyMethodEvent,
        ServiceProxyHandler([this](const ServiceProxyResponse& reply) { OnServiceProxyMethodReply(reply); }),
        kServiceProxyEventFlag);
    AddEventHandler(
        kServiceProxyAsyncEvent,
        ServiceProxyHandler([this](const ServiceProxyResponse& reply) { OnServiceProxyAsyncReply(reply); }),
        kServiceProxyEventFlag);
}

std::string PluginCore::ServiceProxyMethodKey(std::string_view serviceName, std::string_view methodName) {
    // For example, service "Audio" and method "Play" give the key "Audio.Play".
    return FormatToString("%1.%2", serviceName, methodName);
}

void PluginCore::ParkServiceProxyReply(std::string key, const ServiceProxyResponse& reply) {
    // Park returns a key only when a pending completion was fulfilled by this reply, and only then
    // is a line logged.
    LogFulfilled(serviceProxy_.Park(std::move(key), reply));
}

void PluginCore::LogFulfilled(const std::optional<std::string>& key) {
    if (key) LogMessage(Always, kLogGroupDebug, "Fulfilled service proxy request: %s", key->c_str());
}

// Uuid replies are parked under the reply's uuid, method replies under "<service>.<method>".
void PluginCore::OnServiceProxyUuidReply(const ServiceProxyResponse& reply) { ParkServiceProxyReply(reply.uuid, reply); }

void PluginCore::OnServiceProxyMethodReply(const ServiceProxyResponse& reply) {
    ParkServiceProxyReply(ServiceProxyMethodKey(reply.serviceName, reply.methodName), reply);
}

void PluginCore::OnServiceProxyAsyncReply(const ServiceProxyResponse& reply) {
    const std::string key = ServiceProxyMethodKey(reply.serviceName, reply.methodName);
    // An async reply with no handler entered is logged and otherwise discarded.
    if (!serviceProxy_.DeliverAsync(key, reply)) {
        LogMessage(Error, kLogGroupDebug, "Could not find registered handler for async service proxy event %s",
                   key.c_str());
    }
}

void PluginCore::AddPendingServiceProxyRequest(std::string key, ServiceProxyHandler completion) {
    // AddPending returns the key when a reply parked earlier completes the request at once, which
    // is then logged like a parked fulfilment.
    LogFulfilled(serviceProxy_.AddPending(std::move(key), std::move(completion)));
}

void PluginCore::AddServiceProxyAsyncHandler(std::string key, ServiceProxyHandler handler) {
    serviceProxy_.AddAsyncHandler(std::move(key), std::move(handler));
}

std::optional<ServiceProxyResponse> PluginCore::ParkedServiceProxyReply(std::string_view key) const {
    return serviceProxy_.Parked(key);
}

size_t PluginCore::ParkedServiceProxyReplyCount() const { return serviceProxy_.ParkedCount(); }

// ------------------------------------------------------------------- registry

void PluginCore::RegisterPluginManagerTypes(BindingRegistry& registry) {
    RegisterPluginManagerTypeSet(registry);
    // registry_ is set only after the type set is registered into it, so conversions here never
    // see a registry lacking those types.
    registry_ = &registry;
}

}  // namespace Korvo
