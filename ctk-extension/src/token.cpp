/*
 * Makes one new TokenSession per request, sharing ownership of the token. Null is returned when
 * PlatformEntry yields no session.
 */
#include "token.h"

#include "token_session.h"

namespace ctk {

std::shared_ptr<TKTokenSession> Token::token_createSessionWithError(TKToken& token, NSErrorRef* error) noexcept {
  auto made = PlatformEntry<std::shared_ptr<TKTokenSession>>(
      error, [&] { return std::make_shared<TokenSession>(token.shared_from_this()); });
  return made ? *made : nullptr;
}

}  // namespace ctk
