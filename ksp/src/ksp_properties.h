// Answers to CNG's property queries on the provider and on a key: two constant
// tables from property name to answering routine, and the writers that store a
// UTF-16 text or a DWORD under the two-call rule.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "context.h"
#include "ncrypt_provider/security_status.h"

// The provider's name as CNG lists it.
extern const char16_t kProviderName[];

// NCRYPT_MAX_PROPERTY_NAME: a property name of this many code units or more is refused.
constexpr size_t KSP_MAX_PROPERTY_NAME = 64;

using PropertyResolver = SECURITY_STATUS (*)(const NoltKey* key, DWORD cbOutput, DWORD* pcbResult,
                                             uint8_t* pbOutput);
using PropertyResolverMap = std::map<std::u16string, PropertyResolver>;

extern const PropertyResolverMap keyPropertyResolverMap;
extern const PropertyResolverMap providerPropertyResolverMap;

// Looks `name` up in `table` and has its resolver answer. `pcbResult` is non-NULL.
SECURITY_STATUS getProperty(const PropertyResolverMap& table, const NoltKey* key, const char16_t* name,
                            DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput);

SECURITY_STATUS commonGetString(const char16_t* value, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput);
SECURITY_STATUS commonGetWord(DWORD value, DWORD cbOutput, DWORD* pcbResult, uint8_t* pbOutput);
