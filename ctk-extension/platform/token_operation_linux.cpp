/*
 * Gives each token operation its raw integer and a fixed description; values outside the five
 * named ones fall through the switch, so raw value 7 gives "TKTokenOperation(rawValue: 7)".
 */
#include "token_operation.h"

std::int64_t RawValue(TKTokenOperation operation) { return static_cast<std::int64_t>(operation); }

std::string Describe(TKTokenOperation operation) {
  switch (operation) {
    case TKTokenOperation::None: return "TKTokenOperation(rawValue: 0) none";
    case TKTokenOperation::ReadData: return "TKTokenOperation(rawValue: 1) readData";
    case TKTokenOperation::SignData: return "TKTokenOperation(rawValue: 2) signData";
    case TKTokenOperation::DecryptData: return "TKTokenOperation(rawValue: 3) decryptData";
    case TKTokenOperation::PerformKeyExchange: return "TKTokenOperation(rawValue: 4) performKeyExchange";
  }
  return "TKTokenOperation(rawValue: " + std::to_string(RawValue(operation)) + ")";
}
