// The tool's commands. Each prints its own messages; the registration commands return
// the NTSTATUS that becomes the exit code.
#pragma once

#include "tool_constants.h"

NTSTATUS RegisterProvider();
NTSTATUS UnregisterProvider();
// Lists every provider registered with CNG; failures are printed, never returned.
void EnumerateProviders();
// Terminates every running Tavrin Desktop; a snapshot failure goes to standard error.
void StopDesktop();
// Prints the usage line; returns the exit code 1.
int PrintUsage();
