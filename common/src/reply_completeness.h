// Decides, as bytes of a reply arrive, whether the text received so far is one
// complete JSON text: the decision of nlohmann::json::accept (no comments) on the
// whole text, except that a NUL byte anywhere keeps it incomplete, with total work
// linear in the reply size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ReplyCompleteness {
public:
    // `whole` is the accumulated reply after the newest chunk was appended (the
    // chunk is its last `added` bytes). Returns true when accept(whole) is true
    // and `whole` holds no NUL byte.
    // Calls must pass the same growing text; a text that does not continue the
    // one seen so far is scanned again from its start.
    bool Feed(const std::string& whole, size_t added);

    // How many times the whole text was handed to the JSON parser so far
    // (diagnostics and tests: it stays at one or zero for any single reply).
    size_t WholeTextChecks() const { return wholeTextChecks_; }

private:
    // Where the scan stands in the text.
    enum class Phase : uint8_t {
        ByteOrderMark,  // inside a leading UTF-8 byte order mark
        Leading,        // white space before the value
        Container,      // inside a top-level object or array
        String,         // inside a top-level string
        Number,         // inside a top-level number
        Literal,        // inside a top-level true, false or null
        Ended,          // the value ended; only white space may follow
        Dead            // can never become complete
    };

    // Steps of the number grammar.
    enum class NumberStep : uint8_t {
        Minus,          // after '-'
        Zero,           // after a leading '0'
        Integer,        // after a non-zero leading digit and more digits
        Point,          // after '.'
        Fraction,       // after '.' and digits
        Exponent,       // after 'e' or 'E'
        ExponentSign,   // after the exponent's sign
        ExponentDigits  // after the exponent's digits
    };

    // What the number seen so far is worth, enough to tell whether it converts
    // to a finite double (the parser refuses numbers that overflow).
    struct NumberValue {
        int64_t integerDigits = 0;       // digits of the integer part
        int64_t leadingFractionZeros = 0;  // fraction zeros before the first non-zero digit
        int64_t firstNonZeroIndex = -1;  // index of the first non-zero integer digit
        bool inFraction = false;
        bool nonZeroSeen = false;
        std::string significant;         // first significant digits
        bool nonZeroBeyondKept = false;  // a non-zero digit after `significant` ended
        bool exponentNegative = false;
        int64_t exponent = 0;            // clamped far beyond any double's range
        // Cache of the slow check near the overflow boundary.
        bool boundaryKnown = false;
        size_t boundaryDigits = 0;
        bool boundaryNonZero = false;
        int64_t boundaryMagnitude = 0;
        bool boundaryFinite = false;
    };

    void reset();
    void scan(const char* data, size_t length);
    size_t scanLeading(const char* data, size_t length, size_t i);
    size_t scanContainer(const char* data, size_t length, size_t i);
    size_t scanString(const char* data, size_t length, size_t i);
    size_t scanNumber(const char* data, size_t length, size_t i);
    size_t scanLiteral(const char* data, size_t length, size_t i);
    size_t scanAfterValue(const char* data, size_t length, size_t i);
    void startLiteral(const char* literal);
    void startNumber(char first);
    bool numberAcceptsEnd() const;
    bool numberIsFinite();
    void addMantissaDigit(char digit);
    void endValue();

    Phase phase_ = Phase::ByteOrderMark;
    size_t scanned_ = 0;          // bytes of the text examined so far
    size_t depth_ = 0;            // nesting depth inside a top-level container
    bool inString_ = false;       // inside a string of a top-level container
    bool escaped_ = false;        // the previous string byte was a backslash
    uint8_t bomBytes_ = 0;        // bytes of the byte order mark seen
    const char* literal_ = nullptr;  // the literal being matched
    size_t literalMatched_ = 0;
    NumberStep numberStep_ = NumberStep::Minus;
    NumberValue number_;
    bool verdictPending_ = false;  // the value ended in this chunk; the parser decides
    size_t wholeTextChecks_ = 0;
};
