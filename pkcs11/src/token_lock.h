// The token's one lock, handed over first come, first served.
//
// Every guarded PKCS#11 call holds the token's lock, also while Tavrin Desktop is
// asked, so waits are long and many threads may queue. A plain mutex lets the
// thread that just released it take it again at once, and a waiting thread can
// lose that race over and over. Here the releasing thread hands the lock directly
// to the longest waiter, so every wait is bounded by one turn of the queue.
//
// Each waiter queues a record on its own stack: locking allocates nothing.
// Satisfies BasicLockable, so std::lock_guard and std::unique_lock work with it.
//
// The wait is a cancellation point: callers hold off the cancellation of their
// thread around it (the module's host edge does), so a waiter never leaves its
// record queued behind it.
//
// A fork() of the host takes nothing of this lock: see AfterForkInChild for
// what the child may assume.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_threads.h"

class TokenLock {
public:
    TokenLock() = default;
    TokenLock(const TokenLock&) = delete;
    TokenLock& operator=(const TokenLock&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(queueMutex);
        if (!held && head == nullptr) {
            held = true;
            holder = std::this_thread::get_id();
            return;
        }
        Waiter self;
        self.thread = std::this_thread::get_id();
        if (tail == nullptr) {
            head = &self;
        } else {
            tail->next = &self;
        }
        tail = &self;
        // The releasing thread leaves `held` set and marks this waiter: the lock
        // passes without ever being free in between.
        self.turn.wait(guard, [&self] { return self.granted; });
    }

    void unlock() {
        std::lock_guard<std::mutex> guard(queueMutex);
        Waiter* const next = head;
        if (next == nullptr) {
            held = false;
            holder = std::thread::id();
            return;
        }
        head = next->next;
        if (head == nullptr) tail = nullptr;
        holder = next->thread;
        next->granted = true;
        // Notified under queueMutex: the waiter cannot see `granted`, return and
        // destroy its record before this call is done with it.
        next->turn.notify_one();
    }

    // In the child of a fork(), whose only thread is the forking one, before
    // anything else runs there. Nothing was taken before the fork: the other
    // threads went on until it, and each may have been anywhere in lock() or
    // unlock(). The child may assume:
    // - a free queue mutex: the fields below are whole. Every waiter was
    //   another thread, whose record lies on a stack the child does not have,
    //   so the queue is forgotten. A holder other than the forking thread is
    //   gone, and the lock becomes free; held by the forking thread, it stays
    //   held, and that thread's unlock() frees it.
    // - a held queue mutex: a thread was changing the fields, which cannot be
    //   trusted. The lock is made anew and free, and whether a thread that is
    //   gone held it cannot be known.
    // Returns true when the lock may have been held by a thread that does not
    // exist in the child: whatever it guarded may be half changed. Never waits.
    bool AfterForkInChild() noexcept {
        const bool fieldsWhole = !ResetIfHeldAtFork(queueMutex);
        const bool keptByForkingThread = fieldsWhole && held && holder == std::this_thread::get_id();
        const bool holderMayBeGone = !fieldsWhole || (held && !keptByForkingThread);
        if (!keptByForkingThread) {
            held = false;
            holder = std::thread::id();
        }
        head = nullptr;
        tail = nullptr;
        return holderMayBeGone;
    }

private:
    struct Waiter {
        std::condition_variable turn;
        std::thread::id thread;
        bool granted = false;
        Waiter* next = nullptr;
    };

    std::mutex queueMutex;  // guards the fields below, never held while the token is used
    bool held = false;
    std::thread::id holder;  // the thread the lock is held by or handed to, while `held`
    Waiter* head = nullptr;  // longest waiter
    Waiter* tail = nullptr;
};
