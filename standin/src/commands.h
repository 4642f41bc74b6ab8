// The commands the stand-in serves. Each takes the request's "params" (null
// when absent) and never throws for bad input: it answers with a failure.
#pragma once

#include <nlohmann/json.hpp>

#include "command_outcome.h"
#include "key_store.h"
#include "signing_faults.h"

namespace standin {

// "ListCertificates": {"certificates":[{"keyId","content","serialNumber"?}]}
CommandOutcome ListCertificatesCommand(const KeyStore& store);

// "SignHash" and the token extension's "signhash": {"keyId","signature"}
CommandOutcome SignHashCommand(const KeyStore& store, SigningFaults& faults,
                               const nlohmann::json& params);

// "ExportKey": {"keyId","rsaPublicExponent","rsaModulus"}
CommandOutcome ExportKeyCommand(const KeyStore& store, const nlohmann::json& params);

// "StandinControl": switches the test faults; answers {}.
CommandOutcome StandinControlCommand(SigningFaults& faults, const nlohmann::json& params);

}  // namespace standin
