// Copied into place as "Tavrin Desktop.exe" (and under other names) for the -stop
// tests: it only waits, then ends with 7, so an exit code of 0 means it was terminated.
#include <windows.h>

int main() {
    Sleep(120000);
    return 7;
}
