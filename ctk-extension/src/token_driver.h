// The principal class of the extension, created by the token service; makes a
// token for each token configuration the service asks for.
#pragma once

#include "token_kit.h"

namespace ctk {

class TokenDriver : public TKTokenDriver, public TKTokenDriverDelegate {
 public:
  TokenDriver() = default;

  std::shared_ptr<TKToken> tokenDriver_tokenForConfiguration_error(TKTokenDriver& driver,
                                                                   const TKTokenConfiguration& configuration,
                                                                   NSErrorRef* error) noexcept override;
};

}  // namespace ctk
