// The fixed pause between starting Tavrin Desktop and the one retry.
#include "self_start_delay.h"

#include <chrono>
#include <thread>

void SelfStartDelay() {
    std::this_thread::sleep_for(std::chrono::seconds(4));
}
