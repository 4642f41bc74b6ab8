// The token's lock next to a plain mutex, in one process, so that load from
// elsewhere on the machine hits both alike. Each round of a thread is what a
// host's signature does to the lock: three short locked steps (two tests of the
// initialisation and C_SignInit), then one step that waits 300 us under the lock,
// as C_Sign waits for Tavrin Desktop. Printed: median and 99th percentile of a
// round at 1, 4 and 16 threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "token_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto runTime = std::chrono::milliseconds(2500);
constexpr auto exchange = std::chrono::microseconds(300);

template <typename Lock>
void measure(const char* name, int threads) {
    Lock lock;
    std::vector<std::vector<double>> perThread(static_cast<size_t>(threads));
    const auto end = Clock::now() + runTime;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (Clock::now() < end) {
                const auto start = Clock::now();
                for (int step = 0; step < 3; ++step) {
                    std::lock_guard<Lock> guard(lock);
                }
                {
                    std::lock_guard<Lock> guard(lock);
                    std::this_thread::sleep_for(exchange);
                }
                perThread[static_cast<size_t>(t)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<double> all;
    for (const auto& latencies : perThread) all.insert(all.end(), latencies.begin(), latencies.end());
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all[static_cast<size_t>(q * (all.size() - 1))]; };
    std::printf("  %-10s %2d threads: %6zu rounds, median %8.0f us, p99 %8.0f us\n", name, threads, all.size(),
                at(0.5), at(0.99));
}

}  // namespace

int main() {
    std::printf("one round = 3 short locked steps + 1 step of %lld us under the lock\n",
                static_cast<long long>(exchange.count()));
    for (const int threads : {1, 4, 16}) {
        measure<std::mutex>("std::mutex", threads);
        measure<TokenLock>("TokenLock", threads);
    }
    return 0;
}
