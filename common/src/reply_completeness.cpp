// Incremental completeness test of a reply that arrives in pieces.
//
// Re-running the JSON parser over the whole accumulated text after every read
// costs time quadratic in the reply size. This scanner follows the text once,
// byte by byte, keeping just enough state to know where the top-level value
// ends: string and escape state, nesting depth, the number grammar and the
// literal being matched. The parser is asked about the whole text only where it
// can first be complete (the value has just ended), and once the text can never
// become complete it is never asked again.
//
// The decisions are exactly those of nlohmann::json::accept (comments off) on
// the whole text, including its less obvious ones, with one deliberate
// exception:
// - a UTF-8 byte order mark is skipped, but only as the very first bytes;
// - blank, tab, line feed and carriage return are the only white space;
// - the parser reads a NUL byte as the end of the input, so it would take a
//   complete value followed by a NUL and any garbage as complete. A NUL byte is
//   never part of a JSON text: here it keeps the reply incomplete, like any
//   other stray byte after the value;
// - a top-level number is complete wherever the text stops inside it, unless its
//   grammar is unfinished ("1.", "-", "1e+") or it overflows a double ("1e999").
// A number's value is followed digit by digit so that its overflow is known
// without handing a long text to the parser again.
#include "reply_completeness.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace {

// Significant digits kept of a number: more than the 309 digits of the
// smallest decimal that overflows a double, so the overflow test is exact.
constexpr size_t keptDigits = 320;
// Exponents are clamped here: far outside every double, far inside int64_t.
constexpr int64_t exponentClamp = 1000000000000000;  // 1e15
// Decimal magnitude (power of ten of the leading digit) of the largest double.
constexpr int64_t largestDoubleMagnitude = 308;

bool isWhiteSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Bytes that end a run of ordinary string content: the closing quote and the escape.
const std::array<bool, 256>& stringStopBytes() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> stops{};
        stops[static_cast<unsigned char>('"')] = true;
        stops[static_cast<unsigned char>('\\')] = true;
        return stops;
    }();
    return table;
}

// Bytes that matter between the strings of a container.
const std::array<bool, 256>& structuralBytes() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> marks{};
        for (const char c : {'"', '{', '}', '[', ']'}) marks[static_cast<unsigned char>(c)] = true;
        return marks;
    }();
    return table;
}

}  // namespace

bool ReplyCompleteness::Feed(const std::string& whole, size_t added) {
    if (added > whole.size() || whole.size() - added != scanned_) {
        // Not the continuation of the text seen so far: start over on this one.
        reset();
    }
    scan(whole.data(), whole.size());
    scanned_ = whole.size();

    switch (phase_) {
        case Phase::Number:
            return numberAcceptsEnd() && numberIsFinite();
        case Phase::Ended:
            if (verdictPending_) {
                verdictPending_ = false;
                ++wholeTextChecks_;
                if (!nlohmann::json::accept(whole, false)) {
                    phase_ = Phase::Dead;
                    return false;
                }
            }
            return true;
        default:
            return false;
    }
}

void ReplyCompleteness::reset() {
    const size_t checks = wholeTextChecks_;
    *this = ReplyCompleteness();
    wholeTextChecks_ = checks;
}

void ReplyCompleteness::scan(const char* data, size_t length) {
    size_t i = scanned_;
    while (i < length) {
        switch (phase_) {
            case Phase::ByteOrderMark: {
                static const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
                const auto c = static_cast<unsigned char>(data[i]);
                if (c == mark[bomBytes_]) {
                    ++i;
                    if (++bomBytes_ == sizeof(mark)) phase_ = Phase::Leading;
                } else if (bomBytes_ == 0) {
                    phase_ = Phase::Leading;  // no mark: the byte is the text's own
                } else {
                    phase_ = Phase::Dead;     // a broken mark
                }
                break;
            }
            case Phase::Leading:
                i = scanLeading(data, length, i);
                break;
            case Phase::Container:
                i = scanContainer(data, length, i);
                break;
            case Phase::String:
                i = scanString(data, length, i);
                break;
            case Phase::Number:
                i = scanNumber(data, length, i);
                break;
            case Phase::Literal:
                i = scanLiteral(data, length, i);
                break;
            case Phase::Ended:
                i = scanAfterValue(data, length, i);
                break;
            case Phase::Dead:
                return;  // nothing after this point can change the decision
        }
    }
}

size_t ReplyCompleteness::scanLeading(const char* data, size_t length, size_t i) {
    while (i < length && isWhiteSpace(static_cast<unsigned char>(data[i]))) ++i;
    if (i == length) return i;
    const char c = data[i++];
    switch (c) {
        case '{':
        case '[':
            phase_ = Phase::Container;
            depth_ = 1;
            break;
        case '"':
            phase_ = Phase::String;
            break;
        case 't':
            startLiteral("true");
            break;
        case 'f':
            startLiteral("false");
            break;
        case 'n':
            startLiteral("null");
            break;
        default:
            if (c == '-' || isDigit(static_cast<unsigned char>(c))) {
                startNumber(c);
            } else {
                phase_ = Phase::Dead;  // NUL (end of input) or a byte no value starts with
            }
            break;
    }
    return i;
}

size_t ReplyCompleteness::scanContainer(const char* data, size_t length, size_t i) {
    const auto& stringStops = stringStopBytes();
    const auto& structural = structuralBytes();
    while (i < length) {
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
                ++i;
                continue;
            }
            while (i < length && !stringStops[static_cast<unsigned char>(data[i])]) ++i;
            if (i == length) break;
            if (data[i++] == '\\') {
                escaped_ = true;
            } else {
                inString_ = false;
            }
            continue;
        }
        while (i < length && !structural[static_cast<unsigned char>(data[i])]) ++i;
        if (i == length) break;
        const char c = data[i++];
        if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (--depth_ == 0) {
            endValue();
            return i;
        }
    }
    return i;
}

size_t ReplyCompleteness::scanString(const char* data, size_t length, size_t i) {
    const auto& stringStops = stringStopBytes();
    while (i < length) {
        if (escaped_) {
            escaped_ = false;
            ++i;
            continue;
        }
        while (i < length && !stringStops[static_cast<unsigned char>(data[i])]) ++i;
        if (i == length) break;
        if (data[i++] == '\\') {
            escaped_ = true;
        } else {
            endValue();
            return i;
        }
    }
    return i;
}

void ReplyCompleteness::startLiteral(const char* literal) {
    phase_ = Phase::Literal;
    literal_ = literal;
    literalMatched_ = 1;  // its first letter chose it
}

size_t ReplyCompleteness::scanLiteral(const char* data, size_t length, size_t i) {
    const size_t literalLength = std::strlen(literal_);
    while (i < length && literalMatched_ < literalLength) {
        if (data[i] != literal_[literalMatched_]) {
            phase_ = Phase::Dead;
            return length;
        }
        ++i;
        ++literalMatched_;
    }
    if (literalMatched_ == literalLength) endValue();
    return i;
}

size_t ReplyCompleteness::scanAfterValue(const char* data, size_t length, size_t i) {
    while (i < length) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (isWhiteSpace(c)) {
            ++i;
        } else {
            phase_ = Phase::Dead;  // a second value, a NUL or stray bytes after the value
            verdictPending_ = false;
            return length;
        }
    }
    return i;
}

void ReplyCompleteness::endValue() {
    phase_ = Phase::Ended;
    verdictPending_ = true;
}

// ----- top-level numbers -------------------------------------------------------

void ReplyCompleteness::startNumber(char first) {
    phase_ = Phase::Number;
    number_ = NumberValue();
    if (first == '-') {
        numberStep_ = NumberStep::Minus;
        return;
    }
    numberStep_ = first == '0' ? NumberStep::Zero : NumberStep::Integer;
    addMantissaDigit(first);
}

size_t ReplyCompleteness::scanNumber(const char* data, size_t length, size_t i) {
    while (i < length) {
        const auto c = static_cast<unsigned char>(data[i]);
        const bool digit = isDigit(c);
        bool continues = true;
        switch (numberStep_) {
            case NumberStep::Minus:
                if (!digit) {
                    phase_ = Phase::Dead;
                    return length;
                }
                numberStep_ = c == '0' ? NumberStep::Zero : NumberStep::Integer;
                addMantissaDigit(static_cast<char>(c));
                break;
            case NumberStep::Zero:
            case NumberStep::Integer:
                if (digit && numberStep_ == NumberStep::Integer) {
                    addMantissaDigit(static_cast<char>(c));
                } else if (c == '.') {
                    numberStep_ = NumberStep::Point;
                    number_.inFraction = true;
                } else if (c == 'e' || c == 'E') {
                    numberStep_ = NumberStep::Exponent;
                } else {
                    continues = false;
                }
                break;
            case NumberStep::Point:
                if (!digit) {
                    phase_ = Phase::Dead;
                    return length;
                }
                numberStep_ = NumberStep::Fraction;
                addMantissaDigit(static_cast<char>(c));
                break;
            case NumberStep::Fraction:
                if (digit) {
                    addMantissaDigit(static_cast<char>(c));
                } else if (c == 'e' || c == 'E') {
                    numberStep_ = NumberStep::Exponent;
                } else {
                    continues = false;
                }
                break;
            case NumberStep::Exponent:
                if (c == '+' || c == '-') {
                    number_.exponentNegative = c == '-';
                    numberStep_ = NumberStep::ExponentSign;
                    break;
                }
                [[fallthrough]];  // a digit right after the 'e'
            case NumberStep::ExponentSign:
            case NumberStep::ExponentDigits:
                if (digit) {
                    numberStep_ = NumberStep::ExponentDigits;
                    if (number_.exponent < exponentClamp) number_.exponent = number_.exponent * 10 + (c - '0');
                    if (number_.exponent > exponentClamp) number_.exponent = exponentClamp;
                } else if (numberStep_ == NumberStep::ExponentDigits) {
                    continues = false;
                } else {
                    phase_ = Phase::Dead;
                    return length;
                }
                break;
        }
        if (continues) {
            ++i;
            continue;
        }
        // The number has ended at a byte that cannot continue it.
        if (isWhiteSpace(c)) {
            endValue();
            return i + 1;
        }
        phase_ = Phase::Dead;  // another token or a NUL follows the number
        return length;
    }
    return i;
}

bool ReplyCompleteness::numberAcceptsEnd() const {
    return numberStep_ == NumberStep::Zero || numberStep_ == NumberStep::Integer ||
           numberStep_ == NumberStep::Fraction || numberStep_ == NumberStep::ExponentDigits;
}

void ReplyCompleteness::addMantissaDigit(char digit) {
    NumberValue& n = number_;
    if (!n.inFraction) ++n.integerDigits;
    if (!n.nonZeroSeen) {
        if (digit == '0') {
            if (n.inFraction) ++n.leadingFractionZeros;
            return;
        }
        n.nonZeroSeen = true;
        n.firstNonZeroIndex = n.inFraction ? -1 : n.integerDigits - 1;
    }
    if (n.significant.size() < keptDigits) {
        n.significant.push_back(digit);
    } else if (digit != '0') {
        n.nonZeroBeyondKept = true;
    }
}

// Whether the number converts to a finite double, as the parser's conversion
// (strtod, also for integers too long for 64 bits) finds it.
bool ReplyCompleteness::numberIsFinite() {
    NumberValue& n = number_;
    if (!n.nonZeroSeen) return true;  // zero, however written
    // Power of ten of the leading significant digit.
    const int64_t mantissaMagnitude = n.firstNonZeroIndex >= 0 ? n.integerDigits - 1 - n.firstNonZeroIndex
                                                                : -(n.leadingFractionZeros + 1);
    const int64_t magnitude = mantissaMagnitude + (n.exponentNegative ? -n.exponent : n.exponent);
    if (magnitude < largestDoubleMagnitude) return true;
    if (magnitude > largestDoubleMagnitude) return false;

    // Between 1e308 and 1e309: the digits decide. The kept digits, with one
    // non-zero digit standing for any that were dropped, convert exactly as the
    // whole number does.
    if (!n.boundaryKnown || n.boundaryDigits != n.significant.size() ||
        n.boundaryNonZero != n.nonZeroBeyondKept || n.boundaryMagnitude != magnitude) {
        std::string text = n.significant;
        if (n.nonZeroBeyondKept) text.push_back('1');
        // The digits as an integer: the value is that integer times 10^power.
        const int64_t power = magnitude + 1 - static_cast<int64_t>(text.size());
        text += 'e';
        text += std::to_string(power);
        n.boundaryFinite = std::isfinite(std::strtod(text.c_str(), nullptr));
        n.boundaryKnown = true;
        n.boundaryDigits = n.significant.size();
        n.boundaryNonZero = n.nonZeroBeyondKept;
        n.boundaryMagnitude = magnitude;
    }
    return n.boundaryFinite;
}
