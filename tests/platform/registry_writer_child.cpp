// Test helper: writes one value to the registry file named on the command line, reports on stdout
// that the write returned, then waits to be killed.

#include <unistd.h>

#include <cstdio>

#include "platform/registry.h"
#include "platform/registry_store.h"

int main(int argc, char** argv) {
    using namespace kelvane;
    if (argc != 2 || !RegistryStore::Instance().OpenFile(argv[1])) {
        return 2;
    }
    HKEY key = 0;
    const DWORD value = 0x12345678;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Durable", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS ||
        RegSetValueEx(key, "Written", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS) {
        return 3;
    }
    if (write(STDOUT_FILENO, "written\n", 8) != 8) {
        return 4;
    }
    for (;;) {
        pause();
    }
}
