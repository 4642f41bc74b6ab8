/*
 * Holds the four text members of a certificate, writes them as a JSON object in a fixed order, and
 * reads them back through the reader with each member required.
 */
#include "certificate_model.h"

namespace ctk {

BaseCertificateModel::BaseCertificateModel(std::string keyId, std::string serialNumber, std::string content,
                                           std::string thumbprintSha256)
    : keyId(std::move(keyId)), serialNumber(std::move(serialNumber)), content(std::move(content)),
      thumbprintSha256(std::move(thumbprintSha256)) {}

nlohmann::ordered_json BaseCertificateModel::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["keyId"] = keyId;
  object["serialNumber"] = serialNumber;
  object["content"] = content;
  object["thumbprintSha256"] = thumbprintSha256;
  return object;
}

const JsonFields& BaseCertificateModel::fields() {
  // The same four names, in the order encode writes them.
  static const JsonFields list{{"keyId"}, {"serialNumber"}, {"content"}, {"thumbprintSha256"}};
  return list;
}

BaseCertificateModel BaseCertificateModel::decode(const JsonObjectReader& reader) {
  // One member after the other, so that the first failure is the first field's.
  std::string keyId = reader.requiredText("keyId");
  std::string serialNumber = reader.requiredText("serialNumber");
  std::string content = reader.requiredText("content");
  std::string thumbprintSha256 = reader.requiredText("thumbprintSha256");
  // Reading into locals first, rather than inside the constructor call whose argument order is
  // unspecified, keeps the order of failures fixed.
  return BaseCertificateModel(std::move(keyId), std::move(serialNumber), std::move(content),
                              std::move(thumbprintSha256));
}

}  // namespace ctk
