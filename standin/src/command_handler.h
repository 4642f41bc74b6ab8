// Turns one request text into one reply text: the envelope, the dispatch to
// the commands and one log line per request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "key_store.h"
#include "signing_faults.h"

namespace standin {

class CommandHandler {
 public:
  CommandHandler(const KeyStore& store, SigningFaults& faults);

  // `requestText` is one complete JSON text. Never throws.
  std::string HandleText(const std::string& requestText);

  // Replies {"id","success":true,"result"} or {"id","success":false,"errorCode","error"};
  // "id" echoes the request's id when it is a string.
  nlohmann::json Handle(const nlohmann::json& request);

 private:
  const KeyStore& store_;
  SigningFaults& faults_;
};

}  // namespace standin
