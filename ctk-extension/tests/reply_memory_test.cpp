// The memory one "signhash" exchange takes when the peer answers with a reply
// as large as the socket client accepts (16 MiB) and shaped to cost the most:
// deep nesting, countless members or elements nobody reads. Each exchange runs
// in a child process of its own; the growth of its peak resident size
// (ru_maxrss) from just before the request must stay under 80 MB, and the
// outcome must be the one the sign flow gives that reply: a long error text
// arrives whole in the platform error and in both logs, a long signature
// arrives whole. The checks of long texts run in the child, so that the test
// process never holds large blocks whose history its children would inherit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "base64.h"
#include "socket_client.h"
#include "support/extension_logs.h"
#include "support/scripted_peer.h"
#include "support/test_certificate.h"
#include "token_service.h"

using namespace ctk_test;
using ctk_service::TokenService;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeIsMeaningful = false;  // shadow memory and the quarantine of freed blocks
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

constexpr long kMaxGrowthKiB = 80 * 1000 * 1000 / 1024;
constexpr std::size_t kCap = ctk::kMaxResponseBytes;

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// `opening`, then `levels` nested arrays, then `closing`.
std::string nestedArraysIn(const std::string& opening, std::size_t levels, const std::string& closing) {
  return opening + std::string(levels, '[') + std::string(levels, ']') + closing;
}

// The levels of nested arrays that bring `opening` and `closing` up to the cap.
std::size_t levelsToTheCap(const std::string& opening, const std::string& closing) {
  return (kCap - opening.size() - closing.size()) / 2;
}

// `opening`, then `element` repeated (separated by commas) as often as fits
// under the cap, then `closing`.
std::string listUpToTheCap(const std::string& opening, const std::string& element, const std::string& closing) {
  const std::size_t count = (kCap - opening.size() - closing.size() + 1) / (element.size() + 1);
  std::string text = opening;
  text.reserve(kCap);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + closing;
}

std::string numberedMembersUpToTheCap(const std::string& opening, const std::string& closing) {
  std::string text = opening;
  text.reserve(kCap);
  for (std::size_t i = 0; text.size() + closing.size() + 16 < kCap; ++i) text += ",\"m" + std::to_string(i) + "\":0";
  return text + closing;
}

// A text with characters of two and three bytes, as long as fits under the
// cap between `opening` and `closing`.
std::string longTextBetween(const std::string& opening, const std::string& closing) {
  const std::string piece = "Assinatura recusada pelo usuário — ";
  return repeated(piece, (kCap - opening.size() - closing.size()) / piece.size());
}

// A reply of one long error text.
const std::string kErrorOpening = R"({"success":false,"error":")";
const std::string kErrorClosing = R"("})";
std::string longErrorText() { return longTextBetween(kErrorOpening, kErrorClosing); }

// A reply that signs with a key of a long identifier.
const std::string kKeyIdOpening = R"({"success":true,"result":{"signature":"AAEC","keyId":")";
const std::string kKeyIdClosing = R"("}})";

// A reply of one long signature, whose base64 is as long as fits under the cap.
const std::string kSignatureOpening = R"({"success":true,"result":{"keyId":"k","signature":")";
const std::string kSignatureClosing = R"("}})";
const std::size_t kLongSignatureSize = (kCap - kSignatureOpening.size() - kSignatureClosing.size()) / 4 * 3;
PlatformBytes longSignature() {
  PlatformBytes bytes(kLongSignatureSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

std::size_t currentResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct HostileReply {
  const char* name;
  std::function<std::string()> make;
  std::string outcome;
  std::string lastLine;  // its start
  // When given, the text that must arrive whole: as the platform error's
  // description and at the end of the error line of both logs.
  std::function<std::string()> wholeError = nullptr;
  // When given, the signature that must arrive whole.
  std::function<PlatformBytes()> wholeSignature = nullptr;
};

// What a child saw of its exchange.
struct Exchange {
  long growthKiB = -1;
  std::string outcome;     // the error's domain and code, or "signed N bytes"
  std::string lastLine;    // the session's last log line, at most 300 characters
  std::string mismatches;  // what did not arrive whole, if anything
};

// The parts of the outcome that do not hold what `reply` says must arrive whole.
std::string mismatches(const HostileReply& reply, const std::optional<PlatformBytes>& signature,
                       const NSErrorRef& error) {
  std::string found;
  if (reply.wholeError) {
    const std::string text = reply.wholeError();
    const std::string message = "[tokenSession] Response from pipe indicates error. Error: " + text;
    const auto unified = UnifiedMessages("tokenSession");
    const auto file = LogFileMessages();
    if (!error || error->localizedDescription() != text) found += "platform error's description; ";
    if (unified.empty() || unified.back() != "[ERROR] | " + message) found += "unified log line; ";
    if (file.empty() || file.back() != message) found += "log file line; ";
  }
  if (reply.wholeSignature && signature != reply.wholeSignature()) found += "signature; ";
  return found;
}

// Signs once against a peer that answers `reply.make()`, in a child process.
// The test process itself never runs the extension, so it forks with no
// thread but its own.
Exchange exchangeInAChild(const HostileReply& reply) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::ostringstream out;
    {
      ScriptedPeer peer({reply.make()});
      TokenService service;
      service.addCertificateConfiguration("t", "key-1", MakeCertificateDer("2748"));
      const auto session = service.openSession("t");
      ClearLogs();
      NSErrorRef error;
      const long before = static_cast<long>(currentResidentKiB());
      const auto signature = service.sign(*session, PlatformBytes(32, 1), kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
                                          &error);
      out << (peakResidentKiB() - before) << '\n';
      if (signature) {
        out << "signed " << signature->size() << " bytes\n";
      } else if (error) {
        out << error->domain() << ' ' << error->code() << '\n';
      } else {
        out << "no signature and no error\n";
      }
      const auto log = UnifiedMessages("tokenSession");
      out << (log.empty() ? std::string() : log.back().substr(0, 300)) << '\n';
      out << mismatches(reply, signature, error) << '\n';
    }
    const std::string text = out.str();
    const bool written = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(report[1]);
  std::string text;
  char buffer[512];
  for (ssize_t count; (count = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Exchange exchange;
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return exchange;
  std::istringstream in(text);
  in >> exchange.growthKiB;
  in.ignore(1);
  std::getline(in, exchange.outcome);
  std::getline(in, exchange.lastLine);
  std::getline(in, exchange.mismatches);
  return exchange;
}

const std::string kDecodeFailure = "[ERROR] | [tokenSession] Failed to decode response from pipe (";

TEST(ReplyMemory, AReplyAsLargeAsAcceptedCostsAFewTimesItsSizeAtMostWhateverItsShape) {
  const std::string tk = TKErrorDomain;
  const HostileReply replies[] = {
      {"nested arrays only",
       [] { return nestedArraysIn("", kCap / 2, ""); },
       tk + " -2",
       kDecodeFailure + std::to_string(kCap) +
           " chars): typeMismatch(Dictionary): Expected to decode Dictionary but found Array instead."},
      {"nested arrays in a member nobody reads",
       [] {
         const std::string opening = R"({"success":true,"x":)";
         return nestedArraysIn(opening, levelsToTheCap(opening, "}"), "}");
       },
       tk + " -3", "[ERROR] | [tokenSession] Response result is nil"},
      {"nested arrays in the result, which must be an object",
       [] {
         const std::string opening = R"({"success":true,"result":)";
         return nestedArraysIn(opening, levelsToTheCap(opening, "}"), "}");
       },
       tk + " -2", kDecodeFailure},
      {"nested objects in the result beside its members",
       [] {
         const std::string opening = R"({"success":true,"result":{"keyId":"k","signature":"AAEC","x":)";
         const std::size_t levels = (kCap - opening.size() - 3) / 7;
         return opening + repeated(R"({"a":)", levels) + "0" + std::string(levels, '}') + "}}";
       },
       "signed 3 bytes", "[DEBUG] | [tokenSession] Result: keyId = k, signature = 3 bytes"},
      {"millions of members nobody reads",
       [] { return numberedMembersUpToTheCap(R"({"success":false,"error":"refused")", "}"); },
       tk + " -2", "[ERROR] | [tokenSession] Response from pipe indicates error. Error: refused"},
      {"millions of elements in an array nobody reads",
       [] { return listUpToTheCap(R"({"success":false,"error":"refused","x":[)", "0", "]}"); },
       tk + " -2", "[ERROR] | [tokenSession] Response from pipe indicates error. Error: refused"},
      {"millions of empty objects in an array",
       [] { return listUpToTheCap(R"([)", "{}", "]"); },
       tk + " -2", kDecodeFailure},
      {"a long error text",
       [] { return kErrorOpening + longErrorText() + kErrorClosing; },
       tk + " -2", "[ERROR] | [tokenSession] Response from pipe indicates error. Error: Assinatura recusada",
       longErrorText},
      {"a long key identifier",
       [] { return kKeyIdOpening + longTextBetween(kKeyIdOpening, kKeyIdClosing) + kKeyIdClosing; },
       "signed 3 bytes", "[DEBUG] | [tokenSession] Result: keyId = Assinatura recusada"},
      {"a long signature",
       [] { return kSignatureOpening + ctk::Base64Encode(longSignature()) + kSignatureClosing; },
       "signed " + std::to_string(kLongSignatureSize) + " bytes",
       "[DEBUG] | [tokenSession] Result: keyId = k, signature = " + std::to_string(kLongSignatureSize) + " bytes",
       nullptr, longSignature},
  };
  for (const HostileReply& reply : replies) {
    SCOPED_TRACE(reply.name);
    const Exchange exchange = exchangeInAChild(reply);
    ASSERT_GE(exchange.growthKiB, 0) << "the child did not report";
    EXPECT_EQ(exchange.outcome, reply.outcome);
    EXPECT_EQ(exchange.lastLine.rfind(reply.lastLine, 0), 0u) << exchange.lastLine;
    EXPECT_EQ(exchange.mismatches, "") << "not whole";
    std::printf("[ %-52s ] peak resident size grew by %ld KiB\n", reply.name, exchange.growthKiB);
    if (kResidentSizeIsMeaningful) {
      EXPECT_LT(exchange.growthKiB, kMaxGrowthKiB);
    }
  }
  if (!kResidentSizeIsMeaningful) {
    std::printf("The resident size is not compared under AddressSanitizer, whose shadow memory and quarantine\n"
                "of freed blocks grow it far beyond what the extension itself uses.\n");
  }
}

}  // namespace
