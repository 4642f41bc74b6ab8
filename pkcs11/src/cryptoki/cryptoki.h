/* The PKCS#11 v2.40 interface as this module uses it: platform conventions,
 * types and structures, constants and the exported functions. */
#pragma once

#include "platform.h"
#include "types.h"
#include "constants.h"
#include "functions.h"
