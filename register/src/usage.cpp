/*
 * Prints the one usage line and returns exit code 1.
 */
#include "commands.h"
#include "tool_output.h"

int PrintUsage() {
    PrintLine({L"Usage: Bramor.Nolt.Register [-enum | -register | -unregister | -stop]"});
    return 1;
}
