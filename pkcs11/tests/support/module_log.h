// The module's log file as a test sees it: the tests point TMPDIR at a private
// directory, so the module's only log file lies under it.
#pragma once

#include <string>
#include <vector>

namespace p11test {

// Reads what the module logged after the mark was set.
class ModuleLog {
public:
    ModuleLog();                 // marks the current end of the log
    std::string NewText() const; // everything logged since the mark
    bool Contains(const std::string& text) const { return NewText().find(text) != std::string::npos; }

    // The level names ("DBG", "INF", "WRN", "ERR") of the new lines whose message
    // is exactly `message`, in the order they were written.
    std::vector<std::string> LevelsOf(const std::string& message) const;
    // A new line carries exactly `message` and was written at `level`.
    bool HasLine(const std::string& level, const std::string& message) const;
    // The new lines as "LEVEL message", in the order they were written.
    std::vector<std::string> NewLines() const;

private:
    size_t mark = 0;
};

}  // namespace p11test
