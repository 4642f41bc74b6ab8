// Util::EnsureAppStarted, SelfStartDelay and Util::GetProcessName for tests:
// they start nothing, wait for nothing and name the process as told.
#include "fake_seam_state.h"
#include "self_start_delay.h"
#include "util.h"

void Util::EnsureAppStarted() {
    fake::SeamState& state = fake::State();
    ++state.appStarts;
    state.events.push_back("start");
}

void SelfStartDelay() {
    fake::SeamState& state = fake::State();
    ++state.delays;
    state.events.push_back("wait");
}

std::string Util::GetProcessName() {
    return fake::State().processName;
}
