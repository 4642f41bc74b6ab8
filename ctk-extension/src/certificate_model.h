// A certificate as the desktop's model family describes it. No operation of the
// extension creates, encodes or decodes one.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "json_decoding.h"

namespace ctk {

struct BaseCertificateModel {
  BaseCertificateModel(std::string keyId, std::string serialNumber, std::string content, std::string thumbprintSha256);

  std::string keyId;
  std::string serialNumber;
  std::string content;
  std::string thumbprintSha256;

  // Members in field order; every member always written.
  nlohmann::ordered_json encode() const;
  static const JsonFields& fields();
  static BaseCertificateModel decode(const JsonObjectReader& reader);
};

}  // namespace ctk
