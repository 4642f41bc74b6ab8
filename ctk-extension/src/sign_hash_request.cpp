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

nlohmann::ordered_json encode(const SignHashParams& params) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["keyId"] = params.keyId;
  object["hashAlgorithm"] = params.hashAlgorithm;
  object["hash"] = params.hash;
  object["serialNumber"] = params.serialNumber;
  return object;
}

nlohmann::ordered_json encode(const SignHashRequest& request) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["params"] = encode(request.params);
  object["id"] = request.id;
  object["command"] = request.command;
  return object;
}

std::string encodeToText(const SignHashRequest& request) {
  const std::string compact = encode(request).dump();
  // The platform encoder escapes every solidus; a JSON text holds a solidus
  // only inside strings, so each one is replaced.
  std::string text;
  text.reserve(compact.size() + 8);
  for (const char c : compact) {
    if (c == '/') text += '\\';
    text += c;
  }
  return text;
}

}  // namespace ctk
