/*
 * Blocks the calling thread for a fractional number of seconds; zero, negative or NaN seconds
 * return at once.
 */
#include "thread_sleep.h"

#include <chrono>
#include <thread>

void sleepForTimeInterval(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
