// Folder listings from the file host on arbitrary text: every row name must
// keep to the row rules (so an address made from it stays in the folder),
// and the pick and the size reader must hold up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    FolderListingEntry rows[INSTALL_LISTING_ROWS];
    int count = installFolderListingParse(text.c_str(), rows, INSTALL_LISTING_ROWS);
    if (count < 0 || count > INSTALL_LISTING_ROWS) abort();
    for (int i = 0; i < count; i++) {
        const char* name = rows[i].name;
        size_t n = strnlen(name, sizeof rows[i].name);
        if (n == 0 || n >= sizeof rows[i].name) abort();
        if (name[0] == '/' || name[0] == '?' || name[n - 1] == '/') abort();
        if (strstr(name, "..") || strstr(name, "://") || strchr(name, '\\')) abort();
        char decoded[INSTALL_NAME_SIZE];
        installNameDecode(name, decoded, sizeof decoded);
    }
    uint32_t code = 0;
    const char* picked = installFolderPick(rows, count, &code);
    if (!picked && code != INSTALL_FAIL_FOLDER_EMPTY && code != INSTALL_FAIL_FOLDER_FORMAT) abort();
    installSizeParse(text.c_str());
    return 0;
}
