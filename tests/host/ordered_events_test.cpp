// A key's events leave in the order its writes were stored, also when the
// send function holds a writer or writes again from inside itself, and a
// write whose store or event fails leaves the sender usable.
#include "sdk/host/ordered_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/recording_log_target.h"

namespace Korvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A store of strings written through an OrderedEventSender: what was stored
// and what was sent, each as "key=value" in the order it happened, and a hook
// that runs inside every send before it is recorded.
class RecordingStore {
public:
    void Write(const std::string& key, const std::string& value) {
        events_.Write(key, [&] {
            std::lock_guard<std::mutex> guard(mutex_);
            values_[key] = value;
            stored_.push_back(key + "=" + value);
            return value;
        });
    }
    std::string Read(const std::string& key) {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_[key];
    }
    std::vector<std::string> Stored() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stored_;
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    std::vector<std::string> SentOf(const std::string& key) {
        std::vector<std::string> values;
        for (const std::string& event : Sent()) {
            if (event.compare(0, key.size() + 1, key + "=") == 0) values.push_back(event.substr(key.size() + 1));
        }
        return values;
    }
    // Set while nothing is being sent.
    void SetHook(std::function<void(const std::string& key, const std::string& value)> hook) { hook_ = std::move(hook); }

    OrderedEventSender<std::string>& Events() { return events_; }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> stored_;
    std::vector<std::string> sent_;
    std::function<void(const std::string&, const std::string&)> hook_;
    OrderedEventSender<std::string> events_{[this](const std::string& key, const std::string& value) {
        if (hook_) hook_(key, value);
        std::lock_guard<std::mutex> guard(mutex_);
        sent_.push_back(key + "=" + value);
    }};
};

// Holds a sender inside its send until the test releases it.
class Gate {
public:
    // Called by the held thread: says it is held, then waits for Release.
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return holding_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
};

// A send function that writes the same key again runs on the writer's own
// thread: the second event leaves after the first, the read inside sees the
// first write, and nothing waits.
TEST(OrderedEventSenderTest, AWriteFromInsideTheSendOfItsKeyIsSentAfterIt) {
    RecordingStore store;
    std::string readInside;
    store.SetHook([&](const std::string& key, const std::string& value) {
        if (key != "voice" || value != "first") return;
        readInside = store.Read("voice");
        store.Write("voice", "again");
        store.Write("other", "y");
        EXPECT_EQ(store.Read("voice"), "again");
    });

    store.Write("voice", "first");

    EXPECT_EQ(readInside, "first");
    // "other" had no sender: it left at once, inside the event of "voice".
    EXPECT_THAT(store.Sent(), ElementsAre("other=y", "voice=first", "voice=again"));
    EXPECT_EQ(store.Read("voice"), "again");
}

// The first writer of "voice" is held inside its send until a second write
// of "voice" has been made and has returned; that write comes from another
// thread which is itself inside the send of "other", so it cannot wait for
// the held one. Its event still leaves after the held one's.
TEST(OrderedEventSenderTest, AWriteFromAnotherThreadsSendIsLeftToTheHeldSender) {
    RecordingStore store;
    Gate gate;
    store.SetHook([&](const std::string& key, const std::string& value) {
        if (key == "voice" && value == "first") {
            gate.Hold();
        } else if (key == "other") {
            store.Write("voice", "second");
            gate.Release();
        }
    });

    std::thread first([&] { store.Write("voice", "first"); });
    gate.WaitUntilHeld();
    std::thread second([&] { store.Write("other", "x"); });
    first.join();
    second.join();

    EXPECT_THAT(store.SentOf("voice"), ElementsAre("first", "second"));
    EXPECT_EQ(store.Read("voice"), "second");
}

// While one key's sender is held inside its send, a write of another key
// from another thread stores, sends and returns.
TEST(OrderedEventSenderTest, WritersOfOtherKeysDoNotWaitForAHeldSender) {
    RecordingStore store;
    Gate gate;
    store.SetHook([&](const std::string& key, const std::string&) {
        if (key == "held") gate.Hold();
    });

    std::thread held([&] { store.Write("held", "1"); });
    gate.WaitUntilHeld();
    std::thread other([&] { store.Write("free", "2"); });
    other.join();  // would hang here if it waited for "held"
    EXPECT_THAT(store.Sent(), ElementsAre("free=2"));
    gate.Release();
    held.join();
    EXPECT_THAT(store.Sent(), ElementsAre("free=2", "held=1"));
}

// A store that throws changes nothing and sends nothing; one that reports no
// change sends nothing; either way the key's turn ends and the next write of
// that key, also from inside a send, goes through.
TEST(OrderedEventSenderTest, AStoreThatFailsOrChangesNothingSendsNothingAndFreesTheKey) {
    std::vector<std::string> sent;
    OrderedEventSender<std::string> events([&](const std::string& key, const std::string& value) {
        sent.push_back(key + "=" + value);
    });

    EXPECT_THROW(events.Write("k", []() -> std::string { throw std::runtime_error("full"); }), std::runtime_error);
    events.Write("k", []() -> std::optional<std::string> { return std::nullopt; });
    events.Write("k", [] { return std::string("stored"); });
    EXPECT_THAT(sent, ElementsAre("k=stored"));
}

TEST(OrderedEventSenderTest, AFailedSendIsLoggedAndTheEventsQueuedBehindItStillLeave) {
    Testing::RecordingLogTarget log;
    log.Configure(LogTargetSettings{Okay, 0, 0, "#M"});
    std::vector<std::string> sent;
    OrderedEventSender<std::string>* self = nullptr;
    OrderedEventSender<std::string> events([&](const std::string& key, const std::string& value) {
        if (value == "fails") {
            self->Write(key, [] { return std::string("queued"); });
            throw std::runtime_error("the host is gone");
        }
        sent.push_back(key + "=" + value);
    });
    self = &events;

    EXPECT_NO_THROW(events.Write("k", [] { return std::string("fails"); }));
    events.Write("k", [] { return std::string("later"); });

    EXPECT_THAT(sent, ElementsAre("k=queued", "k=later"));
    EXPECT_THAT(log.Messages(), ElementsAre(HasSubstr("The change event of 'k' was not sent: the host is gone")));
}

// Many writers of a few keys: each key's events leave in the order its
// writes were stored, and the last event of each key is what a read returns.
TEST(OrderedEventSenderTest, EachKeysEventsLeaveInStoreOrderUnderManyWriters) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 300;
    const std::vector<std::string> keys = {"a", "b", "c"};
    RecordingStore store;
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
        writers.emplace_back([&, thread] {
            for (int write = 0; write < kWrites; ++write) {
                store.Write(keys[static_cast<size_t>(write) % keys.size()],
                            std::to_string(thread) + "." + std::to_string(write));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();

    for (const std::string& key : keys) {
        std::vector<std::string> storedOfKey;
        for (const std::string& event : store.Stored()) {
            if (event.compare(0, key.size() + 1, key + "=") == 0) storedOfKey.push_back(event.substr(key.size() + 1));
        }
        EXPECT_EQ(store.SentOf(key), storedOfKey) << key;
        ASSERT_FALSE(storedOfKey.empty());
        EXPECT_EQ(store.Read(key), storedOfKey.back()) << key;
    }
}

// ---------------------------------------------------------------- OrderedStore

struct Change {
    std::string key;
    std::string value;  // "(removed)" for a removal
    bool operator==(const Change&) const = default;
};

TEST(OrderedStoreTest, PutsAndRemovesAreReadBackAndSentInOrder) {
    std::vector<Change> sent;
    OrderedStore<std::string> store([&](const std::string& key, const OrderedStore<std::string>::Shared& value) {
        sent.push_back({key, value ? *value : "(removed)"});
    });

    store.Put("b", "1");
    store.Put("a", "2");
    const OrderedStore<std::string>::Shared held = store.Find("b");
    store.Put("b", "3");
    EXPECT_TRUE(store.Remove("a"));
    EXPECT_FALSE(store.Remove("a"));
    EXPECT_FALSE(store.Remove("never"));

    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, "1");  // a value read stays as it was read
    EXPECT_EQ(store.Find("a"), nullptr);
    ASSERT_NE(store.Find("b"), nullptr);
    EXPECT_EQ(*store.Find("b"), "3");
    EXPECT_EQ(store.Size(), 1u);
    const OrderedStore<std::string>::Snapshot all = store.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(*all.at("b"), "3");
    EXPECT_THAT(sent, ElementsAre(Change{"b", "1"}, Change{"a", "2"}, Change{"b", "3"}, Change{"a", "(removed)"}));
}

TEST(OrderedStoreTest, AnEmptyStoreListsNothing) {
    OrderedStore<int> store([](const std::string&, const OrderedStore<int>::Shared&) {});
    EXPECT_THAT(store.All(), IsEmpty());
    EXPECT_EQ(store.Find(""), nullptr);
}

}  // namespace
}  // namespace Korvo
