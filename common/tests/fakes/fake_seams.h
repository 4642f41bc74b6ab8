// Test stand-ins for the client core's platform seams: a transport that plays
// scripted results and records what was sent, a launcher and a delay that only
// count, and a process name the test chooses. Each call is also written to one
// shared event list, so a test can check the order of send, start and wait.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fake {

// One scripted answer of the fake SendIpcMessage.
struct TransportStep {
    enum class Action { Answer, ThrowBadAlloc, ThrowNonStandard };
    int result = 0;            // what SendIpcMessage returns
    std::string reply;         // what it writes into `response` (whatever the result)
    Action action = Action::Answer;
};

TransportStep Answer(int result, std::string reply = std::string());
TransportStep Throw(TransportStep::Action action);

// Forgets every script, record and count, and sets the process name to "test-process".
void ResetSeams();

// Replaces the transport's script; each call of SendIpcMessage consumes one step.
// A call with no step left returns 2 and is counted as unscripted.
void ScriptTransport(std::vector<TransportStep> steps);
const std::vector<std::string>& SentRequests();
size_t UnscriptedTransportCalls();

size_t AppStartCount();
size_t SelfStartDelayCount();

void SetProcessName(std::string name);

// "send", "start" and "wait", in the order the seams were called.
const std::vector<std::string>& SeamEvents();

}  // namespace fake
