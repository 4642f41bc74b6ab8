// Base64, hex, request identifiers, the self-start flag and the Linux stand-in
// for proc_pidpath.
#include <gtest/gtest.h>
#include <libproc.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "test_logger_support.h"
#include "util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

testlog::LogTail& logTail() {
    // Static, so the offset carries over from test to test, and each call returns only lines
    // written since the last read. TMPDIR is the directory made in main, and the default base name
    // is used.
    static testlog::LogTail tail(testlog::LogFilePathFor(std::getenv("TMPDIR")));
    return tail;
}

std::vector<testlog::LogLine> newLogLines() {
    std::vector<testlog::LogLine> parsed;
    for (const std::string& text : logTail().NewLines()) {
        testlog::LogLine line;
        // A line that does not parse fails the running test but is still returned.
        EXPECT_TRUE(testlog::ParseLogLine(text, line)) << text;
        parsed.push_back(line);
    }
    return parsed;
}

bool isLowerHexId(const std::string& id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Defined first so that it also covers the first identifier of the process.
TEST(GenUnsafeRandomId, LeavesTheHostsRandSequenceAlone) {
    std::srand(1234);
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(std::rand());

    std::srand(1234);
    std::vector<int> observed;
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(isLowerHexId(Util::GenUnsafeRandomId()));
        observed.push_back(std::rand());
    }
    EXPECT_EQ(observed, expected);
}

TEST(GenUnsafeRandomId, SixteenLowerCaseHexDigitsCoveringTheWholeAlphabet) {
    std::set<std::string> seen;
    std::vector<std::set<char>> digitsAtPosition(16);
    // 4000 draws must give no repeated id and all 16 digits at each of the 16 positions.
    for (int i = 0; i < 4000; ++i) {
        const std::string id = Util::GenUnsafeRandomId();
        ASSERT_TRUE(isLowerHexId(id)) << id;
        seen.insert(id);
        for (size_t p = 0; p < 16; ++p) digitsAtPosition[p].insert(id[p]);
    }
    EXPECT_EQ(seen.size(), 4000u);
    for (size_t p = 0; p < 16; ++p) EXPECT_EQ(digitsAtPosition[p].size(), 16u) << "position " << p;
}

TEST(GenUnsafeRandomId, ConcurrentCallersGetWellFormedDistinctIds) {
    constexpr int threadCount = 8;
    constexpr int perThread = 500;
    std::vector<std::vector<std::string>> ids(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&ids, t] {
            // Each thread writes only its own vector, so the collection needs no lock;
            // distinctness is checked after all threads join.
            for (int i = 0; i < perThread; ++i) ids[t].push_back(Util::GenUnsafeRandomId());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : ids) {
        for (const auto& id : list) {
            EXPECT_TRUE(isLowerHexId(id)) << id;
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(threadCount * perThread));
}

struct DecodeCase {
    const char* name;
    std::string text;
    Bytes expected;
};

// gtest prints a parameter with this overload, so failure messages show only the case name.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, AcceptsAndDecodes) {
    newLogLines();
    Bytes out{0xEE, 0xEE};  // stale content must go
    EXPECT_TRUE(Util::Base64StringToBytes(GetParam().text, out));
    EXPECT_EQ(out, GetParam().expected);
    // A successful decode writes nothing to the log.
    EXPECT_TRUE(newLogLines().empty());
}

// Decoding skips '=' wherever it appears, as well as spaces, tabs, carriage returns and line
// feeds. Leftover characters that cannot fill a byte are dropped: "QUJDR" gives ABC, and a lone
// "Q" gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    testing::Values(
        DecodeCase{"Empty", "", {}},
        DecodeCase{"TwoCharsTwoPads", "QQ==", {0x41}},
        DecodeCase{"TwoCharsNoPads", "QQ", {0x41}},
        DecodeCase{"PadsBetweenAndAfter", "Q=Q=", {0x41}},
        DecodeCase{"PadsEverywhere", "==Q=Q==", {0x41}},
        DecodeCase{"FourCharsNoPadding", "QUJD", bytesOf("ABC")},
        DecodeCase{"SingleCharGivesNothing", "Q", {}},
        DecodeCase{"TrailingLoneChar", "QUJDR", bytesOf("ABC")},
        DecodeCase{"OnlyPadding", "====", {}},
        DecodeCase{"LineBreaksAndBlanks", " Zm9v\r\nYm\tFy \n", bytesOf("foobar")},
        DecodeCase{"BrokenMidGroup", "Z\nm\r9 v\tY g", bytesOf("foob")},
        DecodeCase{"HighSymbols", "+/+/", {0xFB, 0xFF, 0xBF}},
        DecodeCase{"AllSymbols", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                   {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
                    0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
                    0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
                    0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct InvalidCase {
    const char* name;
    std::string text;
    Bytes decodedBefore;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class Base64DecodeInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(Base64DecodeInvalid, StopsWithOneErrorLine) {
    newLogLines();
    Bytes out;
    EXPECT_FALSE(Util::Base64StringToBytes(GetParam().text, out));
    // Bytes decoded before the bad character stay in the output, e.g. "QU*D" keeps 0x41 from Q and
    // U.
    EXPECT_EQ(out, GetParam().decodedBefore);
    const auto lines = newLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERR");
    EXPECT_EQ(lines[0].sourceFile, "util.cpp");
    EXPECT_EQ(lines[0].message, "[Base64StringToBytes] Invalid base64 character");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeInvalid,
    testing::Values(InvalidCase{"AfterTwoChars", "QU*D", {0x41}},
                    InvalidCase{"FirstChar", "*QUJD", {}},
                    InvalidCase{"UrlSafeMinus", "QUJD-A==", bytesOf("ABC")},
                    InvalidCase{"UrlSafeUnderscore", "_w==", {}},
                    InvalidCase{"NonAsciiByte", "QUJD\xC3\xA9", bytesOf("ABC")},
                    InvalidCase{"NulByte", std::string("QU\0D", 4), {0x41}},
                    InvalidCase{"VerticalTab", "QU\vJD", {0x41}}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

TEST(BytesToBase64String, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const Bytes data = bytesOf(plain);
        EXPECT_EQ(Util::BytesToBase64String(data.data(), data.size()), encoded) << plain;
    }
}

TEST(BytesToBase64String, MatchesOpenSslAndRoundTrips) {
    std::mt19937 engine(7);
    for (size_t length = 0; length <= 300; ++length) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<uint8_t>(engine());
        const std::string ours = Util::BytesToBase64String(data.data(), data.size());

        // Room for the padded length plus the NUL that EVP_EncodeBlock writes; its return value
        // leaves out the NUL, hence the resize.
        std::string reference(((length + 2) / 3) * 4 + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()), data.data(),
                                            static_cast<int>(length));
        reference.resize(static_cast<size_t>(written));
        ASSERT_EQ(ours, reference) << "length " << length;

        Bytes decoded;
        ASSERT_TRUE(Util::Base64StringToBytes(ours, decoded));
        ASSERT_EQ(decoded, data) << "length " << length;
    }
}

TEST(BytesToHex, MarkersAndTruncation) {
    const uint8_t some[] = {0x00, 0xAB, 0xFF, 0x10};
    EXPECT_EQ(Util::BytesToHex(nullptr, 0), "<null>");
    // A null pointer gives "<null>" whatever the length.
    EXPECT_EQ(Util::BytesToHex(nullptr, 5), "<null>");
    EXPECT_EQ(Util::BytesToHex(some, 0), "<empty>");
    EXPECT_EQ(Util::BytesToHex(some, sizeof(some)), "00abff10");

    Bytes sixtyFive(65);
    for (size_t i = 0; i < sixtyFive.size(); ++i) sixtyFive[i] = static_cast<uint8_t>(i * 7);
    std::string expected64;
    for (size_t i = 0; i < 64; ++i) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02x", sixtyFive[i]);
        expected64 += pair;
    }
    EXPECT_EQ(Util::BytesToHex(sixtyFive.data(), 64), expected64);
    // Anything longer than 64 bytes prints the first 64 followed by the marker, whatever the real
    // length.
    EXPECT_EQ(Util::BytesToHex(sixtyFive.data(), 65), expected64 + "...(truncated)");
    EXPECT_EQ(Util::BytesToHex(sixtyFive.data(), 100000), expected64 + "...(truncated)");
}

struct Utf8RepairCase {
    const char* name;
    std::string text;
    std::string repaired;
};

class RepairUtf8 : public ::testing::TestWithParam<Utf8RepairCase> {};

TEST_P(RepairUtf8, ReplacesEachIllFormedPartWithOneReplacementCharacter) {
    const std::string repaired = Util::RepairUtf8(GetParam().text);
    EXPECT_EQ(repaired, GetParam().repaired);
    // What comes out is always accepted by the strict serialiser of the request.
    EXPECT_NO_THROW(nlohmann::json(repaired).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

// The UTF-8 encoding of U+FFFD, the replacement character.
#define FFFD "\xEF\xBF\xBD"
// A sequence that is cut short becomes one replacement: "app\xE2\x82" gives "app" plus one. Bytes
// that can never be part of a valid sequence, such as overlong leads, surrogate or above-range
// bytes, each become one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8,
    ::testing::Values(
        Utf8RepairCase{"Empty", "", ""},
        Utf8RepairCase{"ValidKept", "Pr\xC3\xBC" "fer \xE2\x82\xAC \xF0\x9F\x94\x91", "Pr\xC3\xBC" "fer \xE2\x82\xAC \xF0\x9F\x94\x91"},
        Utf8RepairCase{"Latin1Name", "host-\xE9t\xE9", "host-" FFFD "t" FFFD},
        Utf8RepairCase{"TruncatedAtEnd", "app\xE2\x82", "app" FFFD},
        Utf8RepairCase{"TruncatedBeforeAscii", "\xF0\x9F\x94x", FFFD "x"},
        Utf8RepairCase{"LoneContinuations", "\x80\xBF", FFFD FFFD},
        Utf8RepairCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", FFFD FFFD FFFD FFFD FFFD},
        Utf8RepairCase{"Surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        Utf8RepairCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80\xF5", FFFD FFFD FFFD FFFD FFFD},
        Utf8RepairCase{"HighestCodePointKept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Utf8RepairCase{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<Utf8RepairCase>& info) { return std::string(info.param.name); });
#undef FFFD

TEST(RepairUtf8, AnyBytesBecomeStrictUtf8AndValidTextStaysAsItIs) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        // Lengths cycle through 1 to 24 bytes.
        std::string text(1 + round % 24, '\0');
        for (char& c : text) c = static_cast<char>(byte(generator));
        const std::string repaired = Util::RepairUtf8(text);
        ASSERT_NO_THROW(nlohmann::json(repaired).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
        // Repairing twice changes nothing, so repaired text counts as well formed.
        EXPECT_EQ(Util::RepairUtf8(repaired), repaired);
    }
}

// The request writer leaves the JSON library out for texts found well formed,
// so the decision must be the library's own: its strict serialiser refuses
// exactly the texts found ill-formed. Every text of one and two bytes, and
// three- and four-byte texts at the edges of every continuation range.
TEST(IsWellFormedUtf8, DecidesAsTheStrictJsonSerialiser) {
    const auto serialiserAccepts = [](const std::string& text) {
        try {
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
            return true;
        } catch (const nlohmann::json::type_error&) {
            return false;
        }
    };
    std::vector<std::string> texts = {""};
    for (int first = 0; first < 256; ++first) {
        texts.push_back(std::string(1, static_cast<char>(first)));
        for (int second = 0; second < 256; ++second) texts.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    // Values on either side of each boundary of the 0x80–0xBF continuation range and of its
    // narrower sub-ranges, plus ASCII and bytes that are never continuations.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int lead = 0xC0; lead < 256; ++lead) {
        for (const unsigned char second : edges) {
            for (const unsigned char third : edges) {
                const std::string three = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)};
                texts.push_back(three);
                for (const unsigned char fourth : edges) texts.push_back(three + static_cast<char>(fourth));
            }
        }
    }
    size_t wellFormed = 0;
    for (const std::string& text : texts) {
        const bool expected = serialiserAccepts(text);
        ASSERT_EQ(Util::IsWellFormedUtf8(text), expected) << ::testing::PrintToString(text);
        if (expected) ++wellFormed;
    }
    EXPECT_GT(wellFormed, 128u + 1920u);  // all of ASCII alone and every two-byte character, at least
}

TEST(SelfStartSupported, DefaultBuildAllowsIt) {
    ASSERT_STREQ(BRM_SELF_START, "TRUE");
    EXPECT_TRUE(Util::SelfStartSupported());
}

TEST(ProcPidPath, ReturnsOwnExecutablePath) {
    char expected[PROC_PIDPATHINFO_MAXSIZE] = {};
    // readlink writes no terminating NUL; the zeroed array and size-1 leave one.
    const ssize_t expectedLength = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(expectedLength, 0);

    char path[4096];
    // Filled with 'x' so EXPECT_STREQ fails unless proc_pidpath writes the terminating NUL itself.
    memset(path, 'x', sizeof(path));
    const int length = proc_pidpath(getpid(), path, sizeof(path));
    EXPECT_EQ(length, expectedLength);
    EXPECT_STREQ(path, expected);
}

TEST(ProcPidPath, FailsWhenTheBufferIsTooSmallOrThePidIsUnknown) {
    char expected[PROC_PIDPATHINFO_MAXSIZE] = {};
    const ssize_t expectedLength = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(expectedLength, 1);

    std::vector<char> exact(static_cast<size_t>(expectedLength));  // no room for the NUL
    EXPECT_EQ(proc_pidpath(getpid(), exact.data(), static_cast<uint32_t>(exact.size())), 0);
    char tiny[1];
    // A size of 0 fails even though the buffer pointer is valid.
    EXPECT_EQ(proc_pidpath(getpid(), tiny, 0), 0);
    char path[4096];
    EXPECT_EQ(proc_pidpath(-1, path, sizeof(path)), 0);
    // 2147483647 is the largest int, used as a pid expected not to exist.
    EXPECT_EQ(proc_pidpath(2147483647, path, sizeof(path)), 0);
}

TEST(GetProcessName, IsThisTestsExecutable) {
    EXPECT_EQ(Util::GetProcessName(), "tavrin_test_util");
}

}  // namespace

int main(int argc, char** argv) {
    if (testlog::UseFreshTemporaryDirectory().empty()) return 2;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // When any test failed, the directory and its log are left in place.
    if (result == 0) testlog::RemoveTemporaryDirectory();
    return result;
}
