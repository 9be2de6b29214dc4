// The state store: typed keys, document sections by recency, the file it
// writes and reads back, and saves that fail without losing the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/state.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "test_util.h"
#include "toml_support.h"

namespace {

// Gives "key:type=value" with the type as its enum number, so an integer 1 and a string "1" differ
// in a dump. List items are joined with "|" inside braces.
std::string entryText(const StateEntry& e) {
    std::string out = std::string(e.key) + ":" + std::to_string((int)e.type) + "=";
    if (e.type == TOML_ARRAY) {
        out += "{";
        for (int i = 0; i < e.itemCount; i++) out += std::string(i ? "|" : "") + e.items[i];
        return out + "}";
    }
    // A float is compared by value: it is set as "%.6g" and saved as "%.4f".
    if (e.type == TOML_FLOAT && e.value) {
        // Both spellings pass through strtod, so "0.5" from the setter and "0.5000" from the file
        // print alike.
        char number[64];
        snprintf(number, sizeof number, "%.9g", strtod(e.value, nullptr));
        return out + number;
    }
    return out + (e.value ? e.value : "(null)");
}

// The whole store: root entries, then documents oldest first.
std::string storeDump(StateStore* store) {
    std::string out;
    for (int i = 0; i < store->root.count; i++) out += entryText(store->root.entries[i]) + "\n";
    // The pointers are copied before sorting, so the dump leaves the store's own array order
    // alone. The stable sort keeps documents with equal stamps in store order.
    std::vector<StateDoc*> docs(store->documents, store->documents + store->documentCount);
    std::stable_sort(docs.begin(), docs.end(), [](StateDoc* a, StateDoc* b) { return a->stamp < b->stamp; });
    for (StateDoc* d : docs) {
        out += "doc " + std::string(d->path) + " @" + std::to_string(d->stamp) + "\n";
        for (int i = 0; i < d->count; i++) out += "  " + entryText(d->entries[i]) + "\n";
    }
    return out;
}

// Owns the store for a scope. Closing writes a store that is still dirty, so tests that check the
// file after closing put this in an inner block. Declared after the TempDir, it is destroyed
// first, while the folder is still there. A cap of 0 means the default, 64 documents.
struct Store {
    StateStore* store;
    Store(const std::string& path, int cap = 0) : store(stateOpenAt(cap, path.c_str())) {}
    ~Store() {
        if (store) stateClose(store);
    }
    StateDoc* root() { return stateRootDocument(store); }
};

TEST(StateStore, FileLayoutIsExact) {
    TempDir dir;
    // Neither cfg nor cfg/sub exists yet; the save has to create both.
    std::string path = dir.file("cfg/sub/state.toml");
    {
        Store s(path);
        ASSERT_NE(s.store, nullptr);
        stateSetFloat(s.root(), "f", 0.5f);
        stateSetInt(s.root(), "i", 7);
        stateSetBool(s.root(), "b", 1);
        stateSetString(s.root(), "s", "a\"b");
        stateSetList(s.root(), "empty", nullptr, 0);
        const char* plays[] = {"12", "7"};
        stateSetList(s.root(), "home.plays", plays, 2);
        StateDoc* d = stateDocument(s.store, "/games/one");
        stateSetInt(d, "zoom", 150);
        EXPECT_EQ(stateSave(s.store), 0);
        EXPECT_EQ(s.store->dirty, 0);
    }
    // Root entries come in the order they were set, and a section's path and stamp come before its
    // own keys. The first document made gets stamp 0. The save above left the store clean, so this
    // text is that save's work.
    EXPECT_EQ(readFile(path),
              "f = 0.5000\ni = 7\nb = true\ns = \"a\\\"b\"\nempty = []\n"
              "home.plays = [\n\t\"12\",\n\t\"7\",\n]\n"
              "\n[[document]]\npath = \"/games/one\"\nstamp = 0\nzoom = 150\n");
    EXPECT_FALSE(pathExists(path + ".tmp"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("cfg/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Stores made through the setters, saved, reopened: nothing lost.
TEST(StateStore, SavedAndReopenedEqual) {
    // Bytes 1 to 31, then DEL, a backslash and a quote. Zero is left out because the setters take
    // C strings, which end there.
    std::string control;
    for (int c = 1; c < 32; c++) control += (char)c;
    control += "\x7f\\\"";
    // The longest key that is accepted; LongKeysAreRefused covers 64.
    std::string key63(63, 'k');
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so the two strings are
        // passed as arguments.
        void (*fill)(StateStore*, const std::string&, const std::string&);
    };
    auto fillTypes = [](StateStore* s, const std::string& control, const std::string& key63) {
        StateDoc* r = stateRootDocument(s);
        stateSetInt(r, "prefs.volume", -12);
        stateSetInt(r, "min", INT_MIN);
        stateSetInt(r, "max", INT_MAX);
        // The floats in this case have at most four decimals, so saving as "%.4f" loses nothing:
        // -0.0625 comes back as the same number.
        stateSetFloat(r, "scale", 1.25f);
        stateSetFloat(r, "tiny", -0.0625f);
        stateSetBool(r, "firewall.ok", 1);
        stateSetBool(r, "home.carousel_paused", 0);
        stateSetString(r, "name", "P\xc3\xa4ivi \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae");
        stateSetString(r, "control", control.c_str());
        stateSetString(r, "blank", "");
        stateSetString(r, key63.c_str(), "longest key");
        stateSetString(r, "odd key = [x]", "quoted on disk");
        stateSetString(r, "", "empty key");
        const char* plays[] = {"615", "12", "7", "\xc3\xa4", control.c_str(), ""};
        // The same array serves three lengths: six items with control bytes and an empty string,
        // one item, and none. An empty list must come back as a list and not vanish.
        stateSetList(r, "home.plays", plays, 6);
        stateSetList(r, "one", plays, 1);
        stateSetList(r, "none", plays, 0);
    };
    // Covers what sections add: paths with spaces, UTF-8 and control bytes, and entries named
    // "path" and "stamp" beside the section's own fields of those names. i % 3 gives lists of 0,
    // 1, 2, 0 and 1 items.
    auto fillDocs = [](StateStore* s, const std::string& control, const std::string&) {
        stateSetInt(s, "play.releases", 3);
        for (int i = 0; i < 5; i++) {
            std::string path = "/home/u/doc " + std::to_string(i) + " \xc3\xa4" + (i == 3 ? control : "");
            StateDoc* d = stateDocument(s, path.c_str());
            stateSetInt(d, "line", i * 10);
            stateSetString(d, "path", "a key named like the section's own");
            stateSetString(d, "stamp", "and another");
            const char* items[] = {"x", "y"};
            stateSetList(d, "marks", items, i % 3);
        }
        // The five documents hold stamps 0 to 4; this lookup moves document 1 to stamp 5, and the
        // next one gets 6. The dump includes stamps, so the new order must survive the reopening
        // too. The last document has no entries and must still be written.
        stateDocument(s, "/home/u/doc 1 \xc3\xa4");  // back to the front
        stateDocument(s, "/empty/doc");
    };
    Case cases[] = {{"types", fillTypes}, {"documents", fillDocs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("state.toml");
        std::string before;
        {
            Store s(path);
            c.fill(s.store, control, key63);
            // Taken before the save, so the comparison is with what the setters stored and not
            // with something the save may have changed.
            before = storeDump(s.store);
            StderrCapture capture;
            EXPECT_EQ(stateSave(s.store), 0);
            EXPECT_EQ(capture.take(), "");
        }
        StderrCapture capture;
        Store again(path);
        EXPECT_EQ(capture.take(), "");  // no line of it skipped
        EXPECT_EQ(storeDump(again.store), before);
        EXPECT_EQ(again.store->dirty, 0);
        // Saving the reopened store writes the same file.
        std::string first = readFile(path);
        // Saving a clean store writes nothing. Setting and removing a key makes it dirty while
        // leaving its content as it was, so the file is really written again.
        stateSetInt(again.root(), "x", 1);
        stateRemove(again.root(), "x");
        EXPECT_EQ(stateSave(again.store), 0);
        EXPECT_EQ(readFile(path), first);
    }
}

TEST(StateStore, EqualValuesChangeNothing) {
    TempDir dir;
    std::string path = dir.file("state.toml");
    Store s(path);
    StateDoc* r = s.root();
    stateSetInt(r, "i", 7);
    stateSetString(r, "s", "x");
    const char* items[] = {"a", "b"};
    stateSetList(r, "l", items, 2);
    stateSetBool(r, "b", 0);
    ASSERT_EQ(stateSave(s.store), 0);
    std::string saved = readFile(path);
    // The file is replaced behind the store's back. If the text is still there after the next
    // save, nothing was written.
    ASSERT_TRUE(writeFile(path, "sentinel = 1\n"));  // a save would overwrite this
    stateSetInt(r, "i", 7);
    stateSetString(r, "s", "x");
    // A separate array with the same items, so the list has to be compared by content and not by
    // the array's address.
    const char* same[] = {"a", "b"};
    stateSetList(r, "l", same, 2);
    stateSetBool(r, "b", 0);
    stateRemove(r, "missing");
    EXPECT_EQ(s.store->dirty, 0);
    // Saving a clean store counts as success although the file is left alone.
    EXPECT_EQ(stateSave(s.store), 0);
    EXPECT_EQ(readFile(path), "sentinel = 1\n");
    // A change of type is a change, and so is a different list.
    stateSetString(r, "i", "7");
    EXPECT_EQ(s.store->dirty, 1);
    // The value is now the string "7", and the integer getter does not parse strings, so the
    // default comes back.
    EXPECT_EQ(stateGetInt(r, "i", -1), -1);
    EXPECT_EQ(stateSave(s.store), 0);
    EXPECT_EQ(s.store->dirty, 0);
    stateSetList(r, "l", items, 1);
    EXPECT_EQ(s.store->dirty, 1);
    EXPECT_NE(saved, "");
}

// Each default differs from the stored value it is paired with, so a result shows whether the
// entry or the default was used. Integers and booleans read as each other, an integer also reads
// as a float, and other mismatches give the default.
TEST(StateStore, GettersByType) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("state.toml"),
                          "i = 7\nz = 0\nt = true\nf = false\nx = 2.5\nh = 0x1F\ns = \"text\"\nl = [\"a\", 2]\n"
                          "big = 99999999999\n"));
    Store s(dir.file("state.toml"));
    StateDoc* r = s.root();
    EXPECT_EQ(stateGetInt(r, "i", -1), 7);
    EXPECT_EQ(stateGetBool(r, "i", 0), 1);
    EXPECT_EQ(stateGetBool(r, "z", 1), 0);
    EXPECT_EQ(stateGetInt(r, "t", -1), 1);
    EXPECT_EQ(stateGetInt(r, "f", -1), 0);
    EXPECT_EQ(stateGetBool(r, "t", 0), 1);
    EXPECT_EQ(stateGetInt(r, "x", -1), -1);  // a float is no integer here
    EXPECT_FLOAT_EQ(stateGetFloat(r, "x", 0), 2.5f);
    EXPECT_FLOAT_EQ(stateGetFloat(r, "i", 0), 7.0f);
    EXPECT_FLOAT_EQ(stateGetFloat(r, "t", -1), -1.0f);
    EXPECT_EQ(stateGetInt(r, "h", -1), 0);  // decimal: "0x1F" reads as 0
    // 99999999999 does not fit in an int and is clamped instead of wrapping.
    EXPECT_EQ(stateGetInt(r, "big", -1), INT_MAX);
    EXPECT_STREQ(stateGetString(r, "s", "d"), "text");
    EXPECT_STREQ(stateGetString(r, "i", "d"), "d");
    // The default comes back as given, here 5, and is not reduced to 0 or 1.
    EXPECT_EQ(stateGetBool(r, "s", 5), 5);
    int count = -1;
    char** items = stateGetList(r, "l", &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(items[0], "a");
    // List items are held as text, so the number 2 in the file reads as "2".
    EXPECT_STREQ(items[1], "2");
    // An entry of another type gives a null list, and the count is set to 0, which replaces the 2
    // from the call before.
    EXPECT_EQ(stateGetList(r, "s", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stateGetInt(r, "missing", 42), 42);
    // The cast picks the document overload, since a bare nullptr would fit the store overload as
    // well. A null document simply yields the default.
    EXPECT_EQ(stateGetInt((StateDoc*)nullptr, "i", 42), 42);
    // Through the store itself.
    EXPECT_EQ(stateGetInt(s.store, "i", -1), 7);
}

TEST(StateStore, LongKeysAreRefused) {
    TempDir dir;
    Store s(dir.file("state.toml"));
    std::string key64(64, 'k');
    stateSetInt(s.root(), key64.c_str(), 1);
    const char* items[] = {"a"};
    stateSetList(s.root(), key64.c_str(), items, 1);
    // A refused key leaves no shortened entry behind, and the store stays clean.
    EXPECT_EQ(s.root()->count, 0);
    EXPECT_EQ(s.store->dirty, 0);
}

TEST(StateStore, OpeningKeepsTheMostRecentDocuments) {
    TempDir dir;
    std::string text = "root = 1\n";
    // 70 sections, stamps out of order; the 6 smallest must go.
    for (int i = 0; i < 70; i++) {
        // 37 and 70 share no factor, so each stamp from 0 to 69 occurs once, in scattered order:
        // 0, 37, 4, 41 and so on. Keeping the first or last 64 sections of the file would
        // therefore fail.
        int stamp = (i * 37) % 70;
        text += "\n[[document]]\npath = \"/d/" + std::to_string(stamp) + "\"\nstamp = " + std::to_string(stamp) +
                "\nv = " + std::to_string(stamp) + "\n";
    }
    ASSERT_TRUE(writeFile(dir.file("state.toml"), text));
    Store s(dir.file("state.toml"));
    ASSERT_EQ(s.store->documentCount, 64);
    // One above the highest stamp in the file, 69, so the next document touched is newer than
    // those loaded.
    EXPECT_EQ(s.store->nextStamp, 70);
    for (int stamp = 0; stamp < 70; stamp++) {
        bool kept = false;
        for (int i = 0; i < s.store->documentCount; i++)
            if (!strcmp(s.store->documents[i]->path, ("/d/" + std::to_string(stamp)).c_str())) {
                kept = true;
                // The value equals the stamp, which shows that a section's entries stayed with
                // their own path.
                EXPECT_EQ(stateGetInt(s.store->documents[i], "v", -1), stamp);
            }
        EXPECT_EQ(kept, stamp >= 6) << stamp;
    }
    // Dropping sections on opening is no change by itself; merely opening and closing does not
    // rewrite the file.
    EXPECT_EQ(s.store->dirty, 0);
}

TEST(StateStore, DocumentLookupAndRecency) {
    TempDir dir;
    Store s(dir.file("state.toml"), 3);
    EXPECT_EQ(stateDocument(s.store, ""), nullptr);
    EXPECT_EQ(stateDocument(s.store, nullptr), nullptr);
    StateDoc* a = stateDocument(s.store, "/a/");
    ASSERT_NE(a, nullptr);
    // A trailing slash is removed, so "/a/" and "/a" name one document. The next check shows that
    // "/" itself is kept whole. It also creates a document, with stamp 1.
    EXPECT_STREQ(a->path, "/a");
    EXPECT_EQ(a->stamp, 0);
    EXPECT_EQ(stateDocument(s.store, "/")->path, std::string("/"));
    StateDoc* b = stateDocument(s.store, "/b");
    // Creating documents made the store dirty; it is reset by hand so that the next checks see
    // only the effect of a lookup.
    s.store->dirty = 0;
    // The most recent again: nothing changes.
    EXPECT_EQ(stateDocument(s.store, "/b//"), b);
    EXPECT_EQ(b->stamp, 2);
    EXPECT_EQ(s.store->dirty, 0);
    // An older one becomes the most recent.
    EXPECT_EQ(stateDocument(s.store, "/a"), a);
    EXPECT_EQ(a->stamp, 3);
    EXPECT_EQ(s.store->dirty, 1);
    // A fourth document pushes out the least recent ("/").
    stateDocument(s.store, "/c");
    // Before this call the stamps were 1 for "/", 2 for "/b" and 3 for "/a". The cap of 3 makes
    // room by dropping the lowest. "/a" was created first and survives because its lookup renewed
    // it.
    EXPECT_EQ(s.store->documentCount, 3);
    for (int i = 0; i < s.store->documentCount; i++) EXPECT_STRNE(s.store->documents[i]->path, "/");
    // A relative path is taken from the working folder.
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    StateDoc* rel = stateDocument(s.store, "rel/x.txt");
    ASSERT_NE(rel, nullptr);
    // Holds as long as the working folder plus "/rel/x.txt" stays within the 511 bytes kept of a
    // path.
    EXPECT_EQ(std::string(rel->path), std::string(cwd) + "/rel/x.txt");
    // Long paths are cut to 511 bytes.
    std::string longPath = "/" + std::string(700, 'p');
    StateDoc* cut = stateDocument(s.store, longPath.c_str());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(strlen(cut->path), 511u);
}

TEST(StateStore, ForeignTablesAndBadLinesAreDropped) {
    TempDir dir;
    std::string path = dir.file("state.toml");
    ASSERT_TRUE(writeFile(path,
                          "keep = 1\nbroken line\nalso = \"yes\"\ndup = 1\ndup = 2\n"
                          "[other]\ngone = 1\n[document]\nplain = 1\n[[plugin]]\nx = 1\n"
                          "[[document]]\nstamp = 4\nnopath = 1\n"
                          "[[document]]\npath = \"\"\n"
                          "[[document]]\npath = \"/d\"\nstamp = \"text\"\npath = \"/second\"\nk = 2\n"
                          "[[document]]\npath = \"/d\"\nk = 3\n"));
    StderrCapture capture;
    {
        Store s(path);
        std::string log = capture.take();
        EXPECT_NE(log.find("toml: " + path + ":2: unsupported or malformed line skipped"), std::string::npos) << log;
        // A repeated key keeps its first value, and a repeated path its first section. Foreign
        // tables go together with their keys, as do sections whose path is absent or empty. In
        // "/d" the text stamp cannot serve as the section's stamp, which stays 0, so it is kept as
        // an ordinary entry, and so is the second path.
        EXPECT_EQ(storeDump(s.store), "keep:1=1\nalso:0=yes\ndup:1=1\ndoc /d @0\n  stamp:0=text\n  path:0=/second\n  k:1=2\n");
        // Makes the store dirty, so closing it rewrites the file without the dropped parts.
        stateSetInt(s.root(), "keep", 2);
    }
    EXPECT_EQ(readFile(path),
              "keep = 2\nalso = \"yes\"\ndup = 1\n\n[[document]]\npath = \"/d\"\nstamp = 0\nstamp = \"text\"\n"
              "path = \"/second\"\nk = 2\n");
}

TEST(StateStore, JsonOrMissingFileGivesEmptyStore) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("state.toml"), "{\"keep\": 1}\n"));
    StderrCapture capture;
    Store s(dir.file("state.toml"));
    EXPECT_NE(capture.take().find("is JSON, not TOML; ignored"), std::string::npos);
    EXPECT_EQ(s.root()->count, 0);
    // Neither the file nor its folder exists, which still gives a usable, empty store and not a
    // null one.
    Store missing(dir.file("none/state.toml"));
    ASSERT_NE(missing.store, nullptr);
    EXPECT_EQ(missing.root()->count, 0);
}

TEST(StateStore, OpenUsesTheConfigFolder) {
    TempDir dir;
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    StateStore* store = stateOpen(0);
    ASSERT_NE(store, nullptr);
    // Asking for 0 documents selects the default cap.
    EXPECT_EQ(store->cap, 64);
    EXPECT_EQ(std::string(store->filePath), dir.path + "/test_unit_app_state/state.toml");
    stateSetInt(store, "k", 1);
    stateClose(store);  // saves
    EXPECT_EQ(readFile(dir.path + "/test_unit_app_state/state.toml"), "k = 1\n");
    // A variable that was not set is removed again, which differs from setting it to an empty
    // string.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The clock override takes a plain function, so the time it returns has to live in a global. The
// test moves it by hand and needs no waiting.
uint64_t g_now = 0;
uint64_t fakeNow() { return g_now; }

TEST(StateStore, SaveIfDueAndSaveAll) {
    TempDir dir;
    // Set before the stores are opened, so the times they record come from the fake clock.
    clockSetOverride(fakeNow);
    g_now = 1000000000;
    std::string pathA = dir.file("a.toml");
    std::string pathB = dir.file("b.toml");
    Store a(pathA);
    Store b(pathB);
    stateSetInt(a.store, "k", 1);
    // One nanosecond short of the interval, counted from when the store was opened and changed, so
    // no file appears. One more makes it exactly the interval, and that already counts as due.
    g_now += 999999999;
    stateSaveIfDue(a.store, 1000000000);
    EXPECT_FALSE(pathExists(pathA));
    g_now += 1;
    stateSaveIfDue(a.store, 1000000000);
    EXPECT_EQ(readFile(pathA), "k = 1\n");
    EXPECT_EQ(a.store->lastSave, g_now);
    stateSetInt(a.store, "k", 2);
    stateSetInt(b.store, "k", 3);
    // The clock has not moved since the last save of a, so by the interval it would not be due.
    // This call writes both dirty stores regardless.
    stateSaveAll();
    EXPECT_EQ(readFile(pathA), "k = 2\n");
    EXPECT_EQ(readFile(pathB), "k = 3\n");
    clockSetOverride(nullptr);
}

// A save that cannot be written keeps the old file and the store dirty; the
// next save, once the obstacle is gone, writes everything.
TEST(StateSave, FailuresKeepTheOldFileAndStayDirty) {
    TempDir dir;
    std::string path = dir.file("state.toml");
    const std::string old = "old = 1\n";
    ASSERT_TRUE(writeFile(path, old));
    Store s(path);
    stateSetString(s.root(), "new", "value");

    // The temporary cannot be made: a folder stands in its place.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    StderrCapture capture;
    EXPECT_EQ(stateSave(s.store), -1);
    std::string log = capture.take();
    EXPECT_NE(log.find("toml: cannot write " + path + ".tmp"), std::string::npos) << log;
    EXPECT_EQ(s.store->dirty, 1);
    EXPECT_EQ(readFile(path), old);
    rmdir((path + ".tmp").c_str());

    // The rename fails: the target is a folder with something in it.
    std::string folderPath = dir.file("target.toml");
    ASSERT_EQ(mkdir(folderPath.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(folderPath + "/inside", "x"));
    // The path is a folder, so there is nothing to read, yet opening still gives a store. The
    // temporary file beside it can be written, which leaves the rename as the step that fails.
    Store t(folderPath);
    stateSetInt(t.root(), "k", 1);
    StderrCapture capture2;
    EXPECT_EQ(stateSave(t.store), -1);
    EXPECT_NE(capture2.take().find("toml: failed to commit " + folderPath), std::string::npos);
    EXPECT_EQ(t.store->dirty, 1);
    // After a failed rename the finished temporary is removed as well, so it is not left lying
    // beside the target.
    EXPECT_FALSE(pathExists(folderPath + ".tmp"));
    EXPECT_EQ(readFile(folderPath + "/inside"), "x");
    ASSERT_EQ(pathRemoveTree(folderPath.c_str()), 1);
    // The same store, with no new change made, now saves; its dirty flag from the failed attempt
    // is what makes it write.
    EXPECT_EQ(stateSave(t.store), 0);

    // A folder on the way is a file.
    ASSERT_TRUE(writeFile(dir.file("blocker"), ""));
    // "blocker" is a regular file, so no folder can be made beneath it and the temporary cannot be
    // opened.
    Store u(dir.file("blocker/sub/state.toml"));
    stateSetInt(u.root(), "k", 1);
    StderrCapture capture3;
    EXPECT_EQ(stateSave(u.store), -1);
    EXPECT_NE(capture3.take().find("toml: cannot write"), std::string::npos);

    EXPECT_EQ(stateSave(s.store), 0);
    EXPECT_EQ(readFile(path), "old = 1\nnew = \"value\"\n");
    EXPECT_EQ(s.store->dirty, 0);
}

TEST(StateSave, PathTooLongIsNeverCut) {
    TempDir dir;
    std::string path = dir.path + "/" + std::string(600, 'p') + "/state.toml";
    Store s(path);
    ASSERT_NE(s.store, nullptr);
    // A path too long for the store's buffer is kept as empty instead of shortened, because a
    // shortened one would name some other file. The store works in memory, but its saves fail.
    EXPECT_STREQ(s.store->filePath, "");
    stateSetInt(s.root(), "k", 1);
    StderrCapture capture;
    EXPECT_EQ(stateSave(s.store), -1);
    EXPECT_NE(capture.take().find("toml: cannot write"), std::string::npos);
    EXPECT_EQ(s.store->dirty, 1);
    // An empty path with ".tmp" added would name a file in the working folder; none may appear
    // there.
    EXPECT_FALSE(pathExists(".tmp"));
    EXPECT_FALSE(pathExists(dir.path + "/" + std::string(600, 'p')));
}

TEST(StateSave, WriteFailureAtEveryLengthKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir.file("state.toml");
    const std::string old = "old = 1\n";
    ASSERT_TRUE(writeFile(path, old));
    Store s(path);
    for (int i = 0; i < 8; i++) stateSetString(s.root(), ("key" + std::to_string(i)).c_str(), "some value text");
    const char* plays[] = {"1", "2", "3"};
    stateSetList(s.root(), "home.plays", plays, 3);
    stateSetInt(stateDocument(s.store, "/doc"), "line", 4);
    bool finished = false;
    // Raises the allowed file size one byte at a time, so the write breaks off at each possible
    // length, until the limit is enough for the whole file. The upper bound ends the loop if no
    // save succeeds.
    for (long limit = 0; limit < 4096 && !finished; limit++) {
        std::string err;
        // The status tells three outcomes apart: 0 for saved, 1 for failed and still dirty, 2 for
        // failed but marked clean. The last would lose the change without notice.
        int status = tomlRunWithFileSizeLimit(
            limit, [&]() { return stateSave(s.store) == 0 ? 0 : (s.store->dirty ? 1 : 2); }, &err);
        if (status == 0) {
            finished = true;
            break;
        }
        ASSERT_EQ(status, 1) << limit;  // failed, and still dirty
        EXPECT_EQ(readFile(path), old) << limit;
        EXPECT_FALSE(pathExists(path + ".tmp")) << limit;
        EXPECT_NE(err.find("toml: failed to write " + path), std::string::npos) << err;
    }
    EXPECT_TRUE(finished);
    Store again(path);
    // The limit that was just large enough must have given a complete file, not one that is short
    // at the end.
    EXPECT_EQ(storeDump(again.store), storeDump(s.store));
}

TEST(StateSave, UnwritableFolderKeepsTheOldFile) {
    TempDir dir;
    std::string folder = dir.file("ro");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The save below runs without privileges, so that user must be able to pass through the
    // temporary folder and, with the mode set further down, read the old file.
    chmod(dir.path.c_str(), 0755);
    std::string path = folder + "/state.toml";
    ASSERT_TRUE(writeFile(path, "old = 1\n"));
    chmod(path.c_str(), 0644);
    // Without write permission on the folder no temporary can be created in it, even though the
    // old file itself can be read.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    std::string err;
    // Root is not held back by permission bits, so under root the save would succeed without this.
    int status = tomlRunUnprivileged(
        [&]() {
            StateStore* store = stateOpenAt(0, path.c_str());
            // 3 means the old file could not be read, which is kept apart from 1, where the save
            // did not fail as expected.
            if (!store || stateGetInt(store, "old", 0) != 1) return 3;
            stateSetInt(store, "new", 2);
            int result = stateSave(store) == -1 && store->dirty ? 0 : 1;
            stateClose(store);
            return result;
        },
        &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("toml: cannot write " + path + ".tmp"), std::string::npos) << err;
    EXPECT_EQ(readFile(path), "old = 1\n");
    // Write permission is given back so that the folder's content can be removed again.
    chmod(folder.c_str(), 0755);
}

// Every allocation made to fail in turn, while opening and while setting:
// no crash, no leak, and a failed set keeps the old value.
TEST(StateStore, AllocationFailures) {
    TempDir dir;
    std::string path = dir.file("state.toml");
    {
        Store s(path);
        stateSetInt(s.root(), "a", 1);
        const char* items[] = {"x", "y"};
        stateSetList(s.root(), "l", items, 2);
        for (int i = 0; i < 3; i++) stateSetString(stateDocument(s.store, ("/d" + std::to_string(i)).c_str()), "k", "v");
    }
    std::string whole;
    {
        Store s(path);
        // The reference is taken from a reopened store, so it shows what a full load of this file
        // yields.
        whole = storeDump(s.store);
    }
    for (int n = 1; n < 100; n++) {
        stateTestFailAlloc(n);
        StateStore* store = stateOpenAt(0, path.c_str());
        stateTestFailAlloc(0);
        // Without enough memory for the store itself, null is a valid result. Otherwise a partly
        // loaded store may come back.
        if (!store) continue;
        std::string got = storeDump(store);
        // Whatever was kept is part of the whole.
        size_t start = 0;
        while (start < got.size()) {
            size_t end = got.find('\n', start);
            // The line is searched together with its newline, so a value cut short at its end does
            // not pass as part of the whole.
            EXPECT_NE(whole.find(got.substr(start, end - start + 1)), std::string::npos) << n;
            start = end + 1;
        }
        // A partly loaded store must count as clean; otherwise closing it would replace the full
        // file with the part that was loaded.
        EXPECT_EQ(store->dirty, 0);
        stateClose(store);
    }
    // The same with the failures placed in the TOML reader. Here the store itself is not affected,
    // so it must come back each time.
    for (int n = 1; n < 100; n++) {
        tomlTestFailAlloc(n);
        StateStore* store = stateOpenAt(0, path.c_str());
        tomlTestFailAlloc(0);
        ASSERT_NE(store, nullptr);
        stateClose(store);
    }
    Store s(path);
    const char* longer[] = {"x", "y", "z"};
    for (int n = 1; n < 8; n++) {
        // One countdown spans the three setters, so a rising n moves the failure from the first of
        // them towards the last. It is switched off before the checks.
        stateTestFailAlloc(n);
        stateSetString(s.root(), "a", "text now");
        stateSetList(s.root(), "l", longer, 3);
        stateSetInt(s.root(), "fresh", 5);
        stateTestFailAlloc(0);
        // Each either took its new value whole or kept the old one.
        const char* a = stateGetString(s.root(), "a", nullptr);
        // A null string means that "a" did not become text, so it must still be the integer 1.
        // Neither value would mean that the old one was dropped before the new one was ready.
        EXPECT_TRUE(a ? !strcmp(a, "text now") : stateGetInt(s.root(), "a", 0) == 1) << n;
        int count = 0;
        char** l = stateGetList(s.root(), "l", &count);
        EXPECT_TRUE(count == 2 || count == 3) << n;
        if (count == 3) {
            EXPECT_STREQ(l[2], "z");
        }
        int fresh = stateGetInt(s.root(), "fresh", -1);
        EXPECT_TRUE(fresh == 5 || fresh == -1) << n;
        // Puts the starting values back for the next n, with failures switched off. The first two
        // items of the longer array are the original list.
        stateRemove(s.root(), "fresh");
        stateSetInt(s.root(), "a", 1);
        stateSetList(s.root(), "l", longer, 2);
    }
}

}  // namespace
