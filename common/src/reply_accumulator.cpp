/*
 * Feeds each appended chunk to ReplyCompleteness, which scans just the new bytes; a complete reply
 * over BRM_MAX_RESPONSE_SIZE still returns Complete.
 */
#include "reply_accumulator.h"

#include "transport.h"

ReplyAccumulator::ReplyAccumulator(std::string& response) : response_(response) {}

ReplyAccumulator::Step ReplyAccumulator::Add(const char* data, size_t count) {
    response_.append(data, count);
    if (completeness_.Feed(response_, count)) return Step::Complete;
    if (response_.size() > BRM_MAX_RESPONSE_SIZE) return Step::TooLarge;
    return Step::ReadMore;
}
