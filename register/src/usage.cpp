#include <cwchar>

#include "commands.h"

int PrintUsage() {
    wprintf(L"Usage: Bramor.Nolt.Register [-enum | -register | -unregister | -stop]\n");
    return 1;
}
