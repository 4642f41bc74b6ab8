// The incremental completeness test must decide exactly as
// nlohmann::json::accept on the whole text does, for every prefix of a reply
// and however the reply is cut into reads, while asking the parser about the
// whole text at most once per reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reply_completeness.h"

namespace {

using json = nlohmann::json;

// The smallest integer that no longer converts to a finite double: 2^1024 - 2^970.
const std::string overflowThreshold =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
    "9288791094655554785194040263065748867150582068190890200070838367627385484581771153176447573027006985557136695962"
    "2842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
// One less: rounds to the largest double.
const std::string belowOverflowThreshold =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
    "9288791094655554785194040263065748867150582068190890200070838367627385484581771153176447573027006985557136695962"
    "2842914819860834936475292719074168444365510704342711559699508093042880177904174497791";

// The reference decision: the parser's, except that a NUL byte (which the parser
// takes for the end of the input) never belongs to a complete reply.
bool acceptWhole(const std::string& text) {
    return json::accept(text, false) && text.find('\0') == std::string::npos;
}

// Builds failure messages: printable ASCII is kept, other bytes become lowercase \xNN (0xEF gives
// "\xef"), and text past 160 bytes is cut and followed by the full length.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 160)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    if (text.size() > 160) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Feeds `text` in pieces of the given sizes (the last piece takes the rest) and
// compares every decision with accept on the same prefix. Reports the first
// difference only.
void expectSameAsAccept(const std::string& text, const std::vector<size_t>& pieceSizes) {
    // A fresh scanner per run, because its state covers one reply only.
    ReplyCompleteness completeness;
    std::string whole;
    size_t offset = 0;
    size_t piece = 0;
    while (offset < text.size()) {
        // Missing entries mean "the rest in one piece", and a zero size becomes 1 so the loop
        // always moves forward; the clamp below cuts an oversized last entry to what is left.
        size_t size = piece < pieceSizes.size() ? pieceSizes[piece] : text.size() - offset;
        if (size == 0) size = 1;
        size = std::min(size, text.size() - offset);
        ++piece;
        whole.append(text, offset, size);
        offset += size;
        // Feed sees the whole text read so far plus how many bytes the last read added, the way a
        // receive loop would call it; for "ab" cut as {1,1} it gets ("a",1) and then ("ab",1).
        const bool decided = completeness.Feed(whole, size);
        // Every prefix is judged, not only the full text, so a scanner that answers early or late
        // fails at the first wrong byte count.
        const bool expected = acceptWhole(whole);
        if (decided != expected) {
            ADD_FAILURE() << "text \"" << printable(text) << "\": after " << whole.size() << " bytes the scanner says "
                          << decided << ", accept says " << expected;
            return;
        }
    }
    // Over a whole reply the full parser may run once at most. The empty text never enters the
    // loop, so for it only this count is checked.
    EXPECT_LE(completeness.WholeTextChecks(), 1u) << "text \"" << printable(text) << "\"";
}

// Every prefix one byte at a time, in random pieces, and in one piece.
void expectSameAsAcceptHoweverCut(const std::string& text, std::mt19937& random) {
    // One byte per read, the worst case for the scanner's carried state.
    expectSameAsAccept(text, std::vector<size_t>(text.size(), 1));
    for (int round = 0; round < 3; ++round) {
        std::vector<size_t> sizes;
        // Sizes 1 to 9 are drawn until they cover the text; for an empty text none are drawn, so
        // back() is never reached. The three rounds share the caller's generator, so the cuts
        // depend on the order of the texts.
        std::uniform_int_distribution<size_t> size(1, 9);
        for (size_t total = 0; total < text.size(); total += sizes.back()) sizes.push_back(size(random));
        expectSameAsAccept(text, sizes);
    }
    // The whole text in one read, when the scanner has no earlier state to lean on.
    expectSameAsAccept(text, {text.size()});
}

// ----- texts written by hand ---------------------------------------------------

const std::vector<std::string>& handWrittenTexts() {
    // Built once and kept. Strings with embedded NUL are built with an explicit length, because a
    // plain literal would end at the NUL.
    static const std::vector<std::string> texts = {
        // empty, white space, NUL
        "", " ", " \t\r\n", std::string("\0", 1), std::string(" \0{}", 4),
        // objects and arrays
        "{}", "[]", " { } ", "{\"a\":1}", "{\"a\":[1,2,{\"b\":null}],\"c\":\"}]\"}", "[[[[]]]]", "[[[[]]]",
        "{\"a\":1,}", "[1,]", "{\"a\"}", "{\"a\":}", "[}", "{]", "]", "}", "{{}}", "[1 2]", "{\"a\":1 \"b\":2}",
        "{\"success\":true,\"result\":{\"certificates\":[]}}\n", "{\"success\":true,\"result\":{}}\r\n\r\n",
        // what follows the value
        "{}{}", "{} {}", "{}x", "{}\n\n", "{},", "[] ]", "1 2", "\"a\"\"b\"", "true false", "null,",
        std::string("{}\0garbage", 10), std::string("[1]\0{", 5), std::string("\"x\"\0\"", 5),
        std::string("12\0 3", 5), std::string("true\0x", 6), std::string("1.\0", 3), std::string("{\0}", 3),
        std::string("[\"a\0\"]", 6),
        // strings
        "\"\"", "\"abc\"", "\"a\\\"b\"", "\"a\\\\\"", "\"a\\\\\\\"\"", "\"\\u0041\"", "\"\\u00\"", "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"", "\"\\ude00\"", "\"\\x\"", "\"tab\there\"", "\"line\nbreak\"", "\"\xc3\xa9\"", "\"\xe2\x82\xac\"",
        "\"\xf0\x9f\x98\x80\"", "\"\xc3\"", "\"\xff\"", "\"\xed\xa0\x80\"", "[\"]\"]", "{\"}\":\"{\"}", "[\"\\\\\"]",
        "[\"\\\"]", "\"unterminated",
        // literals
        "true", "false", "null", "tru", "nul", "fals", "trUe", "truex", "true ", " null\t", "nulll", "t", "n", "f",
        "[true,false,null]", "[tru]",
        // numbers
        "0", "-0", "1", "-", "--1", "+1", "01", "-01", "00", "0.", "0.0", ".5", "1.5", "1.5.5", "1e", "1e+", "1e-",
        "1e5", "1E5", "1e+5", "1e-5", "1e5e5", "1.e5", "1.0e", "12", "123456789", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e308", "1e309", "-1e309",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "0.1e309", "0.01e310",
        "1e-400", "1e-99999999999999999999999", "0e99999999999999999999999", "1e99999999999999999999999",
        "1e00000000000000000000308", "1e00000000000000000000309", "0.0000000000000000000000001e333", "12a",
        "1-", "1 ", "1\n", "[1e999]", "{\"a\":1e999}", "[-]", "[1.]", "1,", "0x10", "Infinity", "NaN", "-Infinity",
        overflowThreshold, belowOverflowThreshold, "-" + overflowThreshold, "-" + belowOverflowThreshold,
        overflowThreshold + ".0", belowOverflowThreshold + ".999999999999", "0." + overflowThreshold + "e309",
        "0." + belowOverflowThreshold + "e309", overflowThreshold.substr(0, 1) + "." + overflowThreshold.substr(1) + "e308",
        belowOverflowThreshold.substr(0, 1) + "." + belowOverflowThreshold.substr(1) + "e308",
        overflowThreshold + "e-1", overflowThreshold + "0e-1", overflowThreshold + "00000000000000000000001e-20",
        belowOverflowThreshold + std::string(400, '9') + "e-400", belowOverflowThreshold + std::string(400, '0') + "1e-401",
        std::string(308, '9'), std::string(309, '9'), std::string(310, '1'), std::string(400, '1') + "e-200",
        "0." + std::string(500, '0') + "1", "0." + std::string(500, '0') + "1e501", "0." + std::string(500, '0') + "2e809",
        // byte order mark
        "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB\xBF 1", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF{}", " \xEF\xBB\xBF{}",
        "\xEF\xBB\xBF\"x\"", "\xEF\xBB\xBFtrue", "\xBB\xBF{}",
        // stray bytes
        "x", "{}\xff", "\xff", "[\xff]", "/* comment */ {}", "{} // comment", "'a'", "[1,2", "{\"a\":\"b\"",
    };
    return texts;
}

TEST(ReplyCompleteness, DecidesLikeAcceptOnEveryPrefixOfHandWrittenTexts) {
    // A fixed seed keeps the random cuts the same on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (const std::string& text : handWrittenTexts()) {
        SCOPED_TRACE(printable(text));
        expectSameAsAcceptHoweverCut(text, random);
    }
}

// ----- generated texts ---------------------------------------------------------

class TextGenerator {
public:
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    // Values at depth 5 and deeper are only scalars, so at most five containers nest. Cases 3 and
    // 4 both give strings, making them twice as likely as null.
    std::string Value(int depth) {
        switch (pick(depth > 4 ? 5 : 7)) {
            case 0: return "null";
            case 1: return pick(2) ? "true" : "false";
            case 2: return Number();
            case 3:
            case 4: return String();
            case 5: return Array(depth + 1);
            default: return Object(depth + 1);
        }
    }

    // Optional white space on both sides, since a reply may carry leading or trailing blanks.
    std::string Document() { return Space() + Value(0) + Space(); }

    // A valid text damaged in one place.
    std::string Damaged(std::string text) {
        static const char interesting[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '1', '-', '.', 'e',
                                           '+', ' ', '\n', '\0', 't', 'u', 'x', '\xEF', '\xBB', '\xff', '/'};
        // Position lies in [0, size) for a non-empty text, so a replacement or deletion always
        // hits an existing byte and truncation always shortens.
        const size_t position = text.empty() ? 0 : pick(static_cast<int>(text.size()));
        const char byte = interesting[pick(sizeof(interesting))];
        // Five kinds of damage: replace, insert, delete, truncate at the position, or append.
        switch (pick(5)) {
            case 0:
                if (!text.empty()) text[position] = byte;
                break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(position), byte); break;
            case 2:
                if (!text.empty()) text.erase(position, 1);
                break;
            case 3: text.resize(position); break;
            default: text += byte; break;
        }
        return text;
    }

private:
    // The count must be at least 1; every caller passes a fixed count of 1 or more, or a text size
    // only when the text is not empty.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    std::string Space() {
        static const char* const spaces[] = {"", "", "", " ", "\n", "\t", "\r\n", "  "};
        // Three of the eight entries are empty, so most values have no space next to them.
        return spaces[pick(8)];
    }

    std::string Digits(int maxCount) {
        std::string digits;
        // One to maxCount digits, and the first may be 0.
        const int count = 1 + pick(maxCount);
        for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + pick(10));
        return digits;
    }

    std::string Number() {
        std::string number = pick(3) == 0 ? "-" : "";
        // A nonzero lead digit followed by the tail of Digits avoids the leading zeros JSON
        // forbids. One time in six the integer part may run to 340 digits, past the 309 of the
        // largest double, which lets some generated numbers overflow.
        number += pick(4) == 0 ? std::string("0") : std::string(1, static_cast<char>('1' + pick(9))) + Digits(pick(6) == 0 ? 340 : 6).substr(1);
        if (pick(3) == 0) number += "." + Digits(8);
        if (pick(3) == 0) {
            number += pick(2) ? "e" : "E";
            const int sign = pick(3);
            if (sign == 1) number += "+";
            if (sign == 2) number += "-";
            // Three-digit exponents can reach e999, another route to a value no double can hold.
            number += Digits(pick(4) == 0 ? 3 : 2);
        }
        return number;
    }

    std::string String() {
        static const char* const pieces[] = {"a", "Z", " ", "\\\"", "\\\\", "\\/", "\\n", "\\u00e9", "\\ud83d\\ude00",
                                             "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "{", "]", ":", ","};
        std::string text = "\"";
        // Zero to five pieces; escapes, multibyte UTF-8 and bytes such as '{', ']', ':' and ','
        // check that the scanner does not read structure inside a string.
        const int count = pick(6);
        for (int i = 0; i < count; ++i) text += pieces[pick(16)];
        return text + "\"";
    }

    std::string Array(int depth) {
        std::string text = "[" + Space();
        // Zero to three elements, commas only between them, with optional space around each.
        const int count = pick(4);
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += "," + Space();
            text += Value(depth) + Space();
        }
        return text + "]";
    }

    std::string Object(int depth) {
        std::string text = "{" + Space();
        const int count = pick(4);
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += "," + Space();
            text += String() + Space() + ":" + Space() + Value(depth) + Space();
        }
        return text + "}";
    }

    std::mt19937 random_;
};

TEST(ReplyCompleteness, DecidesLikeAcceptOnEveryPrefixOfGeneratedTexts) {
    // Fixed seeds for both the texts and the cuts keep the run the same each time.
    TextGenerator generator(20240611);
    std::mt19937 random(11);
    const int count = 4000;
    int valid = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = generator.Document();
        SCOPED_TRACE(printable(text));
        if (acceptWhole(text)) ++valid;  // invalid only when a long number overflows
        expectSameAsAcceptHoweverCut(text, random);
        // Each document is also tested once and twice damaged, so invalid texts are exercised as
        // often as valid ones.
        const std::string damaged = generator.Damaged(text);
        SCOPED_TRACE(printable(damaged));
        expectSameAsAcceptHoweverCut(damaged, random);
        expectSameAsAcceptHoweverCut(generator.Damaged(generator.Damaged(text)), random);
    }
    // With 4000 documents, more than 3600 must be valid, so the generator mostly yields texts the
    // parser accepts and the test does not only exercise rejection.
    EXPECT_GT(valid, count * 9 / 10);
}

// ----- linear work -------------------------------------------------------------

std::string largeReply(size_t approximateSize) {
    // Entries are added until the size reaches approximateSize, so the reply passes it by at most
    // one entry plus the three closing bytes.
    std::string reply = "{\"success\":true,\"result\":{\"certificates\":[";
    for (int i = 0; reply.size() < approximateSize; ++i) {
        if (i > 0) reply += ",";
        // Each note holds an escaped quote, a brace, a bracket and an escaped backslash inside a
        // string; none of them may end the reply early.
        reply += "{\"keyId\":\"key-" + std::to_string(i) + "\",\"content\":\"" + std::string(900, 'A') +
                 "\",\"note\":\"quote \\\" brace } bracket ] \\\\\"}";
    }
    return reply + "]}}";
}

TEST(ReplyCompleteness, AsksTheParserAtMostOnceWhileAReplyTricklesIn) {
    const std::string reply = largeReply(200000) + "\r\n";
    ReplyCompleteness completeness;
    std::string whole;
    for (size_t i = 0; i < reply.size(); ++i) {
        whole += reply[i];
        // About 200000 one-byte reads; the scanner must follow them without re-parsing the text
        // each time.
        const bool complete = completeness.Feed(whole, 1);
        // The object closes just before the final line break.
        ASSERT_EQ(complete, i + 3 >= reply.size()) << "after " << whole.size() << " bytes";
    }
    // Exactly one parse: the scanner asks only once the outer object has closed. With the reply
    // ending "}\r\n", that is at i = size - 3, and the two line-break bytes that follow need no
    // new parse.
    EXPECT_EQ(completeness.WholeTextChecks(), 1u);
}

TEST(ReplyCompleteness, StopsAskingOnceTheTextCanNeverBeComplete) {
    ReplyCompleteness completeness;
    std::string whole = "{\"a\":1e999}";  // closes, but the parser refuses the overflow
    // One parse is spent on the closed object, and its refusal is final.
    EXPECT_FALSE(completeness.Feed(whole, whole.size()));
    EXPECT_EQ(completeness.WholeTextChecks(), 1u);
    for (int i = 0; i < 1000; ++i) {
        whole += " ";
        // Trailing blanks cannot fix a refused value, so no further parse is spent on them.
        EXPECT_FALSE(completeness.Feed(whole, 1));
    }
    EXPECT_EQ(completeness.WholeTextChecks(), 1u);

    ReplyCompleteness secondValue;
    std::string twoValues = "{}";
    // "{}" is complete and costs the one parse.
    EXPECT_TRUE(secondValue.Feed(twoValues, 2));
    twoValues += "{}";
    // A second value after the first can never be accepted, so this is decided without the parser,
    // and white space after it changes nothing.
    EXPECT_FALSE(secondValue.Feed(twoValues, 2));
    twoValues += "   ";
    EXPECT_FALSE(secondValue.Feed(twoValues, 3));
    EXPECT_EQ(secondValue.WholeTextChecks(), 1u);
}

TEST(ReplyCompleteness, FollowsALongBareNumberWithoutAskingTheParser) {
    // A top-level number is complete at every read that ends inside it, as long
    // as it stays finite; its value is tracked, not re-parsed.
    const std::string number = "-" + std::string(300, '7') + "." + std::string(20000, '3') + "e9";
    ReplyCompleteness completeness;
    std::string whole;
    for (size_t i = 0; i < number.size(); ++i) {
        whole += number[i];
        const bool complete = completeness.Feed(whole, 1);
        // The reference parse runs only at every 997th prefix and the last three, which keeps the
        // reference work small. Those last three are "...3" (finite, true), "...3e" (unfinished,
        // false) and "...3e9" (overflows, false).
        if (i % 997 == 0 || i + 3 >= number.size()) {
            ASSERT_EQ(complete, acceptWhole(whole)) << "after " << whole.size() << " bytes";
        }
    }
    // A read of zero new bytes still gives the current decision.
    EXPECT_FALSE(completeness.Feed(whole, 0));  // -7.7e299 times 1e9 overflows
    // Zero: the value of a bare number is tracked as it grows, not parsed.
    EXPECT_EQ(completeness.WholeTextChecks(), 0u);
}

TEST(ReplyCompleteness, LongNumbersAroundTheOverflowBoundaryDecideLikeAccept) {
    std::mt19937 random(3);
    // Each text has far more digits than a double can hold, and the exponent moves the value back
    // near the boundary. "0." + 2000 zeros + the threshold + "e2309" equals the threshold itself
    // (2309 = 2000 + 309 places), so it overflows, while the same with the number one below stays
    // finite. 2000 ones with e-1700 is about 1.1e299 and finite; with e-1690 it is about 1.1e309
    // and overflows.
    const std::vector<std::string> texts = {
        overflowThreshold + std::string(3000, '0'),
        belowOverflowThreshold + std::string(3000, '9') + "e-3000",
        belowOverflowThreshold + "." + std::string(3000, '9'),
        "0." + std::string(2000, '0') + overflowThreshold + "e2309",
        "0." + std::string(2000, '0') + belowOverflowThreshold + "e2309",
        std::string(2000, '1') + "e-1700",
        std::string(2000, '1') + "e-1690",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(printable(text));
        std::vector<size_t> sizes;
        // Random reads of 1 to 40 bytes plus one whole read. These texts run to thousands of
        // bytes, and byte-by-byte reads would call the reference parser once per byte.
        std::uniform_int_distribution<size_t> size(1, 40);
        for (size_t total = 0; total < text.size(); total += sizes.back()) sizes.push_back(size(random));
        expectSameAsAccept(text, sizes);
        expectSameAsAccept(text, {text.size()});
    }
}

TEST(ReplyCompleteness, ATextThatDoesNotContinueTheFedOneIsScannedAgain) {
    ReplyCompleteness completeness;
    // An open object with one more byte to come is not complete.
    EXPECT_FALSE(completeness.Feed("{\"a\":", 5));
    // A caller that lost count: the decision is still accept's.
    EXPECT_TRUE(completeness.Feed("[1, 2]", 3));
    // A count larger than the text itself must not break the decision.
    EXPECT_FALSE(completeness.Feed("[1, 2] x", 100));
}

}  // namespace
