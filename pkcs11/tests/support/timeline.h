// The events of a test's threads, in the order they happened: a test lines its
// threads up and asserts their order without guessing at delays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace p11test {

class Timeline {
public:
    void Record(const std::string& event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        changed.notify_all();
    }

    // Waits until `event` was recorded; false when `limit` passed first.
    template <typename Duration>
    bool WaitFor(const std::string& event, Duration limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return recorded(event); });
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    bool recorded(const std::string& event) const {
        for (const std::string& e : events) {
            if (e == event) return true;
        }
        return false;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

}  // namespace p11test
