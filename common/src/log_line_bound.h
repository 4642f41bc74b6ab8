// Keeps the log lines that one reply of Tavrin Desktop can cause to a fixed
// number: the first kOneByOne events each get their own line, the rest are only
// counted, for one closing line that reports the count. A reply of millions of
// unusable entries then writes a handful of lines and takes no time for them.
#pragma once

#include <cstddef>

class LogLineBound {
public:
    static constexpr std::size_t kOneByOne = 10;

    // True while this event still gets its own line; otherwise it is counted.
    bool OneByOne() {
        if (logged_ < kOneByOne) {
            ++logged_;
            return true;
        }
        ++unlogged_;
        return false;
    }

    // The events that got no line of their own.
    std::size_t Unlogged() const { return unlogged_; }

private:
    std::size_t logged_ = 0;
    std::size_t unlogged_ = 0;
};
