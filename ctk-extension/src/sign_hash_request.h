// The "signhash" request: its parameters and envelope, and their JSON text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "json_decoding.h"

namespace ctk {

struct SignHashParams {
  SignHashParams(std::string keyId, std::string hashAlgorithm, std::string hashBase64, std::string serialNumber);

  std::string keyId;
  std::string hashAlgorithm;
  std::string hash;
  std::string serialNumber;

  // Members in field order; every member always written.
  nlohmann::ordered_json encode() const;
  static const JsonFields& fields();
  static SignHashParams decode(const JsonObjectReader& reader);
};

struct SignHashRequest {
  // A fresh id and the command "signhash".
  SignHashRequest(std::string keyId, std::string hashAlgorithm, std::string hashBase64, std::string serialNumber);
  // The fields as given.
  SignHashRequest(SignHashParams params, std::string id, std::string command);

  SignHashParams params;
  std::string id;
  std::string command = "signhash";

  // Members in field order; every member always written.
  nlohmann::ordered_json encode() const;
  static const JsonFields& fields();
  static SignHashRequest decode(const JsonObjectReader& reader);
};

// The compact JSON text of the request, solidi written as "\/". Throws
// nlohmann::json::exception for text that is not UTF-8.
std::string encodeToText(const SignHashRequest& request);

}  // namespace ctk
