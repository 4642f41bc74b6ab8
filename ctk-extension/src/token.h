// A token for one token configuration; makes sessions.
#pragma once

#include "token_kit.h"

namespace ctk {

class Token : public TKToken, public TKTokenDelegate {
 public:
  Token(TKTokenDriver& tokenDriver, std::string instanceID) : TKToken(tokenDriver, std::move(instanceID)) {}

  std::shared_ptr<TKTokenSession> token_createSessionWithError(TKToken& token, NSErrorRef* error) noexcept override;
};

}  // namespace ctk
