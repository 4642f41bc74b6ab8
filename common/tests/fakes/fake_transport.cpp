// SendIpcMessage that plays the script of fake::ScriptTransport.
#include <new>

#include "fake_seam_state.h"
#include "transport.h"

int SendIpcMessage(const std::string& request, std::string& response) {
    fake::SeamState& state = fake::State();
    // Recorded before any step is played, so unscripted and throwing calls still appear.
    state.events.push_back("send");
    state.sentRequests.push_back(request);
    if (state.script.empty()) {
        ++state.unscriptedCalls;
        return 2;
    }
    // Removed before acting, so a throwing step is used up.
    const fake::TransportStep step = state.script.front();
    state.script.pop_front();
    switch (step.action) {
        case fake::TransportStep::Action::ThrowBadAlloc:
            throw std::bad_alloc();
        case fake::TransportStep::Action::ThrowNonStandard:
            throw 42;
        case fake::TransportStep::Action::Answer:
            break;
    }
    // Written whatever the result, so a failing call can carry a reply too.
    response = step.reply;
    return step.result;
}
