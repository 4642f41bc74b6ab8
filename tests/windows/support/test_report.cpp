/*
 * Counts checks and failures for each case, and cases run and failed for the whole program. It
 * prints a CASE line after each case and a RESULT line at the end, for a runner that reads the
 * output. Case resets the counters for each case, so a Check counts toward a case only when it is
 * called while that case's body runs.
 */
#include "test_report.h"

#include <cstdio>
#include <exception>

TestReport::TestReport(std::string programName) : programName_(std::move(programName)) {}

std::string TestReport::describe(const std::string& text) {
    // Long texts (replies of megabytes) are summarised; control bytes shown as escapes.
    std::string shown;
    // Example: a 1000-byte reply shows its first 300 bytes followed by "...(1000 bytes)".
    const size_t limit = 300;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > limit) shown += "...(" + std::to_string(text.size()) + " bytes)";
    return shown;
}

void TestReport::Case(const std::string& name, const std::function<void()>& body) {
    failuresInCase_ = 0;
    checksInCase_ = 0;
    try {
        body();
    } catch (const std::exception& error) {
        // An exception ends the body but counts as one failed check, so the case still gets its
        // CASE line.
        Check(false, std::string("exception: ") + error.what());
    } catch (...) {
        Check(false, "unknown exception");
    }
    // A case that made no check fails, so a body that returns early can't pass silently.
    if (checksInCase_ == 0) Check(false, "the case checked nothing");
    ++casesRun_;
    if (failuresInCase_ > 0) ++casesFailed_;
    std::printf("CASE %s/%s: %s\n", programName_.c_str(), name.c_str(), failuresInCase_ == 0 ? "PASS" : "FAIL");
    std::fflush(stdout);
}

bool TestReport::Check(bool condition, const std::string& what) {
    ++checksInCase_;
    if (!condition) {
        ++failuresInCase_;
        std::printf("  check failed: %s\n", what.c_str());
        std::fflush(stdout);
    }
    return condition;
}

int TestReport::Finish() {
    // A program that ran no case also fails.
    const bool passed = casesFailed_ == 0 && casesRun_ > 0;
    std::printf("RESULT %s: %s (%d cases, %d failed)\n", programName_.c_str(), passed ? "PASS" : "FAIL", casesRun_,
                casesFailed_);
    std::fflush(stdout);
    return passed ? 0 : 1;
}
