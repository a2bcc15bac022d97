/*
 * Formats Server-Sent Events frames, queues them per subscriber and numbers, keeps and replays
 * them in the hub. Each event is rendered once into a shared string that the history and every
 * matching subscriber's queue point to, so a fan-out copies pointers, not text. The hub's lock
 * guards the sequence, history and subscriber list. Offer, Close and CloseWith take only the
 * subscriber's lock, so the hub may call them while holding its own. A stream writer calls Next on
 * its own thread and meets the hub only through that subscriber lock.
 */
#include "host/devhost/event_hub.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

namespace Korvo::Host::Dev {

namespace {

// One random_device draw printed as eight zero-padded hex digits; the ninth byte of text holds
// snprintf's terminator.
std::string DrawRun() {
    std::random_device source;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(source()));
    return text;
}

}  // namespace

std::string EventStreamFrame(std::string_view name, std::string_view data) {
    return EventStreamFrame({}, name, data);
}

// The extra 24 bytes cover the fixed labels and line breaks of a one-line frame; each further data
// line grows the string past the reserve.
std::string EventStreamFrame(std::string_view id, std::string_view name, std::string_view data) {
    std::string frame;
    frame.reserve(id.size() + name.size() + data.size() + 24);
    if (!id.empty()) {
        frame += "id: ";
        // A line break inside the id would end the field early and start a new one, so breaks
        // become blanks, as in the name.
        for (char c : id) frame += (c == '\n' || c == '\r') ? ' ' : c;
        frame += '\n';
    }
    frame += "event: ";
    for (char c : name) frame += (c == '\n' || c == '\r') ? ' ' : c;
    frame += "\ndata: ";
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one break, so "a\r\nb" becomes "data: a" then "data: b", not
            // an empty data line between them; a lone CR or LF also breaks.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            frame += "\ndata: ";
        } else {
            frame += c;
        }
    }
    frame += "\n\n";
    return frame;
}

// --------------------------------------------------------- StreamSubscriber

StreamSubscriber::Wait StreamSubscriber::Next(std::string& frame, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wakeups and returns at once when a frame is already
    // queued or the subscriber is closed.
    ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; });
    // Queued frames are handed out before Closed is reported, so the final frame pushed by
    // CloseWith reaches the writer.
    if (!queue_.empty()) {
        frame = *queue_.front();
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        return Wait::Frame;
    }
    return closed_ ? Wait::Closed : Wait::Timeout;
}

bool StreamSubscriber::Overflowed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflowed_;
}

StreamSubscriber::Offered StreamSubscriber::Offer(const std::shared_ptr<const std::string>& frame) {
    Offered outcome = Offered::Queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return Offered::Refused;
        // The byte test counts the incoming frame, so one frame larger than maxBytes cuts off even
        // an empty queue; with maxEvents 1024 the 1025th waiting frame cuts off.
        if (queue_.size() >= maxEvents_ || queuedBytes_ + frame->size() > maxBytes_) {
            // Cut off: what is queued is dropped too, so the stream ends at
            // once instead of after a backlog the client cannot keep up with.
            queue_.clear();
            queuedBytes_ = 0;
            closed_ = true;
            overflowed_ = true;
            outcome = Offered::CutOff;
        } else {
            queue_.push_back(frame);
            queuedBytes_ += frame->size();
        }
    }
    // Notified on the cut-off path too, so a writer blocked in Next wakes and finds the closed
    // subscriber.
    ready_.notify_all();
    return outcome;
}

void StreamSubscriber::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

// No closed_ check and no limits: the hub calls this right after a cut-off, when the queue was
// just cleared, so the resync frame is the only one left.
void StreamSubscriber::CloseWith(std::shared_ptr<const std::string> frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queuedBytes_ += frame->size();
        queue_.push_back(std::move(frame));
        closed_ = true;
    }
    ready_.notify_all();
}

// ---------------------------------------------------------------- EventHub

EventHub::EventHub(Limits limits) : limits_(std::move(limits)), run_(limits_.run.empty() ? DrawRun() : limits_.run) {}

// With run "r" and sequence 7 the id is "r.7".
std::string EventHub::IdOf(uint64_t sequence) const { return run_ + "." + std::to_string(sequence); }

std::string EventHub::LatestId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return IdOf(sequence_);
}

// Reads sequence_ without locking, so callers must hold the hub's lock; the frame carries the
// latest id, so a reconnect after it resumes from there.
std::shared_ptr<const std::string> EventHub::ResyncFrame(std::string_view reason) const {
    std::string data = "{\"reason\":\"";
    data += reason;
    data += "\"}";
    return std::make_shared<const std::string>(EventStreamFrame(IdOf(sequence_), kResyncEvent, data));
}

std::shared_ptr<StreamSubscriber> EventHub::Add(std::string filter) {
    // Callers hold the hub's lock; closed_ is set by CloseAll.
    if (closed_ || subscribers_.size() >= limits_.subscribers) return nullptr;
    auto subscriber = std::make_shared<StreamSubscriber>(std::move(filter), limits_.queueEvents, limits_.queueBytes);
    subscribers_.push_back(subscriber);
    return subscriber;
}

std::shared_ptr<StreamSubscriber> EventHub::Subscribe(std::string filter) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Add(std::move(filter));
}

std::shared_ptr<StreamSubscriber> EventHub::Subscribe(std::string filter, std::string_view lastEventId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto subscriber = Add(std::move(filter));
    if (!subscriber) return nullptr;

    // "<run>.<sequence>" of this run, no later than the latest event.
    std::string_view reason = "unknown";
    uint64_t last = 0;
    // The last dot splits run from sequence, so a run given in Limits may itself contain dots.
    size_t dot = lastEventId.rfind('.');
    if (dot != std::string_view::npos && lastEventId.substr(0, dot) == run_) {
        const char* first = lastEventId.data() + dot + 1;
        const char* end = lastEventId.data() + lastEventId.size();
        auto [stop, error] = std::from_chars(first, end, last);
        // Rejects an empty or partly numeric sequence and any sequence later than the latest
        // event.
        if (error == std::errc() && stop == end && first != end && last <= sequence_) {
            // Every event after it must still be kept.
            uint64_t oldestKept = history_.empty() ? sequence_ + 1 : history_.front().sequence;
            // Example: run matches, last 5, history starts at 3: 6 >= 3, so it resumes; history
            // starts at 7: expired. With empty history, only last == sequence_ resumes, replaying
            // nothing.
            reason = last + 1 >= oldestKept ? std::string_view() : std::string_view("expired");
        }
    }
    if (!reason.empty()) {
        ++counters_.resynced;
        // delivered counts the resync only if it was queued.
        if (subscriber->Offer(ResyncFrame(reason)) == StreamSubscriber::Offered::Queued) ++counters_.delivered;
        return subscriber;
    }
    ++counters_.resumed;
    // The replay runs under the same lock that added the subscriber, so no Publish falls between
    // history and live events: no gap and no repeat.
    for (const Kept& kept : history_) {
        if (kept.sequence <= last) continue;
        if (!subscriber->filter_.empty() && subscriber->filter_ != kept.name) continue;
        if (subscriber->Offer(kept.frame) == StreamSubscriber::Offered::CutOff) {
            // More missed than it may queue: it re-reads instead.
            ++counters_.cutOff;
            ++counters_.resynced;
            subscriber->CloseWith(ResyncFrame("behind"));
            break;
        }
        ++counters_.delivered;
    }
    return subscriber;
}

void EventHub::Unsubscribe(const std::shared_ptr<StreamSubscriber>& subscriber) {
    if (!subscriber) return;
    // Closed before the hub's lock is taken, so later offers are refused and a writer waiting in
    // Next wakes at once.
    subscriber->Close();
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
}

void EventHub::Publish(std::string_view name, std::string_view data) {
    std::lock_guard<std::mutex> lock(mutex_);
    PublishLocked(name, data);
}

void EventHub::NewRun(std::string_view data) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string run = DrawRun();
    // A run drawn twice would let a stale id resume into the wrong events.
    while (run == run_) run = DrawRun();
    run_ = std::move(run);
    // The reload event becomes sequence 1 of the new run.
    sequence_ = 0;
    history_.clear();
    historyBytes_ = 0;
    PublishLocked(kReloadEvent, data, true);
}

void EventHub::PublishLocked(std::string_view name, std::string_view data, bool toEveryone) {
    ++counters_.published;
    ++sequence_;
    auto frame = std::make_shared<const std::string>(EventStreamFrame(IdOf(sequence_), name, data));
    // A frame over historyBytes cannot be kept; clearing the history then keeps every resumable id
    // free of gaps.
    if (limits_.historyEvents > 0 && frame->size() <= limits_.historyBytes) {
        history_.push_back(Kept{sequence_, std::string(name), frame});
        historyBytes_ += frame->size();
        // Oldest events are dropped until both the count and byte limits hold.
        while (history_.size() > limits_.historyEvents || historyBytes_ > limits_.historyBytes) {
            historyBytes_ -= history_.front().frame->size();
            history_.pop_front();
        }
    } else {
        // Too large to keep: nothing before it can be resumed from either.
        history_.clear();
        historyBytes_ = 0;
    }
    bool cutOff = false;
    for (const auto& subscriber : subscribers_) {
        if (!toEveryone && !subscriber->filter_.empty() && subscriber->filter_ != name) continue;
        switch (subscriber->Offer(frame)) {
            case StreamSubscriber::Offered::Queued: ++counters_.delivered; break;
            case StreamSubscriber::Offered::CutOff:
                ++counters_.cutOff;
                ++counters_.resynced;
                subscriber->CloseWith(ResyncFrame("behind"));
                cutOff = true;
                break;
            case StreamSubscriber::Offered::Refused: break;
        }
    }
    // Only overflowed subscribers are removed here; ones closed by Unsubscribe leave through it.
    if (cutOff) {
        // A cut-off subscriber is closed; its stream writer still holds it
        // until it has ended the stream.
        subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                          [](const auto& subscriber) { return subscriber->Overflowed(); }),
                           subscribers_.end());
    }
}

void EventHub::Publish(std::string_view name, const std::function<std::string()>& render) {
    // Skipping the render is possible only without history, since a kept frame would be needed for
    // later resumes. The sequence still advances, so ids stay in step with published events.
    if (limits_.historyEvents == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        bool wanted = false;
        for (const auto& subscriber : subscribers_) {
            if (subscriber->filter_.empty() || subscriber->filter_ == name) {
                wanted = true;
                break;
            }
        }
        if (!wanted) {
            ++counters_.published;
            ++sequence_;
            return;
        }
    }
    // Rendered outside the lock. A subscriber that comes in meanwhile gets
    // the event; one that leaves refuses it.
    Publish(name, render());
}

void EventHub::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const auto& subscriber : subscribers_) subscriber->Close();
    subscribers_.clear();
}

EventHub::Counters EventHub::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counters counters = counters_;
    counters.subscribers = subscribers_.size();
    return counters;
}

}  // namespace Korvo::Host::Dev
