// The command client against a scripted transport: the request envelope, the
// reply envelope with every failure it can report, the self-start sequence and
// the three commands' result handling, each with the log lines it writes.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_allocations.h"
#include "fakes/fake_seams.h"
#include "nolt_client.h"
#include "test_logger_support.h"

namespace {

// Set by main before any test runs. Each fixture's LogTail reads it when the fixture is built, and
// that happens during RUN_ALL_TESTS, after the assignment.
std::string logFilePath;

// Level and message of the log lines written since the previous call.
class LogLines {
public:
    // Turns every raw line since the last call into "LEVEL message", for example "DBG
    // [sendRequest] Completed.". A line the parser rejects is kept as "UNPARSED <raw>", so a
    // failing comparison shows it instead of dropping it.
    std::vector<std::string> New() {
        std::vector<std::string> lines;
        for (const std::string& raw : tail_.NewLines()) {
            testlog::LogLine line;
            lines.push_back(testlog::ParseLogLine(raw, line) ? line.level + " " + line.message : "UNPARSED " + raw);
        }
        return lines;
    }

private:
    // A member initializer, so the tail opens the file named by logFilePath when the fixture is
    // built, not when the program starts.
    testlog::LogTail tail_{logFilePath};
};

// A success reply listing one certificate, keyId "k1" and serialNumber "0A1B". Several tests reuse
// it. The out-of-memory test checks that exact serial number to tell a whole result from a partial
// one.
const std::string certificateListReply =
    R"({"success":true,"result":{"certificates":[{"keyId":"k1","content":"AQID","serialNumber":"0A1B"}]}})";

class ClientTest : public ::testing::Test {
protected:
    // ResetSeams clears what the previous test left in the fakes. This includes the scripted
    // answers, the recorded requests and events, and the process name, which afterwards is sent as
    // "test-process".
    void SetUp() override {
        fake::ResetSeams();
        // Drains the log without checking it. Otherwise the first NewLogLines of this test would
        // also return lines from tests that ran before it in the same process.
        log_.New();  // skip what earlier tests wrote
    }

    std::vector<std::string> NewLogLines() { return log_.New(); }

    // The only request sent, with its random id replaced by "ID".
    std::string OnlyRequestWithoutId() {
        // Both a missing request and an extra one are reported here, before the text is compared.
        EXPECT_EQ(fake::SentRequests().size(), 1u);
        // Returning an empty text instead of calling front() on an empty vector makes the caller's
        // comparison fail cleanly rather than crash.
        if (fake::SentRequests().empty()) return std::string();
        // Matches exactly sixteen lowercase hex digits in the id member. It is static, so it is
        // built only once across all calls.
        static const std::regex id(R"("id":"[0-9a-f]{16}")");
        const std::string& request = fake::SentRequests().front();
        // regex_replace leaves the text unchanged when nothing matches. This check reports an id
        // of the wrong shape directly, not only as a puzzling mismatch later.
        EXPECT_TRUE(std::regex_search(request, id)) << request;
        return std::regex_replace(request, id, "\"id\":\"ID\"");
    }

    LogLines log_;
};

// Exact equality, not substring. Tests that look for one line among many use it when the lines
// around it are not pinned down.
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const auto& line : lines) {
        if (line == wanted) return true;
    }
    return false;
}

// Each line goes on its own indented row, so a failure message shows the whole log readably.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

// ----- request envelope --------------------------------------------------------

TEST_F(ClientTest, ListCertificatesSendsTheCompactEnvelopeWithMembersInKeyOrder) {
    // An empty certificate list is enough for a successful reply. This test is about the request
    // text, not the result.
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"certificates":[]}})")});
    ListCertificatesResponse response;
    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);

    // The members come out alphabetically, with no spaces, and params is an empty object for a
    // command that takes no arguments.
    EXPECT_EQ(OnlyRequestWithoutId(), R"({"command":"ListCertificates","id":"ID","params":{},"process":"test-process"})");
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "DBG [sendRequest] Sending command ListCertificates",
                                 "DBG [sendRequest] Completed.",
                                 "INF [ListCertificates] Received 0 certificates",
                             }));
}

TEST_F(ClientTest, SignHashSendsSerialNumberOnlyWhenGivenAndRawUtf8) {
    const std::string reply = R"({"success":true,"result":{"keyId":"k","signature":"AA=="}})";
    // A name made of multibyte UTF-8 sequences. The expected request carries these bytes
    // unescaped.
    fake::SetProcessName("Pr\xc3\xbc" "fer \xe2\x82\xac.app");
    SignHashResponse response;

    fake::ScriptTransport({fake::Answer(0, reply)});
    // With an empty serial number, the expected params hold no serialNumber member at all.
    ASSERT_EQ(NoltNativeClient::SignHash("schl\xc3\xbcssel", "", "sha256", {1, 2, 3}, &response), BRM_STATUS_SUCCESS);
    EXPECT_EQ(OnlyRequestWithoutId(),
              "{\"command\":\"SignHash\",\"id\":\"ID\",\"params\":{\"hash\":\"AQID\",\"hashAlgorithm\":\"sha256\","
              "\"keyId\":\"schl\xc3\xbcssel\"},\"process\":\"Pr\xc3\xbc" "fer \xe2\x82\xac.app\"}");

    // Clears the first request, so OnlyRequestWithoutId again sees exactly one. It also puts the
    // process name back to "test-process", which the second expected text relies on.
    fake::ResetSeams();
    fake::ScriptTransport({fake::Answer(0, reply)});
    // The quote and backslash in the keyId must come out escaped. The empty hash becomes "".
    // "SHA256" is passed on with its case unchanged.
    ASSERT_EQ(NoltNativeClient::SignHash("k\"\\", "0A1B", "SHA256", {}, &response), BRM_STATUS_SUCCESS);
    EXPECT_EQ(OnlyRequestWithoutId(),
              R"({"command":"SignHash","id":"ID","params":{"hash":"","hashAlgorithm":"SHA256","keyId":"k\"\\",)"
              R"("serialNumber":"0A1B"},"process":"test-process"})");
}

// The request's texts come out as the JSON library writes them: every ASCII
// byte, the escaped ones included, and characters of two, three and four bytes.
TEST_F(ClientTest, RequestTextsAreWrittenAsTheJsonLibraryWritesThem) {
    std::string keyId;
    // All 128 ASCII bytes, starting with NUL and the control characters, so every escape the
    // library may use appears in the text.
    for (int c = 0; c < 0x80; ++c) keyId += static_cast<char>(c);
    keyId += "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\x91\xF4\x8F\xBF\xBF";
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"keyId":"k","rsaPublicExponent":"AQAB","rsaModulus":"AA=="}})")});
    ExportKeyResponse response;
    ASSERT_EQ(NoltNativeClient::ExportKey(keyId, &response), BRM_STATUS_SUCCESS);
    // The expected text builds the keyId with the JSON library itself, so the test pins "same as
    // the library's default dump" rather than one particular escaping.
    EXPECT_EQ(OnlyRequestWithoutId(), R"({"command":"ExportKey","id":"ID","params":{"keyId":)" +
                                          nlohmann::json(keyId).dump() + R"(},"process":"test-process"})");
}

// Unlike SignHash, no other argument goes into params.
TEST_F(ClientTest, ExportKeySendsTheKeyIdOnly) {
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"keyId":"k","rsaPublicExponent":"AQAB","rsaModulus":"AA=="}})")});
    ExportKeyResponse response;
    ASSERT_EQ(NoltNativeClient::ExportKey("key one", &response), BRM_STATUS_SUCCESS);
    EXPECT_EQ(OnlyRequestWithoutId(), R"({"command":"ExportKey","id":"ID","params":{"keyId":"key one"},"process":"test-process"})");
}

// Both calls send identical arguments, so their texts can differ only in the id.
TEST_F(ClientTest, EveryCommandGetsAFreshId) {
    fake::ScriptTransport({fake::Answer(0, certificateListReply), fake::Answer(0, certificateListReply)});
    ListCertificatesResponse response;
    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);
    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);
    ASSERT_EQ(fake::SentRequests().size(), 2u);
    EXPECT_NE(fake::SentRequests()[0], fake::SentRequests()[1]);
}

// Texts the caller gives that cannot be written as strict UTF-8 JSON: the
// command fails with 5 and nothing is sent.
TEST_F(ClientTest, TextThatIsNotUtf8IsRefusedBeforeSending) {
    SignHashResponse signResponse;
    // The bad bytes are placed in the keyId, then the serial number, then the hash algorithm. This
    // shows each text argument is checked, not only the first.
    EXPECT_EQ(NoltNativeClient::SignHash("key\xff", "", "sha256", {1}, &signResponse), BRM_STATUS_INVALID_DATA);
    EXPECT_EQ(NoltNativeClient::SignHash("key", "\xc3", "sha256", {1}, &signResponse), BRM_STATUS_INVALID_DATA);
    EXPECT_EQ(NoltNativeClient::SignHash("key", "", "sha\x80", {1}, &signResponse), BRM_STATUS_INVALID_DATA);
    ExportKeyResponse exportResponse;
    // A three-byte sequence that strict UTF-8 refuses, given to the other command that takes text.
    EXPECT_EQ(NoltNativeClient::ExportKey("\xed\xa0\x80", &exportResponse), BRM_STATUS_INVALID_DATA);

    // Nothing reaches the transport: the failure happens while the request is being written,
    // before sending.
    EXPECT_TRUE(fake::SentRequests().empty());
    const auto lines = NewLogLines();
    // One line for each of the four calls. Type error 316 is the JSON library's report of invalid
    // UTF-8 met while dumping.
    ASSERT_EQ(lines.size(), 4u) << joined(lines);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("ERR [sendRequest] Unexpected exception: '[json.exception.type_error.316] ", 0), 0u)
            << line;
    }
}

// The executable's name is not the caller's text: a name that is not UTF-8 is
// sent with U+FFFD in place of each bad sequence, so such a host still works.
TEST_F(ClientTest, ProcessNameThatIsNotUtf8IsSentRepaired) {
    // Unlike the caller's texts, the bad bytes in the process name do not fail the command.
    fake::SetProcessName("host-\xe9t\xe9");
    fake::ScriptTransport({fake::Answer(0, certificateListReply)});
    ListCertificatesResponse response;
    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);
    EXPECT_EQ(OnlyRequestWithoutId(), "{\"command\":\"ListCertificates\",\"id\":\"ID\",\"params\":{},"
                                      "\"process\":\"host-\xef\xbf\xbdt\xef\xbf\xbd\"}");
    // The reply is still read normally: the one certificate of certificateListReply is returned.
    EXPECT_EQ(response.certificates.size(), 1u);
}

// ----- reply envelope ----------------------------------------------------------

struct ReplyCase {
    const char* name;
    std::string reply;
    // What ListCertificates must return for this reply.
    BRM_STATUS status;
    std::string logLine;      // the last line written
    bool logLineIsPrefix;     // exception texts come from the JSON library
};

// Each table row runs with a fresh fixture, so SetUp resets the fakes and drains the log for every
// row.
class ReplyEnvelopeTest : public ClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyEnvelopeTest, GivesTheStatusAndLogLineOfTheFailureTable) {
    const ReplyCase& c = GetParam();
    fake::ScriptTransport({fake::Answer(0, c.reply)});
    ListCertificatesResponse response;
    // A prior entry in the response lets the test show that a failed command leaves the caller's
    // result exactly as it was.
    response.certificates.push_back({"before", "", {9}});

    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), c.status);

    ASSERT_EQ(response.certificates.size(), 1u);  // untouched on failure
    EXPECT_EQ(response.certificates[0].keyId, "before");
    const auto lines = NewLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "DBG [sendRequest] Sending command ListCertificates");
    if (c.logLineIsPrefix) {
        // rfind with position 0 is a starts-with test. The rest of the text comes from the JSON
        // library and is not pinned.
        EXPECT_EQ(lines.back().rfind(c.logLine, 0), 0u) << joined(lines);
        // The guard wraps the exception text in quotes, so the line must end with the closing one.
        EXPECT_EQ(lines.back().back(), '\'');
    } else {
        EXPECT_EQ(lines.back(), c.logLine) << joined(lines);
    }
    // Only a failure inside ListCertificates comes after "Completed.", giving three lines. Every
    // failure inside sendRequest gives two. For example, ResultNull logs Sending, Completed and
    // the certificates line, while SuccessWithoutResult logs Sending and the result line.
    EXPECT_EQ(lines.size(), c.status == BRM_STATUS_MISSING_FIELD && c.logLine.find("ListCertificates") != std::string::npos ? 3u : 2u)
        << joined(lines);
}

// The common start of every line the exchange's exception guard writes.
const char unexpected[] = "ERR [sendRequest] Unexpected exception: '";

// Wrong JSON or wrong member types throw and give INVALID_DATA. A missing result gives
// MISSING_FIELD. A missing or empty error code gives UNKNOWN_ERROR, and so does a reply with no
// success member. Codes match exactly, so a different case or a trailing blank does not map. A
// reply id that differs from the request is not checked. The lambda gives each row a readable test
// name.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, ReplyEnvelopeTest,
    ::testing::Values(
        ReplyCase{"NotJson", "{\"success\":tru", BRM_STATUS_INVALID_DATA, unexpected, true},
        ReplyCase{"Array", "[{\"success\":true,\"result\":{}}]", BRM_STATUS_INVALID_DATA, unexpected, true},
        ReplyCase{"Number", "12", BRM_STATUS_INVALID_DATA, unexpected, true},
        ReplyCase{"SuccessAsString", R"({"success":"true","result":{}})", BRM_STATUS_INVALID_DATA, unexpected, true},
        ReplyCase{"SuccessAsNull", R"({"success":null})", BRM_STATUS_INVALID_DATA, unexpected, true},
        ReplyCase{"ErrorCodeAsNumber", R"({"success":false,"errorCode":9})", BRM_STATUS_INVALID_DATA, unexpected, true},
        ReplyCase{"ErrorAsNull", R"({"success":false,"errorCode":"Unknown","error":null})", BRM_STATUS_INVALID_DATA,
                  unexpected, true},
        ReplyCase{"SuccessWithoutResult", R"({"success":true})", BRM_STATUS_MISSING_FIELD,
                  "ERR [sendRequest] Missing required field: 'result'", false},
        ReplyCase{"EmptyObject", "{}", BRM_STATUS_UNKNOWN_ERROR,
                  "ERR [sendRequest] Received response with no error code. Message: ", false},
        ReplyCase{"FailureWithoutCode", R"({"success":false,"error":"it broke"})", BRM_STATUS_UNKNOWN_ERROR,
                  "ERR [sendRequest] Received response with no error code. Message: it broke", false},
        ReplyCase{"EmptyCode", R"({"success":false,"errorCode":"","error":"x"})", BRM_STATUS_UNKNOWN_ERROR,
                  "ERR [sendRequest] Received response with no error code. Message: x", false},
        ReplyCase{"UserCancelled", R"({"success":false,"errorCode":"UserCancelled","error":"said no","id":"other"})",
                  BRM_STATUS_USER_CANCELLED, "ERR [sendRequest] Received response with code: UserCancelled, message: said no",
                  false},
        ReplyCase{"UnknownCode", R"({"success":false,"errorCode":"Unknown"})", BRM_STATUS_UNKNOWN_ERROR,
                  "ERR [sendRequest] Received response with code: Unknown, message: ", false},
        ReplyCase{"CodeInOtherCase", R"({"success":false,"errorCode":"usercancelled","error":"m"})",
                  BRM_STATUS_UNKNOWN_ERROR, "ERR [sendRequest] Could not map external error: usercancelled. Message: m",
                  false},
        ReplyCase{"CodeWithBlank", R"({"success":false,"errorCode":"UserCancelled ","error":"m"})",
                  BRM_STATUS_UNKNOWN_ERROR, "ERR [sendRequest] Could not map external error: UserCancelled . Message: m",
                  false},
        ReplyCase{"OtherCode", R"({"success":false,"errorCode":"KeyNotFound","error":"no such key"})",
                  BRM_STATUS_UNKNOWN_ERROR,
                  "ERR [sendRequest] Could not map external error: KeyNotFound. Message: no such key", false},
        ReplyCase{"ResultNull", R"({"success":true,"result":null})", BRM_STATUS_MISSING_FIELD,
                  "ERR [ListCertificates] Missing required field: 'certificates'", false},
        ReplyCase{"ResultArray", R"({"success":true,"result":[]})", BRM_STATUS_MISSING_FIELD,
                  "ERR [ListCertificates] Missing required field: 'certificates'", false},
        ReplyCase{"CertificatesNotArray", R"({"success":true,"result":{"certificates":{}}})", BRM_STATUS_MISSING_FIELD,
                  "ERR [ListCertificates] Missing required field: 'certificates'", false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// ----- transport results and self-start ----------------------------------------

TEST_F(ClientTest, TransportFailureIsNotRetriedAndStartsNothing) {
    // The reply text written with a failure is not looked at.
    fake::ScriptTransport({fake::Answer(2, certificateListReply)});
    // Transport result 2 is a plain failure: a single send, with no start and no retry.
    ListCertificatesResponse response;
    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_TRANSPORT_ERROR);
    EXPECT_EQ(fake::SeamEvents(), (std::vector<std::string>{"send"}));
    EXPECT_TRUE(response.certificates.empty());
    // The exchange stops before "Completed." and writes no error line of its own.
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{"DBG [sendRequest] Sending command ListCertificates"}));
}

// A result the client does not know, here 7, is handled the same way as 2.
TEST_F(ClientTest, UnexpectedTransportResultIsATransportError) {
    fake::ScriptTransport({fake::Answer(7, certificateListReply)});
    ListCertificatesResponse response;
    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_TRANSPORT_ERROR);
    EXPECT_EQ(fake::SeamEvents(), (std::vector<std::string>{"send"}));
}

struct SelfStartCase {
    const char* name;
    // One scripted transport result for each attempt, in order.
    std::vector<int> transportResults;
    BRM_STATUS status;
    // The fake seams in the order they were called: send, start, wait.
    std::vector<std::string> events;
};

class SelfStartTest : public ClientTest, public ::testing::WithParamInterface<SelfStartCase> {};

// Result 1 makes the client start the app, wait, and send once more. The row's events, status and
// chosen reply must match.
TEST_P(SelfStartTest, StartsWaitsAndRetriesOnce) {
    const SelfStartCase& c = GetParam();
    std::vector<fake::TransportStep> script;
    for (size_t i = 0; i < c.transportResults.size(); ++i) {
        // Each attempt answers with its own certificate list so the one used can be told.
        script.push_back(fake::Answer(c.transportResults[i],
                                      R"({"success":true,"result":{"certificates":[{"keyId":"attempt-)" +
                                          std::to_string(i + 1) + R"(","content":""}]}})"));
    }
    // Each row has as many steps as it expects sends. If the client sent more,
    // UnscriptedTransportCalls would count the extra call.
    fake::ScriptTransport(script);
    ListCertificatesResponse response;

    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), c.status);

    EXPECT_EQ(fake::SeamEvents(), c.events);
    EXPECT_EQ(fake::UnscriptedTransportCalls(), 0u);
    if (fake::SentRequests().size() == 2u) {
        // The retry reuses the request already written, not a new one with a fresh id.
        EXPECT_EQ(fake::SentRequests()[0], fake::SentRequests()[1]);  // the same text, the same id
    }
    const auto lines = NewLogLines();
    // These three lines appear only when a start was attempted.
    if (c.events.size() > 1) {
        ASSERT_GE(lines.size(), 3u) << joined(lines);
        EXPECT_EQ(lines[0], "DBG [sendRequest] Sending command ListCertificates");
        EXPECT_EQ(lines[1], "INF [sendWithSelfStart] Attempt to ensure application is started");
        EXPECT_EQ(lines[2], "DBG [sendWithSelfStart] Delay end, retrying");
    }
    if (c.status == BRM_STATUS_SUCCESS) {
        ASSERT_EQ(response.certificates.size(), 1u);
        // The keyId names the attempt whose reply was used. For {1, 0} this is "attempt-2", which
        // proves the retry's answer is the one returned.
        EXPECT_EQ(response.certificates[0].keyId, "attempt-" + std::to_string(c.transportResults.size()));
    } else {
        EXPECT_TRUE(response.certificates.empty());
    }
}

// Only result 1 leads to a start. A second 1 gives APP_UNAVAILABLE with no third send, so there is
// at most one retry. A failure on the retry is still TRANSPORT_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SelfStartTest,
    ::testing::Values(
        SelfStartCase{"NotRunningThenStillNot", {1, 1}, BRM_STATUS_APP_UNAVAILABLE, {"send", "start", "wait", "send"}},
        SelfStartCase{"NotRunningThenAnswer", {1, 0}, BRM_STATUS_SUCCESS, {"send", "start", "wait", "send"}},
        SelfStartCase{"NotRunningThenFailure", {1, 2}, BRM_STATUS_TRANSPORT_ERROR, {"send", "start", "wait", "send"}},
        SelfStartCase{"FailureAtOnce", {2}, BRM_STATUS_TRANSPORT_ERROR, {"send"}},
        SelfStartCase{"AnswerAtOnce", {0}, BRM_STATUS_SUCCESS, {"send"}}),
    [](const ::testing::TestParamInfo<SelfStartCase>& info) { return std::string(info.param.name); });

TEST_F(ClientTest, EachCommandMayStartTheAppAgain) {
    // Four sends, each answering "not running": two for each command.
    fake::ScriptTransport({fake::Answer(1), fake::Answer(1), fake::Answer(1), fake::Answer(1)});
    SignHashResponse signResponse;
    ExportKeyResponse exportResponse;
    EXPECT_EQ(NoltNativeClient::SignHash("k", "", "sha1", {1}, &signResponse), BRM_STATUS_APP_UNAVAILABLE);
    EXPECT_EQ(NoltNativeClient::ExportKey("k", &exportResponse), BRM_STATUS_APP_UNAVAILABLE);
    // Each command starts the app and waits on its own. The second command does not skip the start
    // because the first already tried one.
    EXPECT_EQ(fake::AppStartCount(), 2u);
    EXPECT_EQ(fake::SelfStartDelayCount(), 2u);
}

// ----- ListCertificates results ------------------------------------------------

TEST_F(ClientTest, ListCertificatesSkipsBadEntriesAndKeepsTheOrder) {
    // The entries in order: kept; no content; bad base64; kept with empty content; no keyId; not
    // an object; keyId null; content a number; serialNumber null; kept with an extra member. The
    // serial number may be absent, but when present it must be a string.
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"certificates":[)"
                                           R"({"keyId":"first","content":"MIIB\nAAEC ==","serialNumber":"0A1B2C"},)"
                                           R"({"keyId":"no-content"},)"
                                           R"({"keyId":"bad-base64","content":"AB*C"},)"
                                           R"({"keyId":"second","content":""},)"
                                           R"({"content":"AAAA"},)"
                                           R"("not an object",)"
                                           R"({"keyId":null,"content":"AAAA"},)"
                                           R"({"keyId":"k","content":7},)"
                                           R"({"keyId":"k","content":"AAAA","serialNumber":null},)"
                                           R"({"keyId":"first","content":"AAAA","extra":[1]})"
                                           R"(]}})")});
    ListCertificatesResponse response;
    // The stale entry must disappear. A successful listing replaces the vector instead of
    // appending to it.
    response.certificates.push_back({"stale", "", {}});

    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);

    ASSERT_EQ(response.certificates.size(), 3u);
    EXPECT_EQ(response.certificates[0].keyId, "first");
    EXPECT_EQ(response.certificates[0].serialNumber, "0A1B2C");
    // The whitespace inside the content text is skipped by the decoder, not treated as an error.
    EXPECT_EQ(response.certificates[0].content, (std::vector<uint8_t>{0x30, 0x82, 0x01, 0x00, 0x01, 0x02}));
    EXPECT_EQ(response.certificates[1].keyId, "second");
    EXPECT_EQ(response.certificates[1].serialNumber, "");
    EXPECT_TRUE(response.certificates[1].content.empty());
    EXPECT_EQ(response.certificates[2].keyId, "first");  // duplicates are kept as they come
    EXPECT_EQ(response.certificates[2].content, (std::vector<uint8_t>{0, 0, 0}));

    // Entries without required members, including the non-object, share one line. The three null
    // or number fields share another. The bad base64 entry writes the decoder's line followed by
    // the skip line that names its keyId.
    EXPECT_EQ(NewLogLines(),
              (std::vector<std::string>{
                  "DBG [sendRequest] Sending command ListCertificates",
                  "DBG [sendRequest] Completed.",
                  "ERR [ListCertificates] Certificate entry missing required fields, skipping",
                  "ERR [Base64StringToBytes] Invalid base64 character",
                  "ERR [ListCertificates] Invalid base64 in certificate entry, skipping. keyId: bad-base64",
                  "ERR [ListCertificates] Certificate entry missing required fields, skipping",
                  "ERR [ListCertificates] Certificate entry missing required fields, skipping",
                  "ERR [ListCertificates] Certificate entry has fields that are not strings, skipping",
                  "ERR [ListCertificates] Certificate entry has fields that are not strings, skipping",
                  "ERR [ListCertificates] Certificate entry has fields that are not strings, skipping",
                  "INF [ListCertificates] Received 3 certificates",
              }));
}

TEST_F(ClientTest, ListCertificatesWithEveryEntrySkippedStillSucceeds) {
    // A number and an entry without content: both are skipped.
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"certificates":[1,{"keyId":"x"}]}})")});
    ListCertificatesResponse response;
    response.certificates.push_back({"stale", "", {}});
    // Skipping every entry is still a success, and the stale entry is removed here too.
    EXPECT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);
    EXPECT_TRUE(response.certificates.empty());
    EXPECT_TRUE(contains(NewLogLines(), "INF [ListCertificates] Received 0 certificates"));
}

// Only the first ten skipped entries are logged one by one; one line counts
// the rest, so a reply cannot fill the disk.
TEST_F(ClientTest, ListCertificatesLogsTenSkippedEntriesThenCountsTheRest) {
    // bad-0 comes before the kept entry, so skipping does not stop the entries after it from being
    // read.
    std::string entries = R"({"keyId":"bad-0","content":"*"},{"keyId":"kept","content":"AQID"})";
    for (int i = 1; i < 12; ++i) entries += R"(,{"keyId":"bad-)" + std::to_string(i) + R"(","content":"*"})";
    // Empty objects lack both required members. They bring the skipped count far past the limit on
    // logged lines.
    for (int i = 0; i < 100000; ++i) entries += ",{}";
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"certificates":[)" + entries + "]}}")});
    ListCertificatesResponse response;

    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), BRM_STATUS_SUCCESS);

    ASSERT_EQ(response.certificates.size(), 1u);
    EXPECT_EQ(response.certificates[0].keyId, "kept");
    std::vector<std::string> expected = {"DBG [sendRequest] Sending command ListCertificates",
                                         "DBG [sendRequest] Completed."};
    // bad-0 through bad-9 are logged, each with two lines.
    for (int i = 0; i < 10; ++i) {
        expected.push_back("ERR [Base64StringToBytes] Invalid base64 character");
        expected.push_back("ERR [ListCertificates] Invalid base64 in certificate entry, skipping. keyId: bad-" +
                           std::to_string(i));
    }
    // 1 + 11 bad entries + 100000 empty objects = 100012 skipped. Ten were logged, so 100002 are
    // counted on this single line.
    expected.push_back("ERR [ListCertificates] 100002 more certificate entries skipped, not logged one by one");
    expected.push_back("INF [ListCertificates] Received 1 certificates");
    EXPECT_EQ(NewLogLines(), expected);
}

// A member given twice counts with its last value, at every level.
struct RepeatedMemberCase {
    const char* name;
    // A whole reply text, often with a member repeated.
    std::string reply;
    BRM_STATUS status;
    std::vector<std::string> keyIds;  // of the certificates listed
};

class RepeatedMemberTest : public ClientTest, public ::testing::WithParamInterface<RepeatedMemberCase> {};

// The status is asserted first, since the keyIds mean nothing when the command failed in an
// unexpected way.
TEST_P(RepeatedMemberTest, TheLastOneCounts) {
    fake::ScriptTransport({fake::Answer(0, GetParam().reply)});
    ListCertificatesResponse response;
    ASSERT_EQ(NoltNativeClient::ListCertificates(&response), GetParam().status);
    std::vector<std::string> keyIds;
    for (const auto& certificate : response.certificates) keyIds.push_back(certificate.keyId);
    EXPECT_EQ(keyIds, GetParam().keyIds);
}

// Success true then false gives a failure with no code. The second errorCode maps even without any
// success member. A later result or certificates member replaces the earlier one, even with a
// value that is not valid. In the entries, keyId "a" then 5 is skipped, "b" with its later content
// is kept, and members of a nested object are ignored.
INSTANTIATE_TEST_SUITE_P(
    Members, RepeatedMemberTest,
    ::testing::Values(
        RepeatedMemberCase{"Success", R"({"success":true,"result":{"certificates":[]},"success":false})",
                           BRM_STATUS_UNKNOWN_ERROR, {}},
        RepeatedMemberCase{"ErrorCode", R"({"errorCode":"Unknown","errorCode":"UserCancelled"})",
                           BRM_STATUS_USER_CANCELLED, {}},
        RepeatedMemberCase{"Result",
                           R"({"success":true,"result":{"certificates":[{"keyId":"a","content":""}]},)"
                           R"("result":{"certificates":[{"keyId":"b","content":""}]}})",
                           BRM_STATUS_SUCCESS, {"b"}},
        RepeatedMemberCase{"ResultReplacedByNoObject",
                           R"({"success":true,"result":{"certificates":[{"keyId":"a","content":""}]},"result":7})",
                           BRM_STATUS_MISSING_FIELD, {}},
        RepeatedMemberCase{"Certificates",
                           R"({"success":true,"result":{"certificates":[{"keyId":"a","content":""}],"certificates":{}}})",
                           BRM_STATUS_MISSING_FIELD, {}},
        RepeatedMemberCase{"EntryMembers",
                           R"({"success":true,"result":{"certificates":[{"keyId":"a","keyId":5,"content":""},)"
                           R"({"keyId":5,"keyId":"b","content":"*","content":"AA=="},)"
                           R"({"keyId":"c","content":"","x":{"keyId":"d","content":""}}]}})",
                           BRM_STATUS_SUCCESS, {"b", "c"}}),
    [](const ::testing::TestParamInfo<RepeatedMemberCase>& info) { return std::string(info.param.name); });

// ----- SignHash and ExportKey results ------------------------------------------

struct ResultCase {
    const char* name;
    // Text placed as the reply's result member of an otherwise successful reply.
    std::string result;   // the reply's "result" member
    BRM_STATUS status;
    std::vector<std::string> lines;  // after "[sendRequest] Completed."
};

class SignHashResultTest : public ClientTest, public ::testing::WithParamInterface<ResultCase> {};

// Every row gets a success reply, so only the checks on result can fail.
TEST_P(SignHashResultTest, ChecksAndDecodesTheResult) {
    const ResultCase& c = GetParam();
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":)" + c.result + "}")});
    SignHashResponse response;
    response.keyId = "before";
    EXPECT_EQ(NoltNativeClient::SignHash("requested", "", "sha256", {1}, &response), c.status);
    auto lines = NewLogLines();
    ASSERT_GE(lines.size(), 2u);
    // The first two lines, Sending and Completed, are the same for every row and are left out.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.lines);
    if (c.status != BRM_STATUS_SUCCESS) {
        // On failure neither field is written, so the caller's earlier values stay.
        EXPECT_EQ(response.keyId, "before");
        EXPECT_TRUE(response.signature.empty());
    }
}

// An absent member gives MISSING_FIELD, while a present member of the wrong type gives
// INVALID_DATA. "-" is not in the decoder's alphabet.
INSTANTIATE_TEST_SUITE_P(
    Results, SignHashResultTest,
    ::testing::Values(
        ResultCase{"Null", "null", BRM_STATUS_MISSING_FIELD, {"ERR [SignHash] Missing required fields on result"}},
        ResultCase{"NoKeyId", R"({"signature":"AAAA"})", BRM_STATUS_MISSING_FIELD,
                   {"ERR [SignHash] Missing required fields on result"}},
        ResultCase{"NoSignature", R"({"keyId":"k"})", BRM_STATUS_MISSING_FIELD,
                   {"ERR [SignHash] Missing required fields on result"}},
        ResultCase{"InvalidBase64", R"({"keyId":"k","signature":"AA-A"})", BRM_STATUS_INVALID_DATA,
                   {"ERR [Base64StringToBytes] Invalid base64 character", "ERR [SignHash] Invalid base64 signature"}},
        ResultCase{"SignatureNotString", R"({"keyId":"k","signature":123})", BRM_STATUS_INVALID_DATA,
                   {"ERR [SignHash] Result fields are not strings"}},
        ResultCase{"KeyIdNull", R"({"keyId":null,"signature":"AAAA"})", BRM_STATUS_INVALID_DATA,
                   {"ERR [SignHash] Result fields are not strings"}}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(ClientTest, SignHashTakesKeyIdAndSignatureFromTheReply) {
    // The reply names a different key than the request. The CR and LF inside the signature must be
    // skipped while decoding.
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"keyId":"other","signature":"3q2+\r\n7w=="}})")});
    SignHashResponse response;
    ASSERT_EQ(NoltNativeClient::SignHash("requested", "", "sha256", {1}, &response), BRM_STATUS_SUCCESS);
    // The keyId is taken from the reply, not from the request.
    EXPECT_EQ(response.keyId, "other");
    EXPECT_EQ(response.signature, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
}

class ExportKeyResultTest : public ClientTest, public ::testing::WithParamInterface<ResultCase> {};

// As with SignHash, only the result member varies.
TEST_P(ExportKeyResultTest, ChecksAndDecodesTheResult) {
    const ResultCase& c = GetParam();
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":)" + c.result + "}")});
    ExportKeyResponse response;
    EXPECT_EQ(NoltNativeClient::ExportKey("requested", &response), c.status);
    auto lines = NewLogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.lines);
    if (c.status == BRM_STATUS_SUCCESS) {
        EXPECT_EQ(response.keyId, "other");
        EXPECT_EQ(response.rsaPublicExponent, (std::vector<uint8_t>{0x01, 0x00, 0x01}));
        // The space inside "AM M=" is skipped while decoding.
        EXPECT_EQ(response.rsaModulus, (std::vector<uint8_t>{0x00, 0xc3}));  // as sent, leading zero kept
    } else {
        // A fresh response: failure writes none of its fields.
        EXPECT_TRUE(response.keyId.empty());
        EXPECT_TRUE(response.rsaModulus.empty());
    }
}

// ExportKey shares SignHash's distinction between absent and wrongly typed members. The JSON
// escape in ModulusInvalid yields a character outside the base64 alphabet.
INSTANTIATE_TEST_SUITE_P(
    Results, ExportKeyResultTest,
    ::testing::Values(
        ResultCase{"Valid", R"({"keyId":"other","rsaPublicExponent":"AQAB","rsaModulus":"AM M="})", BRM_STATUS_SUCCESS, {}},
        ResultCase{"NotAnObject", R"("AQAB")", BRM_STATUS_MISSING_FIELD, {"ERR [ExportKey] Missing required fields on result"}},
        ResultCase{"NoModulus", R"({"keyId":"k","rsaPublicExponent":"AQAB"})", BRM_STATUS_MISSING_FIELD,
                   {"ERR [ExportKey] Missing required fields on result"}},
        ResultCase{"NoExponent", R"({"keyId":"k","rsaModulus":"AQAB"})", BRM_STATUS_MISSING_FIELD,
                   {"ERR [ExportKey] Missing required fields on result"}},
        // The modulus is not decoded once the exponent failed: one decoder line only.
        ResultCase{"BothInvalid", R"({"keyId":"k","rsaPublicExponent":"A.AB","rsaModulus":"A.AB"})",
                   BRM_STATUS_INVALID_DATA,
                   {"ERR [Base64StringToBytes] Invalid base64 character", "ERR [ExportKey] Invalid base64 on public key fields"}},
        ResultCase{"ModulusInvalid", R"({"keyId":"k","rsaPublicExponent":"AQAB","rsaModulus":"\u00e9"})",
                   BRM_STATUS_INVALID_DATA,
                   {"ERR [Base64StringToBytes] Invalid base64 character", "ERR [ExportKey] Invalid base64 on public key fields"}},
        ResultCase{"ExponentNotString", R"({"keyId":"k","rsaPublicExponent":65537,"rsaModulus":"AQAB"})",
                   BRM_STATUS_INVALID_DATA, {"ERR [ExportKey] Result fields are not strings"}},
        ResultCase{"KeyIdArray", R"({"keyId":["k"],"rsaPublicExponent":"AQAB","rsaModulus":"AQAB"})",
                   BRM_STATUS_INVALID_DATA, {"ERR [ExportKey] Result fields are not strings"}}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// ----- nothing thrown leaves an operation --------------------------------------

TEST_F(ClientTest, ExceptionsBelowAnOperationBecomeNoMemoryOrInvalidData) {
    // The throws come from the fake transport, one for each command in turn, so the exception
    // starts below every guard inside the client.
    fake::ScriptTransport({fake::Throw(fake::TransportStep::Action::ThrowBadAlloc),
                           fake::Throw(fake::TransportStep::Action::ThrowBadAlloc),
                           fake::Throw(fake::TransportStep::Action::ThrowNonStandard)});
    ListCertificatesResponse listResponse;
    SignHashResponse signResponse;
    ExportKeyResponse exportResponse;
    // bad_alloc becomes NO_MEMORY, while the non-standard exception becomes INVALID_DATA.
    EXPECT_EQ(NoltNativeClient::ListCertificates(&listResponse), BRM_STATUS_NO_MEMORY);
    EXPECT_EQ(NoltNativeClient::SignHash("k", "", "sha1", {1}, &signResponse), BRM_STATUS_NO_MEMORY);
    EXPECT_EQ(NoltNativeClient::ExportKey("k", &exportResponse), BRM_STATUS_INVALID_DATA);

    const auto lines = NewLogLines();
    // Each line names the operation, not sendRequest. These exceptions pass the exchange and are
    // caught by the operation's own guard.
    EXPECT_TRUE(contains(lines, "ERR [ListCertificates] Unexpected exception: 'std::bad_alloc'")) << joined(lines);
    EXPECT_TRUE(contains(lines, "ERR [SignHash] Unexpected exception: 'std::bad_alloc'")) << joined(lines);
    EXPECT_TRUE(contains(lines, "ERR [ExportKey] Unexpected exception: 'unknown'")) << joined(lines);
}

// Every allocation of a whole command fails in turn, that one only: the command
// either still succeeds (a log line may be lost) or ends with BRM_STATUS_NO_MEMORY
// and, as its last line, the line of the guard that caught it. Both the
// exchange's guard and the operation's guard must be reached.
TEST_F(ClientTest, MemoryRunningOutAnywhereInACommandIsNoMemory) {
    // Arguments and expected results exist before any allocation fails.
    const std::string keyId = "a key identifier longer than any short text";
    // Thirty-two bytes, so the encoded hash is a long text needing its own allocations.
    const std::vector<uint8_t> hash(32, 7);
    ListCertificatesResponse listed;
    // The trailing underscore avoids the keyword signed.
    SignHashResponse signed_;
    ExportKeyResponse exported;
    // resultIsWhole checks one decoded value, which is enough to tell whether a success carries a
    // complete result.
    const struct {
        const char* name;
        std::string reply;
        std::function<BRM_STATUS()> call;
        std::function<bool()> resultIsWhole;
    } commands[] = {
        {"ListCertificates", certificateListReply, [&] { return NoltNativeClient::ListCertificates(&listed); },
         [&] { return listed.certificates.size() == 1 && listed.certificates[0].serialNumber == "0A1B"; }},
        {"SignHash", R"({"success":true,"result":{"keyId":"k","signature":"AAEC"}})",
         [&] { return NoltNativeClient::SignHash(keyId, keyId, keyId, hash, &signed_); },
         [&] { return signed_.signature == std::vector<uint8_t>{0, 1, 2}; }},
        {"ExportKey", R"({"success":true,"result":{"keyId":"k","rsaPublicExponent":"AQAB","rsaModulus":"AA=="}})",
         [&] { return NoltNativeClient::ExportKey(keyId, &exported); },
         [&] { return exported.rsaPublicExponent == std::vector<uint8_t>{1, 0, 1}; }},
    };
    for (const auto& command : commands) {
        // Runs one command with only the n-th counted allocation failing. It first empties the
        // responses, the fakes, the script and the log, so each run starts the same way. Passing
        // -1 disarms the failure.
        const auto runFailingAt = [&](long n) {
            listed = {};
            signed_ = {};
            exported = {};
            fake::ResetSeams();
            fake::ScriptTransport({fake::Answer(0, command.reply)});
            NewLogLines();
            failing::ResetAllocationCount();
            failing::FailAllocation(n);
            const BRM_STATUS status = command.call();
            // Disarmed before returning, so gtest's own work and the later checks are not hit.
            failing::FailAllocation(-1);
            return status;
        };
        // The baseline run with no failure must succeed. Its allocation count sets how many runs
        // follow.
        ASSERT_EQ(runFailingAt(-1), BRM_STATUS_SUCCESS) << command.name;
        ASSERT_TRUE(command.resultIsWhole()) << command.name;
        const long allocations = failing::AllocationCount();
        // Guards against a counter that does not count, which would let the loop pass without
        // testing anything.
        ASSERT_GT(allocations, 5) << command.name;

        const std::string exchangeGuard = "ERR [sendRequest] Unexpected exception: 'std::bad_alloc'";
        const std::string operationGuard = "ERR [" + std::string(command.name) + "] Unexpected exception: 'std::bad_alloc'";
        std::set<std::string> guardsReached;
        // Each n from 0 to the count minus one fails exactly one allocation of a full run.
        for (long n = 0; n < allocations; ++n) {
            SCOPED_TRACE(std::string(command.name) + ": allocation " + std::to_string(n) + " of " +
                         std::to_string(allocations) + " fails");
            const BRM_STATUS status = runFailingAt(n);
            const auto lines = NewLogLines();
            // A command may survive a failed allocation, for example one used by a log line, but
            // then its result must be whole.
            if (status == BRM_STATUS_SUCCESS) {
                EXPECT_TRUE(command.resultIsWhole());
                continue;
            }
            ASSERT_EQ(status, BRM_STATUS_NO_MEMORY);
            ASSERT_FALSE(lines.empty());
            // Only the two guards may end the log after a memory failure.
            EXPECT_TRUE(lines.back() == exchangeGuard || lines.back() == operationGuard) << joined(lines);
            guardsReached.insert(lines.back());
        }
        // Both guards must have caught at least one failure across all the runs of this command.
        EXPECT_EQ(guardsReached, (std::set<std::string>{exchangeGuard, operationGuard})) << command.name;
    }
}

TEST_F(ClientTest, DeeplyNestedResultIsHandledWithoutRecursion) {
    // Far less than fits in the transport's 16 MiB, yet copying such a result
    // recursively would already overflow the stack.
    const size_t depth = 200000;
    // 200000 opening brackets followed by as many closing ones: 400000 bytes in all.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    ListCertificatesResponse listResponse;
    // Nested under certificates, which is then an object rather than an array.
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":{"certificates":{"x":)" + nested + "}}}")});
    // The result is refused as having no certificates list, without walking the nested value.
    EXPECT_EQ(NoltNativeClient::ListCertificates(&listResponse), BRM_STATUS_MISSING_FIELD);
    SignHashResponse signResponse;
    fake::ScriptTransport({fake::Answer(0, R"({"success":true,"result":)" + nested + "}")});
    // Here the nested arrays are the whole result, which is not an object, so the required fields
    // are missing.
    EXPECT_EQ(NoltNativeClient::SignHash("k", "", "sha1", {1}, &signResponse), BRM_STATUS_MISSING_FIELD);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a directory there is no log to read, so the program fails before running any test.
    const std::string directory = testlog::UseFreshTemporaryDirectory();
    if (directory.empty()) return 1;
    // Assigned before InitGoogleTest and RUN_ALL_TESTS, so every fixture's LogTail sees the path.
    logFilePath = testlog::LogFilePathFor(directory, "test_client");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Runs after all tests, whether they passed or not, and the test result is still returned.
    testlog::RemoveTemporaryDirectory();
    return result;
}
