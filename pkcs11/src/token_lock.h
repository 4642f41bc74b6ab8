// The token's one lock, handed over first come, first served.
//
// Every guarded PKCS#11 call holds the token's lock, also while Tavrin Desktop is
// asked, so waits are long and many threads may queue. A plain mutex lets the
// thread that just released it take it again at once, and a waiting thread can
// lose that race over and over. Here the releasing thread hands the lock directly
// to the longest waiter, so every wait is bounded by one turn of the queue.
//
// A hand-over to a sleeping thread costs its wake-up, and a host's signature
// passes the lock four times (two tests of the initialisation, C_SignInit and
// C_Sign). So the waiter next in line is woken as soon as it moves to the head
// and stays awake for a moment: a short operation before it then hands over
// without a wake-up. Only that one waiter ever spins, and only briefly.
//
// Each waiter queues a record on its own stack: locking allocates nothing.
// Satisfies BasicLockable, so std::lock_guard and std::unique_lock work with it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TokenLock {
public:
    TokenLock() = default;
    TokenLock(const TokenLock&) = delete;
    TokenLock& operator=(const TokenLock&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(queueMutex);
        if (!held && head == nullptr) {
            held = true;
            return;
        }
        Waiter self;
        if (tail == nullptr) {
            head = &self;
        } else {
            tail->next = &self;
        }
        tail = &self;
        // The releasing thread leaves `held` set and marks this waiter: the lock
        // passes without ever being free in between.
        while (!self.granted.load(std::memory_order_relaxed)) {
            if (head == &self && !self.stayedAwake) {
                self.stayedAwake = true;
                guard.unlock();
                awaitBriefly(self);
                guard.lock();
                continue;
            }
            self.turn.wait(guard);
        }
    }

    void unlock() {
        std::lock_guard<std::mutex> guard(queueMutex);
        Waiter* const next = head;
        if (next == nullptr) {
            held = false;
            return;
        }
        head = next->next;
        if (head == nullptr) tail = nullptr;
        next->granted.store(true, std::memory_order_release);
        // Notified under queueMutex: a waiter returns only after taking queueMutex
        // again, so its record outlives this call's use of it.
        next->turn.notify_one();
        if (head != nullptr) head->turn.notify_one();  // now next in line: wake up early
    }

private:
    // How long the waiter at the head stays awake before it sleeps again.
    static constexpr std::chrono::microseconds awakeLimit{50};

    struct Waiter {
        std::condition_variable turn;
        std::atomic<bool> granted{false};
        bool stayedAwake = false;  // the head's moment awake is over
        Waiter* next = nullptr;
    };

    // Called without queueMutex; returns when granted or when the moment is over.
    static void awaitBriefly(const Waiter& self) {
        const auto until = std::chrono::steady_clock::now() + awakeLimit;
        while (!self.granted.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    }

    std::mutex queueMutex;  // guards the fields below, never held while the token is used
    bool held = false;
    Waiter* head = nullptr;  // longest waiter
    Waiter* tail = nullptr;
};
