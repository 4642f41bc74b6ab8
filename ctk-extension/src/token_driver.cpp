/*
 * Makes a new Token for each configuration asked for, carrying that configuration's instance ID.
 * Null goes back to the caller when PlatformEntry yields nothing.
 */
#include "token_driver.h"

#include "token.h"

namespace ctk {

std::shared_ptr<TKToken> TokenDriver::tokenDriver_tokenForConfiguration_error(TKTokenDriver& driver,
                                                                              const TKTokenConfiguration& configuration,
                                                                              NSErrorRef* error) noexcept {
  auto made = PlatformEntry<std::shared_ptr<TKToken>>(
      error, [&] { return std::make_shared<Token>(driver, configuration.instanceID()); });
  return made ? *made : nullptr;
}

}  // namespace ctk
