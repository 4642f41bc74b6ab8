// The platform error for a reply in which Tavrin Desktop refuses to sign.
#pragma once

#include "command_response.h"
#include "platform_error.h"

namespace ctk {

// With an "errorCode": NSCocoaErrorDomain and the code of the desktop code
// table; without: TKErrorDomain communication error. Either way with the
// description ("error", else "Erro inesperado") and the recovery suggestion.
// The error text moves into the platform error: it may be long.
NSError RefusalError(CommandResponse response);

}  // namespace ctk
