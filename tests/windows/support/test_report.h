// Result lines of the Windows test programs. Exit codes arrive cut to 8 bits from
// Wine, so every program prints one "CASE <name>: PASS|FAIL" line per case and a
// closing "RESULT <program>: PASS|FAIL" line, which the runner script reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TestReport {
public:
    explicit TestReport(std::string programName);

    // Runs one case; its checks are counted towards it. Exceptions fail the case.
    void Case(const std::string& name, const std::function<void()>& body);
    // Records one check of the running case; prints what failed.
    bool Check(bool condition, const std::string& what);
    template <typename A, typename B>
    bool CheckEqual(const A& actual, const B& expected, const std::string& what) {
        return Check(actual == expected, what + ": got '" + describe(actual) + "', expected '" + describe(expected) + "'");
    }
    // Prints the closing line; returns the process exit code.
    int Finish();

private:
    static std::string describe(const std::string& text);
    static std::string describe(const char* text) { return describe(std::string(text)); }
    template <typename T>
    static std::string describe(const T& value) { return std::to_string(value); }

    std::string programName_;
    int casesFailed_ = 0;
    int casesRun_ = 0;
    int failuresInCase_ = 0;
    int checksInCase_ = 0;
};
