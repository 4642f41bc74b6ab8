// Reads a reply of Tavrin Desktop in one pass of the JSON parser's events,
// straight into plain records: no document tree is built or destroyed. Memory
// and time follow what the command keeps, not the size of the reply, and an
// allocation that fails surfaces as std::bad_alloc from ReadReply, never inside
// a destructor.
//
// Where a member occurs more than once in an object, the last one counts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "log_line_bound.h"
#include "nolt_client.h"

// The JSON type of a member, or Absent.
enum class ReplyValueKind { Absent, Null, Boolean, Number, String, Array, Object, Binary };

// The JSON library's name of a type ("null", "boolean", "number", ...).
const char* ReplyValueKindName(ReplyValueKind kind);

// A member read as text when it is a string (`text`), else only its kind.
struct ReplyText {
    ReplyValueKind kind = ReplyValueKind::Absent;
    std::string text;
};

// Why a certificate entry was left out.
enum class SkipReason { MissingFields, NotStrings, InvalidBase64 };

struct SkippedCertificate {
    SkipReason reason;
    std::string keyId;  // for InvalidBase64
};

// The "certificates" array of a "ListCertificates" result, already decoded.
// Only the skipped entries that the bound lets through are kept for the log;
// the rest are only counted, so a reply of millions of bad entries costs no memory.
struct CertificateListReading {
    std::vector<NoltCertificate> certificates;
    std::vector<SkippedCertificate> loggedSkips;
    LogLineBound skipLines;
};

// What the reader keeps of the reply's "result".
enum class ResultShape {
    CertificateList,  // "ListCertificates": the "certificates" array
    NamedTexts,       // the members named in ReplyLayout::resultMembers
};

struct ReplyLayout {
    ResultShape shape;
    std::vector<const char*> resultMembers;  // for NamedTexts
};

struct ReplyReading {
    ReplyValueKind reply = ReplyValueKind::Absent;  // the kind of the whole reply
    ReplyValueKind success = ReplyValueKind::Absent;
    bool successValue = false;
    ReplyText errorCode;
    ReplyText error;
    ReplyValueKind result = ReplyValueKind::Absent;
    // CertificateList: the kind of the result's "certificates" and, when it is
    // an array, its entries.
    ReplyValueKind certificates = ReplyValueKind::Absent;
    CertificateListReading list;
    // NamedTexts: one per name of the layout, in its order.
    std::vector<ReplyText> resultMembers;
};

// Parses `text` (comments not allowed, nothing may follow the value). False
// with the parser's message in `error` when it is no valid JSON text.
bool ReadReply(const std::string& text, const ReplyLayout& layout, ReplyReading& reading, std::string& error);
