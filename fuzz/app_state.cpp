// The state store opened over any file: saved and opened again, it must hold
// the same keys and documents (numbers as the store writes them), and a
// second save must write the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/state.h"
#include "core/log.h"

namespace {

// Each run writes the input to one scratch file, opens it as a store and makes a harmless change
// so that it can be saved. A text dump taken before the save is compared with a dump of the
// reopened store, then the second save is compared byte for byte with the first. The dump puts
// values into their written form, so rounding and clamping do not count as differences.
std::string g_path;

// A file that cannot be opened reads as empty.
std::string readAll(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    fclose(f);
    return out;
}

// Separators keep neighbours apart: the items "a", "b" differ from the single item "ab".
std::string normal(const StateEntry& e) {
    std::string out = std::string(e.key) + "\x1f" + std::to_string((int)e.type) + "\x1f";
    if (e.type == TOML_ARRAY) {
        for (int i = 0; i < e.itemCount; i++) out += std::string(e.items[i]) + "\x1e";
        return out;
    }
    if (!e.value) return "";  // not written
    if (e.type == TOML_INTEGER) {
        long long v = strtoll(e.value, nullptr, 10);
        // Clamped to 32 bits: 3000000000 becomes 2147483647.
        return out + std::to_string(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
    }
    if (e.type == TOML_FLOAT) {
        double v = strtod(e.value, nullptr);
        // The first call only measures. Four decimals are kept, so 1.5 becomes 1.5000.
        int n = snprintf(nullptr, 0, "%.4f", v);
        std::string number((size_t)n, 0);
        snprintf(number.data(), (size_t)n + 1, "%.4f", v);
        return out + number;
    }
    if (e.type == TOML_BOOL) return out + (strcmp(e.value, "true") ? "false" : "true");
    return out + e.value;
}

std::string dump(StateStore* s) {
    std::string out;
    for (int i = 0; i < s->root.count; i++) out += normal(s->root.entries[i]) + "\n";
    // Sorts a copy of the pointers, leaving the store's own order alone; documents with equal
    // stamps keep their order.
    std::vector<StateDoc*> docs(s->documents, s->documents + s->documentCount);
    std::stable_sort(docs.begin(), docs.end(), [](StateDoc* a, StateDoc* b) { return a->stamp < b->stamp; });
    for (StateDoc* d : docs) {
        out += "doc " + std::string(d->path) + " " + std::to_string(d->stamp) + "\n";
        for (int i = 0; i < d->count; i++) out += " " + normal(d->entries[i]) + "\n";
    }
    return out;
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

// A change that leaves the content as it was, so the store saves.
const char* const kProbe = "\x01probe";
// Refuses when the input already holds the probe key, since removing it would change the content.
bool touch(StateStore* s) {
    if (stateGetString(s, kProbe, nullptr) || stateGetInt(s, kProbe, -7) != -7) return false;
    int count = 0;
    // Catches what the getters miss, such as a stored -7 or another type.
    for (int i = 0; i < s->root.count; i++)
        if (!strcmp(s->root.entries[i].key, kProbe)) count++;
    if (count) return false;
    stateSetInt(s, kProbe, 1);
    stateRemove(s, kProbe);
    return s->dirty != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logSetLevel(LOG_FATAL);
    if (g_path.empty()) {
        // Memory-backed when there is such a folder: every run saves twice.
        char folder[] = "/dev/shm/ruvva-fuzz-state-XXXXXX";
        char fallback[] = "/tmp/ruvva-fuzz-state-XXXXXX";
        const char* made = mkdtemp(folder);
        if (!made) made = mkdtemp(fallback);
        if (!made) abort();
        g_path = std::string(made) + "/state.toml";
        // Registered after g_path was constructed, so it runs before the string is destroyed.
        // abort skips it, leaving the file behind after a mismatch.
        atexit([]() {
            unlink(g_path.c_str());
            unlink((g_path + ".tmp").c_str());
            rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
        });
    }
    FILE* f = fopen(g_path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    // The first byte is also part of the file. 97 gives a cap of 2; 0 selects the default.
    int cap = size > 0 ? data[0] % 5 : 0;

    StateStore* first = stateOpenAt(cap, g_path.c_str());
    check(first && first->dirty == 0, "opened clean");
    check(first->documentCount <= (cap > 0 ? cap : STATE_DEFAULT_CAP), "cap");
    if (touch(first)) {
        std::string before = dump(first);
        check(stateSave(first) == 0, "saved");
        std::string written = readAll(g_path);
        // The same cap, so both stores keep documents under the same limit.
        StateStore* second = stateOpenAt(cap, g_path.c_str());
        check(dump(second) == before, "reopened equal");
        // The reopened store needs its own change before it will save.
        check(touch(second) && stateSave(second) == 0, "saved again");
        check(readAll(g_path) == written, "same bytes");
        stateClose(second);
    }
    stateClose(first);
    return 0;
}
