// Decides, as bytes of a reply arrive, whether the text received so far is one
// complete JSON text: exactly the decision of nlohmann::json::accept (no comments)
// on the whole text, but with total work linear in the reply size.
#pragma once

#include <cstddef>
#include <string>

class ReplyCompleteness {
public:
    // `whole` is the accumulated reply after the newest chunk was appended (the
    // chunk is its last `added` bytes). Returns true when accept(whole) is true.
    bool Feed(const std::string& whole, size_t added);

private:
    // Incremental scanner state (see reply_completeness.cpp).
};
