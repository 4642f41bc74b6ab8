// Shared state of the fake seams (see fake_seams.h).
#include "fake_seam_state.h"

#include <utility>

namespace fake {

SeamState& State() {
    // A function-local static, so every fake seam file reaches the same state whatever their order
    // of static initialisation.
    static SeamState state;
    return state;
}

TransportStep Answer(int result, std::string reply) {
    TransportStep step;
    step.result = result;
    step.reply = std::move(reply);
    return step;
}

TransportStep Throw(TransportStep::Action action) {
    TransportStep step;
    step.action = action;
    return step;
}

void ResetSeams() {
    // Assigning a default-built state empties the script, records and events, zeroes the counts
    // and restores the default process name.
    State() = SeamState();
}

void ScriptTransport(std::vector<TransportStep> steps) {
    // Replaces, not extends, any steps left from an earlier script.
    State().script.assign(steps.begin(), steps.end());
}

const std::vector<std::string>& SentRequests() {
    return State().sentRequests;
}

size_t UnscriptedTransportCalls() {
    return State().unscriptedCalls;
}

size_t AppStartCount() {
    return State().appStarts;
}

size_t SelfStartDelayCount() {
    return State().delays;
}

void SetProcessName(std::string name) {
    State().processName = std::move(name);
}

const std::vector<std::string>& SeamEvents() {
    return State().events;
}

}  // namespace fake
