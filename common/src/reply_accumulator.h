// The part of reading a reply that every transport shares: each chunk read from the
// channel is appended to the reply, then it is decided whether the reply is complete,
// has grown beyond the size limit, or needs more bytes.
// The transport keeps its read call and its log lines: a log line names the source
// file that writes it, and these lines belong to the transport that read the reply.
#pragma once

#include <cstddef>
#include <string>

#include "reply_completeness.h"

class ReplyAccumulator {
public:
    // Chunks are appended to `response`, which must outlive the accumulator.
    explicit ReplyAccumulator(std::string& response);

    enum class Step {
        ReadMore,  // incomplete and within the size limit
        Complete,  // `response` holds one complete JSON text
        TooLarge   // incomplete and longer than BRM_MAX_RESPONSE_SIZE
    };

    // Appends `count` bytes at `data` and decides: completeness first, then the size.
    Step Add(const char* data, size_t count);

private:
    std::string& response_;
    ReplyCompleteness completeness_;
};
