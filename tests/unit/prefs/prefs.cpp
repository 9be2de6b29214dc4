// The launcher's preference rows: loading within ranges, the binding
// conflict and swap rules, saving, key filtering and naming, and the action
// rows with stand-in desktop programs on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/state.h"
#include "core/boottrace.h"
#include "prefs/prefs.h"
#include "test_util.h"

namespace {

// A state store over a file with this text.
struct Store {
    // The destructor body runs before the members are destroyed, so the store is closed while its
    // directory still exists.
    TempDir dir;
    StateStore* store = nullptr;
    explicit Store(const std::string& toml = "") {
        // The file is written before the open, even for an empty text, so the store meets an
        // existing file without keys rather than a missing one.
        writeFile(dir.file("state.toml"), toml);
        store = stateOpenAt(8, dir.file("state.toml").c_str());
    }
    ~Store() { stateClose(store); }
};

// Out-of-range and mistyped values are mixed with good ones, so the test also shows that one
// refused key does not stop the others from loading. A refused value leaves the default in its
// field.
TEST(Prefs, LoadTakesOnlyValuesInRange) {
    Store s(
        "\"prefs.parallel\" = 9\n"
        "\"prefs.aspect\" = 5\n"
        "\"prefs.mouse_interval\" = 200\n"
        "\"prefs.stream_kbit\" = 319\n"
        "\"prefs.game_height\" = \"tall\"\n"
        "\"prefs.slide_seconds\" = 60\n"
        "\"prefs.paging\" = 2\n"
        "\"prefs.page_size\" = 1000\n"
        "\"prefs.release_middle\" = 0\n");
    ASSERT_NE(s.store, nullptr);
    prefsLoad(s.store);
    EXPECT_EQ(g_prefs.parallel, 2) << "9 is above 1..6";
    EXPECT_EQ(g_prefs.aspect, 0) << "5 is past the five options";
    EXPECT_EQ(g_prefs.mouseInterval, 200);
    EXPECT_EQ(g_prefs.streamKbit, 100000) << "319 is below 320";
    EXPECT_EQ(g_prefs.gameHeight, 960) << "a text is not a number";
    EXPECT_EQ(g_prefs.slideSeconds, 60);
    // One row is stored under two keys: prefs.paging fills word 0 and prefs.page_size fills word
    // 1. Each is judged alone, so the refused flag 2 does not take the valid 1000 with it.
    EXPECT_EQ(g_prefs.paging[0], 0) << "the flag takes 0 or 1 only";
    EXPECT_EQ(g_prefs.paging[1], 1000);
    EXPECT_EQ(g_prefs.releaseMiddle, 0);
    // An option row stores an index, so its upper limit is one less than its count: five options
    // give 0..4, and the stored 5 is the first index refused.
    EXPECT_EQ(g_prefRows[PREF_ROW_ASPECT].max, 4.0f);
    EXPECT_EQ(g_prefRows[PREF_ROW_ASPECT].optionCount, 5);
    EXPECT_STREQ(g_prefRows[PREF_ROW_ASPECT].options[2], "square-pixels");

    // An empty store gives the defaults, and each row's default words are
    // what the restore pass of the preferences panel copies back.
    Store empty;
    // g_prefs is global and still holds 200, 1000 and the other values accepted above. The checks
    // below therefore also show that a key absent from the store sets its field back to the
    // default instead of leaving it alone.
    prefsLoad(empty.store);
    for (int32_t i = 0; i < PREF_ROWS; i++) {
        const PrefRow& r = g_prefRows[i];
        ASSERT_TRUE(prefRowValid(&r)) << i;
        // The value of an action row is a pressed flag, not a setting, so there is no default to
        // compare.
        if (r.kind == PREF_ACTION) continue;
        // The row table points at its field without a type, so the value is read as 32-bit words.
        // A PREF_TOGGLE_COUNT row owns two neighbouring words, flag then count, which is why word
        // 1 is read for that kind only.
        EXPECT_EQ(((const int32_t*)r.value)[0], (int32_t)r.defaults[0]) << r.label;
        if (r.kind == PREF_TOGGLE_COUNT) EXPECT_EQ(((const int32_t*)r.value)[1], (int32_t)r.defaults[1]) << r.label;
    }
    // 131139 is 131072 + 67: a modifier bit above the USB HID usage 67, which is F10. The KeyNames
    // test spells the same number as Ctrl+F10.
    EXPECT_EQ(g_prefs.releaseBinding, 131139);
    EXPECT_EQ(g_prefs.paging[1], 60);
}

// The three bindings are settled in a fixed order: release keeps its value, the screenshot gives
// way to release, and the overlay gives way to both. The one that gives way takes its own default,
// or 0 when that default is taken too. For 5/5/5, release keeps 5 and the others fall to 69 and
// 68; for 69/69/68 the screenshot's default 69 is the very clash, so it ends at 0.
TEST(Prefs, StoredBindingsAreMadeDistinct) {
    struct Case {
        int release, shot, overlay;
        int wantRelease, wantShot, wantOverlay;
    } cases[] = {
        {69, 69, 68, 69, 0, 68},           // the screenshot default is the clash: none
        {131139, 131139, 68, 131139, 69, 68},
        {68, 69, 68, 68, 69, 0},           // overlay equals release, and release is F11
        {5, 5, 5, 5, 69, 68},
        {69, 68, 68, 69, 68, 0},           // overlay equals screenshot, which is F11
        {7, 0, 0, 7, 0, 0},                // no binding never clashes
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a store of its own but loads into the same g_prefs, so no case may depend
        // on what the one before it left there.
        Store s("\"prefs.release_binding\" = " + std::to_string(c.release) + "\n\"prefs.shot_binding\" = " +
                std::to_string(c.shot) + "\n\"prefs.overlay_binding\" = " + std::to_string(c.overlay) + "\n");
        prefsLoad(s.store);
        EXPECT_EQ(g_prefs.releaseBinding, c.wantRelease) << c.release << "/" << c.shot << "/" << c.overlay;
        EXPECT_EQ(g_prefs.shotBinding, c.wantShot) << c.release << "/" << c.shot << "/" << c.overlay;
        EXPECT_EQ(g_prefs.overlayBinding, c.wantOverlay) << c.release << "/" << c.shot << "/" << c.overlay;
    }
}

TEST(Prefs, ChangedBindingSwapsWithTheOneHoldingItsValue) {
    Store s;
    // The load fixes the starting point for the swaps: release 131139, screenshot F12, overlay
    // F11. prefsAction needs these earlier values, because by the time it is called the changed
    // field has already been overwritten.
    prefsLoad(s.store);
    // The field is changed first and the row reported afterwards. For a moment two bindings hold
    // F11, and prefsAction resolves that.
    g_prefs.shotBinding = g_prefs.overlayBinding;  // F11, what the overlay holds
    prefsAction(PREF_ROW_SHOT_BINDING);
    EXPECT_EQ(g_prefs.shotBinding, PREF_KEY_F11);
    EXPECT_EQ(g_prefs.overlayBinding, PREF_KEY_F12) << "the overlay takes the screenshot's old value";
    // The snapshot moved on: the next change swaps against the new values.
    g_prefs.releaseBinding = PREF_KEY_F12;
    // Release now wants F12, which the overlay got from the first swap, so the overlay receives
    // release's old 131139. Swapping against the values from the load would have picked the
    // screenshot instead, since it held F12 then.
    prefsAction(PREF_ROW_RELEASE_BINDING);
    EXPECT_EQ(g_prefs.overlayBinding, 131139);
    EXPECT_EQ(g_prefs.shotBinding, PREF_KEY_F11);
    // Clearing a binding swaps nothing.
    g_prefs.shotBinding = 0;
    // The screenshot's old F11 is simply dropped. Zero means no binding and may be held by several
    // rows at once, so there is no other holder to look for.
    prefsAction(PREF_ROW_SHOT_BINDING);
    EXPECT_EQ(g_prefs.releaseBinding, PREF_KEY_F12);
    EXPECT_EQ(g_prefs.overlayBinding, 131139);
}

TEST(Prefs, SaveAndLoadAgain) {
    Store s;
    prefsLoad(s.store);
    g_prefs.parallel = 5;
    g_prefs.paging[0] = 1;
    g_prefs.paging[1] = 120;
    g_prefs.aspect = 3;
    // 30 is the usage of the digit 1, so this is Alt+1. The modifier bit has to survive the trip
    // through the file together with the key.
    g_prefs.overlayBinding = PREF_BINDING_ALT | 30;
    g_prefs.cacheClear = 1;  // an action's pressed flag is not stored
    ASSERT_EQ(prefsSave(s.store), 0);
    std::string text = readFile(s.dir.file("state.toml"));
    EXPECT_NE(text.find("prefs.page_size"), std::string::npos);
    EXPECT_EQ(text.find("cache"), std::string::npos);
    // A second store is opened over the saved file, so the values come from the disk and not from
    // the memory of the first store. A key missing from the file would come back as its default,
    // for example 2 instead of 5 for parallel.
    StateStore* again = stateOpenAt(8, s.dir.file("state.toml").c_str());
    ASSERT_NE(again, nullptr);
    prefsLoad(again);
    EXPECT_EQ(g_prefs.parallel, 5);
    EXPECT_EQ(g_prefs.paging[0], 1);
    EXPECT_EQ(g_prefs.paging[1], 120);
    EXPECT_EQ(g_prefs.aspect, 3);
    EXPECT_EQ(g_prefs.overlayBinding, PREF_BINDING_ALT | 30);
    // The flag was still 1 in g_prefs before this load, so 0 shows that loading resets it.
    EXPECT_EQ(g_prefs.cacheClear, 0);
    stateClose(again);
}

// The filter answers the usage itself when the key may be bound and 0 when it may not. In these
// cases 58 to 69 (F1 to F12), 72 and 104 to 115 (F13 to F24) pass without a modifier, while a
// letter such as 4 needs one. Modifier keys such as 225 are refused even with a modifier held, and
// so are 0 and 256, which lie outside the usable range.
TEST(Prefs, KeyFilter) {
    struct Case {
        int32_t usage;
        uint32_t mods;
        int32_t want;
    } cases[] = {
        {4, 0, 0},     {4, 2, 4},     {225, 0, 0},    {225, 1, 0},   {58, 0, 58},  {69, 0, 69},
        {72, 0, 72},   {73, 0, 0},    {104, 0, 104},  {115, 0, 115}, {116, 0, 0},  {42, 2, 42},
        {0, 2, 0},     {256, 2, 0},   {255, 8, 255},  {44, 4, 44},   {40, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(prefsKeyFilter(c.usage, c.mods), c.want) << c.usage << " " << c.mods;
}

// The prefixes come out in a fixed order whatever the order of the flags in the expression: SUPER
// | ALT is still written Alt+Super. HID usages put the digit 0 after 9, so 38 is "9" and 39 is
// "0". A usage without a name, such as 100, is written in hex, and numbers from 257 are mouse
// buttons.
TEST(Prefs, KeyNames) {
    struct Case {
        int32_t binding;
        const char* want;
    } cases[] = {
        {131139, "Ctrl+F10"},
        {PREF_BINDING_CTRL | PREF_BINDING_SHIFT | 4, "Ctrl+Shift+A"},
        {100, "0x64"},
        {29, "Z"},
        {30, "1"},
        {38, "9"},
        {39, "0"},
        {104, "F13"},
        {115, "F24"},
        {PREF_BINDING_SUPER | PREF_BINDING_ALT | 82, "Alt+Super+Up"},
        {257, "Hiiren keskipainike"},
        {PREF_BINDING_CTRL | 258, "Ctrl+Hiiren sivupainike, taakse"},
        {259, "Hiiren sivupainike, eteen"},
        {44, "Space"},
    };
    char buffer[96];
    for (const Case& c : cases) {
        int n = prefsKeyName(c.binding, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.want);
        // The length is counted in bytes without the terminator, as snprintf does.
        EXPECT_EQ(n, (int)strlen(c.want));
    }
    // When the prefixes fill the buffer the name stops there; the answer is
    // the formatter's length of the prefix that did not fit.
    char small[6];
    // Six bytes hold "Ctrl+" and its terminator. "Alt+" no longer fits, so the answer is 5 + 4 = 9
    // while the buffer keeps the last whole prefix. A result not below the buffer size thus tells
    // the caller that the name was cut.
    EXPECT_EQ(prefsKeyName(PREF_BINDING_CTRL | PREF_BINDING_ALT | 4, small, sizeof small), 9);
    EXPECT_STREQ(small, "Ctrl+");
}

TEST(Prefs, PathEncoding) {
    char out[PREF_ENCODED_PATH_MAX];
    // The letter ä is two bytes in UTF-8, C3 and A4, and each is escaped by itself. Slashes, dots
    // and the tilde stay as they are, so the result still reads as a path.
    ASSERT_EQ(prefsPathEncode("/home/pelaaja/Pelit ja ä~/log.txt", out, sizeof out), 1);
    EXPECT_STREQ(out, "/home/pelaaja/Pelit%20ja%20%C3%A4~/log.txt");
    ASSERT_EQ(prefsPathEncode("/a%b#c?d", out, sizeof out), 1);
    EXPECT_STREQ(out, "/a%25b%23c%3Fd");
    std::string longest(4095, 'a'), tooLong(4096, 'a');
    EXPECT_EQ(prefsPathEncode(longest.c_str(), out, sizeof out), 1) << "4,095 bytes stay below 4,096";
    EXPECT_EQ(prefsPathEncode(tooLong.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "") << "nothing half-encoded is left";
    // The limit applies to the encoded length. These 1,366 bytes become 1,365 + 3 = 1,368 and fit,
    // although three bytes reserved for each input byte would come to 4,098.
    EXPECT_EQ(prefsPathEncode((std::string(1365, 'a') + " ").c_str(), out, sizeof out), 1);
    // The input is short, but 1,400 escaped spaces take 4,200 bytes.
    EXPECT_EQ(prefsPathEncode(std::string(1400, ' ').c_str(), out, sizeof out), 0);
}

// Stand-in desktop programs: each records its arguments into a file.
struct Desktop {
    TempDir dir;
    EnvGuard env;
    explicit Desktop(int dbusStatus) {
        std::string bin = dir.file("bin");
        mkdir(bin.c_str(), 0755);
        // The arguments go to a .part file that is renamed when complete. A rename within one
        // directory is atomic, so a test that sees the final name can read the whole record. One
        // line per argument keeps an empty argument visible as an empty line.
        writeFile(bin + "/dbus-send", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + dir.file("dbus.part") +
                                          "\nmv " + dir.file("dbus.part") + " " + dir.file("dbus") + "\nexit " +
                                          std::to_string(dbusStatus) + "\n");
        writeFile(bin + "/xdg-open", "#!/bin/sh\necho \"$1\" > " + dir.file("open.part") + "\nmv " +
                                         dir.file("open.part") + " " + dir.file("open") + "\n");
        chmod((bin + "/dbus-send").c_str(), 0755);
        chmod((bin + "/xdg-open").c_str(), 0755);
        env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
        env.set("APPDIR", nullptr);
    }
    // What a program recorded, waiting at most 10 s for the detached process.
    std::string recorded(const char* name) {
        waitFor(30000, [&] { return pathExists(dir.file(name)); }, 10);
        return readFile(dir.file(name));
    }
};

TEST(PrefsActions, LogShownSelectedByTheFileManager) {
    Desktop desk(0);
    TempDir state;
    mkdir(state.file("bin").c_str(), 0700);
    writeFile(state.file("bin/log.txt"), "x\n");
    prefsLogShowIn(state.path.c_str());
    std::string args = desk.recorded("dbus");
    // The recorded lines are checked in order, since dbus-send takes the destination, object path
    // and method before the method's arguments. ShowItems wants an array of URIs and a startup id,
    // which is the empty string at the end.
    EXPECT_NE(args.find("--session\n--type=method_call\n--dest=org.freedesktop.FileManager1\n"
                        "/org/freedesktop/FileManager1\norg.freedesktop.FileManager1.ShowItems\n"
                        "array:string:file://" + state.path + "/bin/log.txt\nstring:\n"),
              std::string::npos)
        << args;
    // A while for a wrong fallback to show: nothing may open the folder.
    usleep((useconds_t)scaledMs(200) * 1000);
    EXPECT_FALSE(pathExists(desk.dir.file("open"))) << "the file manager answered";
}

TEST(PrefsActions, LogFolderOpenedWhenTheFileManagerFails) {
    Desktop desk(1);
    TempDir state;
    mkdir(state.file("bin").c_str(), 0700);
    writeFile(state.file("bin/log.txt"), "x\n");
    prefsLogShowIn(state.path.c_str());
    // The fallback opens the folder that holds the log, not the log file, which xdg-open would
    // hand to a text viewer or editor.
    EXPECT_EQ(desk.recorded("open"), state.path + "/bin\n");
}

TEST(PrefsActions, StateFolderOpenedWithoutALog) {
    Desktop desk(0);
    TempDir state;
    // Neither level of this path exists, so prefsLogShowIn has to create the parent as well as the
    // folder before it can open it.
    std::string folder = state.file("made/here");
    prefsLogShowIn(folder.c_str());
    EXPECT_EQ(desk.recorded("open"), folder + "\n");
    EXPECT_EQ(fileMode(folder), 0700);
    // Without a log there is no file to select, so the file manager is not asked at all. The check
    // comes after the open was recorded, when the choice has already been made.
    EXPECT_FALSE(pathExists(desk.dir.file("dbus")));
}

TEST(PrefsActions, CacheClearedAndOpenedAndHistoryRequested) {
    Desktop desk(0);
    TempDir data;
    // This has to come before the actions: the cache path is derived from it, and the clear action
    // below deletes files. With it set, the deletion stays inside the temporary folder.
    desk.env.set("XDG_DATA_HOME", data.path.c_str());
    std::string cache = data.file("vnt-ruvva/cache");
    Store s;
    prefsLoad(s.store);

    runProgram({"/bin/mkdir", "-p", cache + "/images/a"});
    writeFile(cache + "/games.json", "{}");
    writeFile(cache + "/images/a/1.png", "x");
    g_prefs.cacheClear = 1;
    prefsAction(PREF_ROW_CACHE_CLEAR);
    EXPECT_EQ(g_prefs.cacheClear, 0);
    // The folder itself is there after the clearing, with mode 0700, whatever mode mkdir gave it
    // under the current umask.
    EXPECT_EQ(fileMode(cache), 0700);
    EXPECT_FALSE(pathExists(cache + "/games.json"));
    EXPECT_FALSE(pathExists(cache + "/images"));

    // The whole tree is removed so that the open action has to create the folder before it shows
    // it.
    runProgram({"/bin/rm", "-rf", data.file("vnt-ruvva")});
    g_prefs.cacheOpen = 1;
    prefsAction(PREF_ROW_CACHE_OPEN);
    EXPECT_EQ(g_prefs.cacheOpen, 0);
    EXPECT_EQ(desk.recorded("open"), cache + "\n");
    EXPECT_EQ(fileMode(cache), 0700);

    EXPECT_EQ(prefsTakeClearHistory(), 0);
    g_prefs.historyClear = 1;
    // The action only leaves a request behind, and prefsTakeClearHistory hands it out and resets
    // it in one call. The check for 0 before the action makes sure the 1 comes from this press.
    prefsAction(PREF_ROW_HISTORY_CLEAR);
    EXPECT_EQ(g_prefs.historyClear, 0);
    EXPECT_EQ(prefsTakeClearHistory(), 1);
    EXPECT_EQ(prefsTakeClearHistory(), 0) << "taken once";
}

}  // namespace
