/*
 * Turns the parser's SAX events into a ReplyReading, following only the paths a command reads: the
 * envelope, its "result" and, for a certificate list, each entry of "certificates". ReplyEvents
 * keeps a stack of Places for the containers it has entered and a Slot for what the next value
 * means. Keys choose the slot, take records each value in it, and any other container is only
 * counted through until it closes. For example, in {"result":{"certificates":[{...},5]}} the
 * object becomes an entry checked when it closes, and the 5 is skipped as MissingFields.
 */
#include "reply_reader.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "util.h"

using json = nlohmann::json;

namespace {

// Where the parser stands among the objects and arrays the reader looks into.
enum class Place { Top, Envelope, Result, Certificates, Entry };

// What the next value is to the reader.
enum class Slot {
    Reply,
    Success,
    Result,
    ErrorCode,
    Error,
    Certificates,
    ResultMember,  // resultMembers[memberIndex_]
    Entry,
    EntryKeyId,
    EntryContent,
    EntrySerialNumber,
    // Values nothing reads, and also the state inside an entered object before its first key.
    Ignored,
};

// The members of one certificate entry, filled as its events arrive.
struct EntryMembers {
    ReplyText keyId;
    ReplyText content;
    ReplyText serialNumber;
};

bool presentButNotString(const ReplyText& member) {
    return member.kind != ReplyValueKind::Absent && member.kind != ReplyValueKind::String;
}

class ReplyEvents {
public:
    // Sized to the layout at once so take can index it by memberIndex_; no other field of
    // `reading` is reset here.
    ReplyEvents(const ReplyLayout& layout, ReplyReading& reading) : layout_(layout), reading_(reading) {
        reading_.resultMembers.assign(layout_.resultMembers.size(), ReplyText());
    }

    const std::string& Error() const { return error_; }

    // The parser's event interface.
    bool null() { return scalar(ReplyValueKind::Null, nullptr); }
    // Stored before scalar records the kind; a boolean inside an ignored container leaves
    // successValue alone.
    bool boolean(bool value) {
        if (ignoredDepth_ == 0 && next_ == Slot::Success) reading_.successValue = value;
        return scalar(ReplyValueKind::Boolean, nullptr);
    }
    bool number_integer(json::number_integer_t) { return scalar(ReplyValueKind::Number, nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(ReplyValueKind::Number, nullptr); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(ReplyValueKind::Number, nullptr); }
    bool string(json::string_t& value) { return scalar(ReplyValueKind::String, &value); }
    bool binary(json::binary_t&) { return scalar(ReplyValueKind::Binary, nullptr); }
    bool start_object(std::size_t) { return open(ReplyValueKind::Object); }
    bool start_array(std::size_t) { return open(ReplyValueKind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Inside an ignored container keys are not looked at, so next_ keeps its slot until that
    // container closes.
    bool key(json::string_t& name) {
        if (ignoredDepth_ == 0) next_ = slotOfMember(name);
        return true;
    }
    // Returning false stops sax_parse, so ReadReply returns false with this message.
    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        error_ = error.what();
        return false;
    }

private:
    // next_ is not reset after a scalar: in an object a key always comes before the next value,
    // and in the certificates array the slot stays Entry.
    bool scalar(ReplyValueKind kind, std::string* text) {
        if (ignoredDepth_ == 0) take(kind, text);
        return true;
    }

    bool open(ReplyValueKind kind) {
        if (ignoredDepth_ > 0) {
            ++ignoredDepth_;
            return true;
        }
        // The kind is recorded first, so "certificates": {} still records Object before its
        // contents are ignored.
        take(kind, nullptr);
        const bool isObject = kind == ReplyValueKind::Object;
        if (next_ == Slot::Reply && isObject) {
            enter(Place::Envelope);
        } else if (next_ == Slot::Result && isObject) {
            enter(Place::Result);
        } else if (next_ == Slot::Certificates && !isObject) {
            enter(Place::Certificates);
        } else if (next_ == Slot::Entry && isObject) {
            entry_ = EntryMembers();
            enter(Place::Entry);
        } else {
            // Every other container, including a non-object entry that take has already skipped
            // and an object or array under a named result member.
            ignoredDepth_ = 1;  // nothing in there matters
        }
        return true;
    }

    // Only the close that brings the count back to zero ends the skipped value; the slot then
    // follows the place it sat in.
    bool close() {
        if (ignoredDepth_ > 0) {
            if (--ignoredDepth_ == 0) next_ = slotAfterValue();
            return true;
        }
        // An entry is decided when its object closes, after all its members have arrived.
        if (places_[depth_] == Place::Entry) finishEntry();
        --depth_;
        next_ = slotAfterValue();
        return true;
    }

    void enter(Place place) {
        places_[++depth_] = place;
        next_ = place == Place::Certificates ? Slot::Entry : Slot::Ignored;
    }

    // The slot of the next value once one has ended: the next element in the
    // certificates array, else whatever the next member's name says.
    Slot slotAfterValue() const {
        return places_[depth_] == Place::Certificates ? Slot::Entry : Slot::Ignored;
    }

    Slot slotOfMember(const std::string& name) {
        switch (places_[depth_]) {
            case Place::Envelope:
                if (name == "success") return Slot::Success;
                if (name == "result") return Slot::Result;
                if (name == "errorCode") return Slot::ErrorCode;
                if (name == "error") return Slot::Error;
                break;
            case Place::Result:
                if (layout_.shape == ResultShape::CertificateList) {
                    if (name == "certificates") return Slot::Certificates;
                    break;
                }
                // memberIndex_ stops at the first match, so a name listed twice in the layout
                // fills only its first position.
                for (memberIndex_ = 0; memberIndex_ < layout_.resultMembers.size(); ++memberIndex_) {
                    if (name == layout_.resultMembers[memberIndex_]) return Slot::ResultMember;
                }
                break;
            case Place::Entry:
                if (name == "keyId") return Slot::EntryKeyId;
                if (name == "content") return Slot::EntryContent;
                if (name == "serialNumber") return Slot::EntrySerialNumber;
                break;
            case Place::Top:
            case Place::Certificates:
                break;
        }
        return Slot::Ignored;
    }

    // Records a value (a scalar, or the start of an object or array) in its slot.
    // A member that occurs again replaces what the earlier one left.
    void take(ReplyValueKind kind, std::string* text) {
        switch (next_) {
            case Slot::Reply:
                reading_.reply = kind;
                break;
            case Slot::Success:
                reading_.success = kind;
                break;
            // A repeated "result" starts over: an earlier one's certificates, list and result
            // members are cleared.
            case Slot::Result:
                reading_.result = kind;
                reading_.certificates = ReplyValueKind::Absent;
                reading_.list = CertificateListReading();
                reading_.resultMembers.assign(layout_.resultMembers.size(), ReplyText());
                break;
            case Slot::ErrorCode:
                setText(reading_.errorCode, kind, text);
                break;
            case Slot::Error:
                setText(reading_.error, kind, text);
                break;
            case Slot::Certificates:
                reading_.certificates = kind;
                reading_.list = CertificateListReading();
                break;
            case Slot::ResultMember:
                setText(reading_.resultMembers[memberIndex_], kind, text);
                break;
            case Slot::Entry:
                // A non-object element has no fields, so it counts as MissingFields at once.
                if (kind != ReplyValueKind::Object) skip(SkipReason::MissingFields, std::string());
                break;
            case Slot::EntryKeyId:
                setText(entry_.keyId, kind, text);
                break;
            case Slot::EntryContent:
                setText(entry_.content, kind, text);
                break;
            case Slot::EntrySerialNumber:
                setText(entry_.serialNumber, kind, text);
                break;
            case Slot::Ignored:
                break;
        }
    }

    // The text is cleared first, so a string replaced by a non-string leaves no stale text; a
    // string's text is moved, not copied.
    static void setText(ReplyText& member, ReplyValueKind kind, std::string* text) {
        member.kind = kind;
        member.text.clear();
        if (text != nullptr) member.text = std::move(*text);
    }

    // The checks of one entry, in the order of the reply rules: presence of
    // "keyId" and "content", then the string type of all three, then base64.
    void finishEntry() {
        // Missing members are tested before types, so {"keyId":1} is MissingFields, not
        // NotStrings; a missing "serialNumber" passes and stays empty.
        if (entry_.keyId.kind == ReplyValueKind::Absent || entry_.content.kind == ReplyValueKind::Absent) {
            skip(SkipReason::MissingFields, std::string());
            return;
        }
        if (presentButNotString(entry_.keyId) || presentButNotString(entry_.content) ||
            presentButNotString(entry_.serialNumber)) {
            skip(SkipReason::NotStrings, std::string());
            return;
        }
        NoltCertificate certificate;
        certificate.keyId = std::move(entry_.keyId.text);
        certificate.serialNumber = std::move(entry_.serialNumber.text);
        // keyId was moved into the certificate above, so the skip reads it from there.
        if (!Util::DecodeBase64(entry_.content.text, certificate.content)) {
            skip(SkipReason::InvalidBase64, certificate.keyId);
            return;
        }
        reading_.list.certificates.push_back(std::move(certificate));
    }

    void skip(SkipReason reason, const std::string& keyId) {
        CertificateListReading& list = reading_.list;
        // Only when OneByOne() returns true are the reason and key id stored; otherwise nothing is
        // kept here.
        if (list.skipLines.OneByOne()) list.loggedSkips.push_back({reason, keyId});
    }

    const ReplyLayout& layout_;
    ReplyReading& reading_;
    // Each place is entered only from the slot its parent sets, so the stack holds at most Top,
    // Envelope, Result, Certificates and Entry: five entries.
    Place places_[5] = {Place::Top};
    std::size_t depth_ = 0;
    std::size_t ignoredDepth_ = 0;  // levels inside a value that nothing reads
    // Starts as Reply so the first value, of any type, sets reading.reply.
    Slot next_ = Slot::Reply;
    std::size_t memberIndex_ = 0;
    EntryMembers entry_;
    std::string error_;
};

}  // namespace

const char* ReplyValueKindName(ReplyValueKind kind) {
    switch (kind) {
        case ReplyValueKind::Null: return "null";
        case ReplyValueKind::Boolean: return "boolean";
        case ReplyValueKind::Number: return "number";
        case ReplyValueKind::String: return "string";
        case ReplyValueKind::Array: return "array";
        case ReplyValueKind::Object: return "object";
        case ReplyValueKind::Binary: return "binary";
        case ReplyValueKind::Absent: break;
    }
    return "absent";
}

// Events are applied as they arrive, so after a parse error `reading` keeps what was recorded
// before it.
bool ReadReply(const std::string& text, const ReplyLayout& layout, ReplyReading& reading, std::string& error) {
    ReplyEvents events(layout, reading);
    // strict true makes any bytes after the value an error; false disallows comments.
    if (json::sax_parse(text, &events, json::input_format_t::json, true, false)) return true;
    error = events.Error();
    return false;
}
