// Internal state behind fake_seams.h, shared by the fake seam files.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "fake_seams.h"

namespace fake {

struct SeamState {
    std::deque<TransportStep> script;
    std::vector<std::string> sentRequests;
    size_t unscriptedCalls = 0;
    size_t appStarts = 0;
    size_t delays = 0;
    std::string processName = "test-process";
    std::vector<std::string> events;
};

SeamState& State();

}  // namespace fake
