// Shared by the host programs that finalise the module from an exit handler.
#pragma once

#include "cryptoki/cryptoki.h"

namespace p11test {

// Makes a private folder for the module's log file (TMPDIR) and points the
// self-start at a stand-in that cannot start; false (reported) when it fails.
bool UsePrivateTemporaryDirectory();

// The exit handler: C_Finalize, removal of the private folder, and exit
// status 1 when C_Finalize did not return CKR_OK.
void FinalizeAtExit();

}  // namespace p11test
