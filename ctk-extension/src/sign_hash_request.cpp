/*
 * Builds and reads the JSON of a signhash request: the parameters object nested under "params",
 * followed by "id" and "command". encode writes members in declared order into ordered_json.
 * fields lists the same names for the decoder, with the nested list for params, and decode reads
 * them back in that order. encodeToText produces the compact text that is actually sent, with each
 * solidus escaped.
 */
#include "sign_hash_request.h"

#include "util.h"

namespace ctk {

SignHashParams::SignHashParams(std::string keyId, std::string hashAlgorithm, std::string hashBase64,
                               std::string serialNumber)
    : keyId(std::move(keyId)), hashAlgorithm(std::move(hashAlgorithm)), hash(std::move(hashBase64)),
      serialNumber(std::move(serialNumber)) {}

SignHashRequest::SignHashRequest(std::string keyId, std::string hashAlgorithm, std::string hashBase64,
                                 std::string serialNumber)
    : params(std::move(keyId), std::move(hashAlgorithm), std::move(hashBase64), std::move(serialNumber)),
      id(Util::genUnsafeRandomId()) {}

SignHashRequest::SignHashRequest(SignHashParams params, std::string id, std::string command)
    : params(std::move(params)), id(std::move(id)), command(std::move(command)) {}

nlohmann::ordered_json SignHashParams::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["keyId"] = keyId;
  object["hashAlgorithm"] = hashAlgorithm;
  object["hash"] = hash;
  object["serialNumber"] = serialNumber;
  return object;
}

const JsonFields& SignHashParams::fields() {
  static const JsonFields list{{"keyId"}, {"hashAlgorithm"}, {"hash"}, {"serialNumber"}};
  return list;
}

SignHashParams SignHashParams::decode(const JsonObjectReader& reader) {
  // One member after the other, so that the first failure is the first field's.
  std::string keyId = reader.requiredText("keyId");
  std::string hashAlgorithm = reader.requiredText("hashAlgorithm");
  std::string hash = reader.requiredText("hash");
  std::string serialNumber = reader.requiredText("serialNumber");
  return SignHashParams(std::move(keyId), std::move(hashAlgorithm), std::move(hash), std::move(serialNumber));
}

nlohmann::ordered_json SignHashRequest::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["params"] = params.encode();
  object["id"] = id;
  object["command"] = command;
  return object;
}

const JsonFields& SignHashRequest::fields() {
  static const JsonFields list{{"params", &SignHashParams::fields()}, {"id"}, {"command"}};
  return list;
}

SignHashRequest SignHashRequest::decode(const JsonObjectReader& reader) {
  // params is read first, so a fault inside it is reported before a missing id or command.
  SignHashParams params = SignHashParams::decode(reader.requiredObject("params"));
  std::string id = reader.requiredText("id");
  std::string command = reader.requiredText("command");
  return SignHashRequest(std::move(params), std::move(id), std::move(command));
}

std::string encodeToText(const SignHashRequest& request) {
  // dump() with no indent argument yields the compact form, with no whitespace between tokens.
  const std::string compact = request.encode().dump();
  // The platform encoder escapes every solidus; a JSON text holds a solidus
  // only inside strings, so each one is replaced.
  std::string text;
  // Eight bytes of slack cover a few escapes; more solidi only cause a reallocation.
  text.reserve(compact.size() + 8);
  for (const char c : compact) {
    // Example: {"hash":"ab/c"} becomes {"hash":"ab\/c"}.
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

}  // namespace ctk
