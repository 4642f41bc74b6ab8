// The module's log file as a test sees it: the tests point TMPDIR at a private
// directory, so the module's only log file lies under it.
#pragma once

#include <string>

namespace p11test {

// Reads what the module logged after the mark was set.
class ModuleLog {
public:
    ModuleLog();                 // marks the current end of the log
    std::string NewText() const; // everything logged since the mark
    bool Contains(const std::string& text) const { return NewText().find(text) != std::string::npos; }

private:
    size_t mark = 0;
};

}  // namespace p11test
