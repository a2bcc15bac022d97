// sdk/host/ordered_events.h - change events that leave in the order their
// writes were stored, one key at a time.
//
// \file
// A plug-in that keeps a store and broadcasts every write owes its
// subscribers one promise: the last event of a key carries what a read of
// that key returns. Sending after the write has released the store's lock
// breaks it (two writers of one key store in one order and send in the
// other); sending while holding it deadlocks a host whose SendEvent calls
// back into the plug-in. OrderedEventSender keeps the promise for a store of
// the author's own; OrderedStore is a keyed store built on it.
//
//   OrderedStore<Note> notes_{[this](const std::string& id, const OrderedStore<Note>::Shared& note) {
//       if (note) SendResourceEvent(PluginResourceEventType::Update, "/notes/v1/notes/" + id, *note);
//       else SendResourceEvent(PluginResourceEventType::Delete, "/notes/v1/notes/" + id, Note{});
//   }};
//   ...
//   notes_.Put(id, std::move(note));   // stored, and its event sent, in order
//
// How: a write takes its key's sending turn, stores, and sends its own event
// from its own thread before it returns; a second writer of that key waits
// for the turn, writers of other keys do not. A write made while its thread
// is already sending an ordered event of this plug-in (a host whose
// SendEvent calls back) never waits, as the turn it would wait for may be
// the one its own thread holds: it stores at once and leaves its event to
// the key's current sender, which sends it right after the event in
// progress.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Korvo {

namespace Detail {

// How many ordered events the calling thread is sending right now, across
// every sender of this plug-in: more than one when the host's SendEvent
// calls back into a write. One counter per plug-in library.
unsigned& OrderedEventsInProgress() noexcept;

// Logs, as an error, that the event of key could not be sent; the write it
// describes stands.
void ReportUnsentEvent(const std::string& key, const std::exception_ptr& failure) noexcept;

template <class T>
struct OptionalEvent {
    using Type = T;
    static constexpr bool kMayBeEmpty = false;
};
template <class T>
struct OptionalEvent<std::optional<T>> {
    using Type = T;
    static constexpr bool kMayBeEmpty = true;
};

}  // namespace Detail

// Sends Event values through a function given once, in the order in which
// Write stored them, per key. Event is moved without throwing (a
// shared_ptr to the stored record is the usual choice).
//
// Threads: Write may be called from any number of threads at once. The send
// function is called with none of this sender's locks held, on the thread of
// the write or on the thread that holds the key's turn, one call at a time
// per key. The sender must outlive every Write.
template <class Event>
class OrderedEventSender {
    static_assert(std::is_nothrow_move_constructible_v<Event>,
                  "OrderedEventSender<Event>: Event must be nothrow move constructible, so that queueing a stored "
                  "write's event cannot fail after the write");

public:
    using SendFunction = std::function<void(const std::string& key, const Event& event)>;

    explicit OrderedEventSender(SendFunction send) : send_(std::move(send)) {}
    OrderedEventSender(const OrderedEventSender&) = delete;
    OrderedEventSender& operator=(const OrderedEventSender&) = delete;

    // Calls store(), which writes to the author's store and returns the
    // Event describing that write (or a std::optional<Event>, empty when it
    // changed nothing and there is nothing to send), then sends the event
    // in its key's order before returning. store runs under this sender's
    // lock, so it must be short and must not call back into the sender; it
    // takes the store's own lock itself. When store throws, the exception
    // leaves Write and nothing is sent: store must then have changed
    // nothing. The send function's exceptions are logged, never thrown: the
    // write stands whatever becomes of its event.
    template <class Store>
    void Write(const std::string& key, Store&& store);

private:
    struct Turn {
        std::thread::id sender;
        std::vector<Event> queued;  // events left to the sender, in store order
    };
    class TurnHolder;

    void Send(const std::string& key, const Event& event) noexcept;

    SendFunction send_;
    std::mutex mutex_;
    std::unordered_map<std::string, Turn> turns_;  // a key's entry lives while it has a sender
    std::condition_variable turnEnded_;
};

// A keyed store of immutable values whose every change is sent, in store
// order per key, through the function given once: the key and the value
// stored, or a null value for a removal. Reads run in parallel and never
// wait for an event to be sent; a value read stays valid as long as it is
// held, whatever is written after. Writes have the threading of
// OrderedEventSender::Write.
template <class Value>
class OrderedStore {
public:
    using Shared = std::shared_ptr<const Value>;
    using Snapshot = std::map<std::string, Shared>;
    using SendFunction = std::function<void(const std::string& key, const Shared& value)>;

    explicit OrderedStore(SendFunction send) : events_(std::move(send)) {}

    // The value of key, or null.
    Shared Find(const std::string& key) const {
        std::shared_lock<std::shared_mutex> guard(lock_);
        auto found = values_.find(key);
        return found == values_.end() ? nullptr : found->second;
    }
    // Every key and its value, sorted by key.
    Snapshot All() const {
        Snapshot all;
        std::shared_lock<std::shared_mutex> guard(lock_);
        for (const auto& [key, value] : values_) all.emplace(key, value);
        return all;
    }
    size_t Size() const {
        std::shared_lock<std::shared_mutex> guard(lock_);
        return values_.size();
    }

    // Stores value under key, replacing any, and sends it.
    void Put(const std::string& key, Value value) {
        const Shared stored = std::make_shared<const Value>(std::move(value));
        Shared replaced;  // released after the locks, with whatever it holds
        events_.Write(key, [&] {
            std::unique_lock<std::shared_mutex> guard(lock_);
            Shared& slot = values_[key];
            replaced = std::exchange(slot, stored);
            return stored;
        });
    }
    // Removes key's value and sends the removal; false, sending nothing,
    // when there was none.
    bool Remove(const std::string& key) {
        Shared removed;
        events_.Write(key, [&]() -> std::optional<Shared> {
            std::unique_lock<std::shared_mutex> guard(lock_);
            auto found = values_.find(key);
            if (found == values_.end()) return std::nullopt;
            removed = std::move(found->second);
            values_.erase(found);
            return Shared();
        });
        return removed != nullptr;
    }

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, Shared> values_;
    OrderedEventSender<Shared> events_;
};

// ---- implementation

// Ends a key's turn however its sender leaves, so that a writer waiting for
// it is never stranded.
template <class Event>
class OrderedEventSender<Event>::TurnHolder {
public:
    TurnHolder(OrderedEventSender& owner, const std::string& key) noexcept : owner_(owner), key_(key) {}
    TurnHolder(const TurnHolder&) = delete;
    TurnHolder& operator=(const TurnHolder&) = delete;
    ~TurnHolder() {
        if (!ended_) {
            std::lock_guard<std::mutex> guard(owner_.mutex_);
            owner_.turns_.erase(key_);
        }
        owner_.turnEnded_.notify_all();
    }

    // Takes the events queued for the key meanwhile; with none left the
    // turn ends in the same step, so nothing can be queued behind it.
    std::vector<Event> TakeQueuedOrEnd() {
        std::lock_guard<std::mutex> guard(owner_.mutex_);
        auto turn = owner_.turns_.find(key_);
        std::vector<Event> queued;
        queued.swap(turn->second.queued);
        if (queued.empty()) {
            owner_.turns_.erase(turn);
            ended_ = true;
        }
        return queued;
    }

private:
    OrderedEventSender& owner_;
    const std::string& key_;
    bool ended_ = false;
};

template <class Event>
template <class Store>
void OrderedEventSender<Event>::Write(const std::string& key, Store&& store) {
    using Returned = std::decay_t<decltype(store())>;
    using Traits = Detail::OptionalEvent<Returned>;
    static_assert(std::is_same_v<typename Traits::Type, Event>,
                  "OrderedEventSender<Event>::Write: store() must return Event or std::optional<Event>");

    std::optional<Event> first;
    {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            auto turn = turns_.find(key);
            if (turn == turns_.end()) break;
            if (turn->second.sender == std::this_thread::get_id() || Detail::OrderedEventsInProgress() != 0) {
                // Left to the key's sender. Room is made before the store,
                // so that a failure changes nothing and a stored write is
                // always queued.
                std::vector<Event>& queued = turn->second.queued;
                queued.reserve(queued.size() + 1);
                Returned event = store();
                if constexpr (Traits::kMayBeEmpty) {
                    if (event) queued.push_back(std::move(*event));
                } else {
                    queued.push_back(std::move(event));
                }
                return;
            }
            turnEnded_.wait(guard);
        }
        auto turn = turns_.try_emplace(key).first;
        turn->second.sender = std::this_thread::get_id();
        try {
            first = store();
        } catch (...) {
            turns_.erase(turn);
            guard.unlock();
            turnEnded_.notify_all();
            throw;
        }
        if (!first) {
            turns_.erase(turn);
            guard.unlock();
            turnEnded_.notify_all();
            return;
        }
    }
    TurnHolder holder(*this, key);
    Send(key, *first);
    for (;;) {
        const std::vector<Event> queued = holder.TakeQueuedOrEnd();
        if (queued.empty()) break;
        for (const Event& next : queued) Send(key, next);
    }
}

template <class Event>
void OrderedEventSender<Event>::Send(const std::string& key, const Event& event) noexcept {
    unsigned& inProgress = Detail::OrderedEventsInProgress();
    ++inProgress;
    try {
        send_(key, event);
    } catch (...) {
        Detail::ReportUnsentEvent(key, std::current_exception());
    }
    --inProgress;
}

}  // namespace Korvo
