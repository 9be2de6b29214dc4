// The library: reading every library file at start-up, the built-in game,
// saving entries, forgetting games and the first-run list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "library/library.h"
#include "test_util.h"

namespace {

// Checks the game library against real files: a test lays TOML texts and folders into a temporary
// data folder, opens the library, and compares the loaded entries, the log on standard error and
// the files left on disk. The loaded list is the global g_library, so LibraryEnv frees it when a
// test ends, and a second open within a test shows what really reached the disk. An entry gets its
// folder from the games folder by its id, and the built-in game is laid over whatever was read for
// its id. Failed allocations are armed with libraryTestFailAlloc, which must go back to 0 before
// other work.
std::string fixture(const char* name) { return readFile(std::string(RUVVA_FIXTURE_DIR) + "/library/" + name); }

// Moves on by one byte after a match, so overlapping matches count too: "aa" is found twice in
// "aaa".
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A data folder under XDG_DATA_HOME and an executable folder whose parent
// may hold the built-in game.
struct LibraryEnv {
    // Members are destroyed in reverse order, after the destructor's body. The library is
    // therefore freed first, the environment guard goes next, and the temporary folder goes last,
    // so keep dir declared before env.
    TempDir dir;
    EnvGuard env;
    std::string data;
    std::string exe;
    LibraryEnv() {
        env.set("XDG_DATA_HOME", dir.path.c_str());
        data = dir.path + "/vnt-ruvva";
        // The built-in game is looked up as this path plus "/../res/LX321". The bin folder has to
        // exist for the ".." to resolve, even though nothing is ever put in it.
        exe = dir.path + "/app/bin";
        // mkdir makes one level at a time, so a parent has to come before its children.
        mkdir((dir.path + "/app").c_str(), 0700);
        mkdir(exe.c_str(), 0700);
        mkdir(data.c_str(), 0700);
        mkdir((data + "/library").c_str(), 0700);
        mkdir((data + "/games").c_str(), 0700);
    }
    ~LibraryEnv() { libraryFree(); }
    std::string libraryFile(const std::string& name) const { return data + "/library/" + name; }
    bool put(const std::string& name, const std::string& text) const { return writeFile(libraryFile(name), text); }
    // An empty folder named after the id is enough for the library to fill in the entry's folder
    // and count the game as downloaded.
    void installFolder(int id) const { mkdir((data + "/games/" + std::to_string(id)).c_str(), 0700); }
    // Makes res beside bin, where the path from exe through ".." arrives. Tests call it only when
    // they want the built-in game, because its presence alone changes what an open gives.
    void builtInFolder() const {
        mkdir((dir.path + "/app/res").c_str(), 0700);
        mkdir((dir.path + "/app/res/LX321").c_str(), 0700);
    }
    // Opens the library and returns what it logged. It may be called again in the same test: the
    // list is then built afresh from the disk, so entries that were only in memory are gone. The
    // capture ends with the call, which lets a test start its own afterwards.
    std::string open() const {
        StderrCapture capture;
        libraryOpenFrom(exe.c_str());
        return capture.take();
    }
};

// Zeroes the whole struct, padding included, and not just the fields. The texts become empty
// strings, and the memcmp in the round-trip test can compare complete entries.
LibraryEntry makeEntry(int id) {
    LibraryEntry e;
    memset(&e, 0, sizeof e);
    e.id = id;
    return e;
}

// Keeps the order of the array, so comparing with a list also checks where an entry was put.
std::vector<int> ids() {
    std::vector<int> out;
    for (int i = 0; i < g_library.count; i++) out.push_back(g_library.entries[i].id);
    return out;
}

// Does without LibraryEnv, which would make the folders itself; here only the temporary root
// exists and the open has to create the rest.
TEST(LibraryOpen, MakesFoldersAndReadsAFile) {
    TempDir dir;
    EnvGuard env;
    env.set("XDG_DATA_HOME", dir.path.c_str());
    StderrCapture capture;
    libraryOpenFrom(dir.path.c_str());
    std::string log = capture.take();
    EXPECT_TRUE(pathExists(dir.path + "/vnt-ruvva/library"));
    EXPECT_TRUE(pathExists(dir.path + "/vnt-ruvva/games"));
    EXPECT_EQ(fileMode(dir.path + "/vnt-ruvva/library"), 0700);
    EXPECT_STREQ(g_library.dataDir, (dir.path + "/vnt-ruvva").c_str());
    EXPECT_EQ(g_library.count, 0);
    EXPECT_NE(log.find("[INFO]"), std::string::npos);
    EXPECT_NE(log.find("library: 0 games, 0 downloaded"), std::string::npos) << log;
    // There is no LibraryEnv to free the list at the end, so each open in this test is paired with
    // a free by hand.
    libraryFree();

    // HOME when XDG_DATA_HOME is empty.
    env.set("XDG_DATA_HOME", "");
    env.set("HOME", dir.path.c_str());
    libraryOpenFrom(dir.path.c_str());
    EXPECT_STREQ(g_library.dataDir, (dir.path + "/.local/share/vnt-ruvva").c_str());
    libraryFree();
}

// A full file read field by field. The texts come from the file, while the folder and the
// downloaded count come from the games folder made just before the open.
TEST(LibraryOpen, ReadsAnOlderLaunchersFile) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("1204.toml", fixture("full.toml")));
    t.installFolder(1204);
    std::string log = t.open();
    ASSERT_EQ(g_library.count, 1);
    const LibraryEntry& e = g_library.entries[0];
    EXPECT_EQ(e.id, 1204);
    EXPECT_EQ(e.builtIn, 0);
    // The escapes are the UTF-8 bytes of two letters. The last one stops at "n" because that is no
    // hex digit; a letter from a to f there would be swallowed into the escape.
    EXPECT_STREQ(e.title, "Pelle \"Hermanni\" \xc3\x84\xc3\xa4ni");
    EXPECT_STREQ(e.source, "https://files.example/dos/pelle/");
    EXPECT_STREQ(e.archive, "pelle-1.2.zip");
    EXPECT_STREQ(e.sha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    EXPECT_STREQ(e.version, "1.2");
    EXPECT_EQ(e.windows, 1);
    EXPECT_STREQ(e.firstRun, "Setup\nSound card");
    EXPECT_EQ(std::string(e.folder), t.data + "/games/1204");
    EXPECT_NE(log.find("library: 1 games, 1 downloaded"), std::string::npos) << log;
}

// Compares the saved file byte for byte and then reads it back. The key order, the blanks and the
// layout of the array are all fixed by this test, so a change of the writer's format has to be
// made here as well.
TEST(LibraryEntrySave, WritesTheKeysInOrderAndReadsBackEqual) {
    LibraryEnv t;
    t.open();
    LibraryEntry e = makeEntry(42);
    strcpy(e.title, "Tab\there \"quoted\" back\\slash \x01 \xc3\xa4");
    strcpy(e.source, "https://files.example/windows/g/");
    strcpy(e.archive, "g.7z");
    strcpy(e.sha256, std::string(64, 'a').c_str());
    strcpy(e.version, "v2");
    // Two lines, each ended by a line break. The break after "b" does not start a third line, so
    // the array below has two items.
    strcpy(e.firstRun, "a\nb\n");
    e.windows = 1;
    ASSERT_TRUE(libraryEntrySave(&e));
    EXPECT_EQ(readFile(t.libraryFile("42.toml")),
              "id = 42\n"
              "title = \"Tab\\there \\\"quoted\\\" back\\\\slash \\u0001 \xc3\xa4\"\n"
              "source = \"https://files.example/windows/g/\"\n"
              "archive = \"g.7z\"\n"
              "sha256 = \"" + std::string(64, 'a') + "\"\n"
              "version = \"v2\"\n"
              "platform = \"windows\"\n"
              "first_run = [\n\t\"a\",\n\t\"b\",\n]\n");
    // The text is first written under the name with .tmp added; after a good save that name must
    // be gone.
    EXPECT_FALSE(pathExists(t.libraryFile("42.toml.tmp")));

    // A DOS game without first-run steps writes neither key.
    LibraryEntry dos = makeEntry(43);
    strcpy(dos.title, "Dos");
    ASSERT_TRUE(libraryEntrySave(&dos));
    std::string text = readFile(t.libraryFile("43.toml"));
    EXPECT_EQ(text.find("platform"), std::string::npos);
    EXPECT_EQ(text.find("first_run"), std::string::npos);

    // Only game 42 gets a folder. Game 43 is read back without one, which is why its folder is
    // expected to be empty below.
    t.installFolder(42);
    t.open();
    ASSERT_EQ(g_library.count, 2);
    const LibraryEntry* back = libraryFind(&g_library, 42);
    ASSERT_NE(back, nullptr);
    strcpy(e.firstRun, "a\nb");  // the final line break is not a line
    // The folder is not a key of the file. It is filled in at the open, so the expected entry
    // needs it set by hand.
    strcpy(e.folder, (t.data + "/games/42").c_str());
    // This also compares the bytes behind each text's end. They match because makeEntry zeroed
    // them and because the shorter "a\nb" puts its terminator exactly where the old final line
    // break stood, leaving no stray byte behind.
    EXPECT_EQ(memcmp(back, &e, sizeof e), 0);
    EXPECT_EQ(libraryFind(&g_library, 43)->windows, 0);
    EXPECT_STREQ(libraryFind(&g_library, 43)->folder, "");
}

// How the text with line breaks becomes array items. An empty text writes no key at all, whereas a
// lone line break writes an array with one empty item; the table tells these apart as null and "".
// Empty lines in the middle are kept, so "a\n\nb" gives three items.
TEST(LibraryEntrySave, FirstRunLines) {
    struct Case {
        const char* firstRun;
        const char* written;  // the array's items joined by '|', or null when no key
    } cases[] = {
        {"", nullptr},
        {"a\nb\n", "a|b"},
        {"a\n\nb", "a||b"},
        {"\n", ""},
        {"only", "only"},
    };
    LibraryEnv t;
    t.open();
    for (const Case& c : cases) {
        LibraryEntry e = makeEntry(5);
        strcpy(e.firstRun, c.firstRun);
        ASSERT_TRUE(libraryEntrySave(&e));
        std::string text = readFile(t.libraryFile("5.toml"));
        size_t at = text.find("first_run = [");
        if (!c.written) {
            EXPECT_EQ(at, std::string::npos) << c.firstRun;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.firstRun;
        std::string items;
        // Each item stands on its own line as a tab and a quote, so its text begins two bytes
        // after the match. The scan for the closing quote knows no escapes, so keep quotes and
        // backslashes out of the table.
        for (size_t q = text.find("\t\"", at); q != std::string::npos; q = text.find("\t\"", q + 1)) {
            size_t end = text.find('"', q + 2);
            // An empty items string does not prove that this is the first item, since the first
            // one may itself be empty. The position is compared as well, so that a second item
            // after an empty one would still get its '|'.
            items += (items.empty() && q == text.find("\t\"", at) ? "" : "|") + text.substr(q + 2, end - q - 2);
        }
        EXPECT_EQ(items, c.written) << c.firstRun;
    }
    // At most 64 lines are written.
    LibraryEntry e = makeEntry(6);
    std::string many;
    // Gives s0 to s69, which is 10 lines of 3 bytes and 60 of 4, 270 bytes in all. The buffer has
    // room for that, so it is the line limit that cuts the list.
    for (int i = 0; i < 70; i++) many += "s" + std::to_string(i) + "\n";
    strcpy(e.firstRun, many.c_str());
    ASSERT_TRUE(libraryEntrySave(&e));
    std::string text = readFile(t.libraryFile("6.toml"));
    // The 64 lines kept are s0 to s63. The closing quote in the next two searches makes them match
    // a whole item and not the start of a longer one.
    EXPECT_EQ(countOf(text, "\t\"s"), 64);
    EXPECT_NE(text.find("\"s63\""), std::string::npos);
    EXPECT_EQ(text.find("\"s64\""), std::string::npos);
}

TEST(LibraryEntrySave, FailuresReturnFalse) {
    LibraryEnv t;
    t.open();
    LibraryEntry e = makeEntry(0);
    EXPECT_FALSE(libraryEntrySave(&e));  // no file for an id below 1
    EXPECT_FALSE(libraryEntrySave(nullptr));
    // The temporary cannot be made: the old file stays whole.
    LibraryEntry old = makeEntry(9);
    strcpy(old.title, "Old");
    ASSERT_TRUE(libraryEntrySave(&old));
    std::string before = readFile(t.libraryFile("9.toml"));
    // A folder with a file in it can be removed neither by unlink nor by rmdir, so the writer
    // cannot clear the name and start its temporary there.
    mkdir(t.libraryFile("9.toml.tmp").c_str(), 0700);
    ASSERT_TRUE(writeFile(t.libraryFile("9.toml.tmp/x"), "x"));
    // A changed title makes a write visible: had any of it reached 9.toml, the comparison with the
    // earlier text would differ.
    strcpy(old.title, "New");
    {
        StderrCapture capture;
        EXPECT_FALSE(libraryEntrySave(&old));
        EXPECT_NE(capture.take().find("toml: cannot write"), std::string::npos);
    }
    EXPECT_EQ(readFile(t.libraryFile("9.toml")), before);
    // Emptied from the inside out, because the library folder can only be removed once nothing is
    // left in it.
    ASSERT_EQ(unlink(t.libraryFile("9.toml.tmp/x").c_str()), 0);
    ASSERT_EQ(rmdir(t.libraryFile("9.toml.tmp").c_str()), 0);
    ASSERT_EQ(unlink(t.libraryFile("9.toml").c_str()), 0);
    // The library folder is gone: the TOML writer says why.
    ASSERT_EQ(rmdir((t.data + "/library").c_str()), 0);
    // With a valid id the save gets as far as the file, so this failure comes from the missing
    // folder and not from the id check above.
    e.id = 9;
    StderrCapture capture;
    EXPECT_FALSE(libraryEntrySave(&e));
    std::string log = capture.take();
    EXPECT_NE(log.find("toml: cannot write " + t.libraryFile("9.toml.tmp")), std::string::npos) << log;
}

// Library files that cannot be used cost only their own game, with the
// warning; the good file beside them always loads.
TEST(LibraryScan, DamagedAndHostileFiles) {
    // Two cases depend on lengths. The binary text starts with a NUL byte, so its length is given:
    // 11 bytes as written plus the literal's own terminator. The huge text has a valid id in its
    // first 8 bytes and then LIBRARY_FILE_MAX more, so it is over the limit by 8 and only its size
    // speaks against it.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"id 0", "id = 0\ntitle = \"x\"\n"},
        {"no id", "title = \"x\"\n"},
        {"negative id", "id = -3\n"},
        {"id as text", "id = \"5\"\n"},
        {"id as float", "id = 1.5\n"},
        {"id as bool", "id = true\n"},
        {"id as array", "id = [5]\n"},
        {"id too large", "id = 99999999999\n"},
        {"id infinite", "id = inf\n"},
        {"id in a table", "[game]\nid = 5\n"},
        {"json", fixture("json.toml")},
        {"empty", ""},
        {"binary", std::string("\x00\x01\xff\xfe id = 5", 12)},
        {"huge", "id = 31\n" + std::string(LIBRARY_FILE_MAX, '#')},
    };
    LibraryEnv t;
    ASSERT_TRUE(t.put("good.toml", "id = 3\ntitle = \"Good\"\n"));
    std::vector<std::string> names;
    int n = 0;
    for (const Case& c : cases) {
        // Numbered in step with the table, so names[i] belongs to cases[i] when the warnings are
        // checked.
        std::string name = "bad" + std::to_string(n++) + ".toml";
        ASSERT_TRUE(t.put(name, c.text)) << c.what;
        names.push_back(name);
    }
    // Not files at all: a folder and a FIFO with the right ending (the FIFO
    // must not stall the start).
    mkdir(t.libraryFile("folder.toml").c_str(), 0700);
    ASSERT_EQ(mkfifo(t.libraryFile("fifo.toml").c_str(), 0600), 0);
    std::string log = t.open();
    EXPECT_EQ(ids(), std::vector<int>{3});
    EXPECT_STREQ(g_library.entries[0].title, "Good");
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_NE(log.find("library: " + t.libraryFile(names[i]) + " could not be read"), std::string::npos)
            << cases[i].what << "\n" << log;
    // The FIFO is not a folder, so it goes on to the reader and earns a warning there; the folder
    // is passed over without a word.
    EXPECT_NE(log.find("library: " + t.libraryFile("fifo.toml") + " could not be read"), std::string::npos);
    EXPECT_EQ(log.find("folder.toml"), std::string::npos);  // folders are not looked at
}

// The ending must be exactly ".toml" in small letters with at least one byte before it. The
// refused files all hold id 5, so a single one taken by mistake would show up in the list. They
// are passed over quietly, unlike files that fail to read.
TEST(LibraryScan, NamesThatAreNotLibraryFiles) {
    LibraryEnv t;
    for (const char* name : {".toml", "5.tom", "5.toml.tmp", "5.TOML", "5.manifest", "toml"})
        ASSERT_TRUE(t.put(name, "id = 5\n"));
    ASSERT_TRUE(t.put("x.toml", "id = 6\n"));  // six bytes: the shortest name taken
    std::string log = t.open();
    EXPECT_EQ(ids(), std::vector<int>{6});
    EXPECT_EQ(log.find("could not be read"), std::string::npos) << log;
}

// Damage inside a file costs only the value it touches. A value of the wrong kind leaves its field
// empty, and a malformed line is skipped with its number in the log, while the id and the
// remaining good values still make an entry.
TEST(LibraryScan, WrongKindsAndCutFilesKeepWhatIsGood) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("77.toml", fixture("wrong_kinds.toml")));
    ASSERT_TRUE(t.put("88.toml", fixture("cut.toml")));
    std::string log = t.open();
    ASSERT_EQ(g_library.count, 2);
    const LibraryEntry* kinds = libraryFind(&g_library, 77);
    ASSERT_NE(kinds, nullptr);
    EXPECT_STREQ(kinds->title, "");
    EXPECT_STREQ(kinds->source, "");
    EXPECT_STREQ(kinds->archive, "");
    EXPECT_STREQ(kinds->sha256, "");
    EXPECT_STREQ(kinds->version, "2.0");
    EXPECT_EQ(kinds->windows, 0);  // only "windows" means Windows
    EXPECT_STREQ(kinds->firstRun, "");
    const LibraryEntry* cut = libraryFind(&g_library, 88);
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(cut->source, "https://files.example/x/");
    EXPECT_STREQ(cut->title, "");
    EXPECT_NE(log.find("88.toml:3: unsupported or malformed line skipped"), std::string::npos) << log;
}

// Single texts are cut to what their buffer holds: 200 bytes of title become 159, 500 of source
// 399, 80 of sha256 64 and 60 of version 40. First-run items are never cut. An item that does not
// fit is dropped whole together with those after it.
TEST(LibraryScan, TextsAreCutToTheirBuffers) {
    LibraryEnv t;
    std::string title(200, 't');
    std::string text = "id = 4\ntitle = \"" + title + "\"\nsource = \"" + std::string(500, 's') +
                       "\"\nsha256 = \"" + std::string(80, 'f') + "\"\nversion = \"" + std::string(60, 'v') +
                       "\"\nfirst_run = [\"" + std::string(1000, 'a') + "\", \"" + std::string(1000, 'b') +
                       "\", \"" + std::string(1000, 'c') + "\"]\n";
    ASSERT_TRUE(t.put("4.toml", text));
    // The two files lie on either side of the limit. An item of 2,047 bytes fills the list
    // exactly, while one of 2,048 does not fit and leaves the list empty, although the "y" after
    // it would have fitted.
    ASSERT_TRUE(t.put("5.toml", "id = 5\nfirst_run = [\"" + std::string(2047, 'x') + "\", \"y\"]\n"));
    ASSERT_TRUE(t.put("6.toml", "id = 6\nfirst_run = [\"" + std::string(2048, 'x') + "\", \"y\"]\n"));
    t.open();
    const LibraryEntry* e = libraryFind(&g_library, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->title), title.substr(0, 159));
    EXPECT_EQ(strlen(e->source), 399u);
    EXPECT_EQ(strlen(e->sha256), 64u);
    EXPECT_EQ(strlen(e->version), 40u);
    // Two items and the line break between them take 1000 + 1 + 1000 = 2,001 bytes. The third
    // would bring that to 3,002, so it is left out.
    EXPECT_EQ(std::string(e->firstRun), std::string(1000, 'a') + "\n" + std::string(1000, 'b'));
    EXPECT_EQ(strlen(libraryFind(&g_library, 5)->firstRun), 2047u);  // "y" would not fit
    EXPECT_STREQ(libraryFind(&g_library, 6)->firstRun, "");         // the first item ends the list
}

TEST(LibraryScan, TheSameIdTwiceKeepsTheOneReadLast) {
    LibraryEnv t;
    // Opened while the folder is still empty: this sets the data folder that the visits need, and
    // the files written afterwards are read only by the calls below.
    t.open();
    ASSERT_TRUE(t.put("a.toml", "id = 10\ntitle = \"First\"\n"));
    ASSERT_TRUE(t.put("b.toml", "id = 10\ntitle = \"Second\"\n"));
    ASSERT_TRUE(t.put("c.toml", "id = 11\n"));
    // The visits are made by hand because the order in which a folder lists its files is not
    // fixed. The second file with id 10 comes last here, and its entry takes the old place in
    // front of 11.
    libraryScanVisit("a.toml", 0, &g_library);
    libraryScanVisit("c.toml", 0, &g_library);
    libraryScanVisit("b.toml", 0, &g_library);
    EXPECT_EQ(ids(), (std::vector<int>{10, 11}));
    EXPECT_STREQ(libraryFind(&g_library, 10)->title, "Second");
    libraryScanVisit("a.toml", 1, &g_library);  // a folder flag: ignored
    EXPECT_STREQ(libraryFind(&g_library, 10)->title, "Second");
    // The file's name is never compared with the id inside it.
    t.open();
    // The files a.toml and b.toml give one entry between them. Which of them was read last is up
    // to the folder, so the title is not checked here.
    EXPECT_EQ(g_library.count, 2);
}

// The same library is opened with and without the built-in game's folder. With it, the built-in
// entry takes the place of the one read for id 615 and the count stays at 2; without it, 615 is a
// game like any other.
TEST(LibraryBuiltIn, AddedOnlyWhenItsFolderIsReadable) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("615.toml", "id = 615\ntitle = \"Oma nimi\"\nsource = \"https://x/\"\nversion = \"1\"\n"));
    ASSERT_TRUE(t.put("1.toml", "id = 1\n"));
    t.open();
    // No folder: the scanned entry stays as it was read.
    ASSERT_NE(libraryFind(&g_library, 615), nullptr);
    EXPECT_EQ(libraryFind(&g_library, 615)->builtIn, 0);
    EXPECT_STREQ(libraryFind(&g_library, 615)->source, "https://x/");

    t.builtInFolder();
    std::string log = t.open();
    ASSERT_EQ(g_library.count, 2);
    const LibraryEntry* e = libraryFind(&g_library, 615);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->builtIn, 1);
    EXPECT_STREQ(e->version, "3.21");
    EXPECT_STREQ(e->title, "Oma nimi");  // the title survives, nothing else does
    EXPECT_STREQ(e->source, "");
    EXPECT_EQ(std::string(e->folder), t.exe + "/../res/LX321");
    // The one downloaded game is the built-in one, which has a folder; game 1 has none.
    EXPECT_NE(log.find("library: 2 games, 1 downloaded"), std::string::npos) << log;

    // Without a library file of its own it is added with no title.
    ASSERT_EQ(unlink(t.libraryFile("615.toml").c_str()), 0);
    t.open();
    ASSERT_NE(libraryFind(&g_library, 615), nullptr);
    EXPECT_STREQ(libraryFind(&g_library, 615)->title, "");
}

TEST(LibraryEntryPut, ReplacesAppendsAndKeepsTheArrayOnFailure) {
    LibraryEnv t;
    t.open();
    for (int id = 1; id <= 5; id++) {
        LibraryEntry e = makeEntry(id);
        ASSERT_NE(libraryEntryPut(&g_library, &e), nullptr);
    }
    LibraryEntry e = makeEntry(3);
    strcpy(e.title, "three");
    LibraryEntry* stored = libraryEntryPut(&g_library, &e);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->title, "three");
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    // Putting an entry of the array itself replaces it with itself.
    EXPECT_EQ(libraryEntryPut(&g_library, &g_library.entries[2]), &g_library.entries[2]);
    EXPECT_STREQ(g_library.entries[2].title, "three");
    EXPECT_EQ(g_library.capacity, 8);

    // A failed growth keeps the array and returns null; a replace needs none.
    while (g_library.count < g_library.capacity) libraryEntryPut(&g_library, &(e = makeEntry(200 + g_library.count)));
    int before = g_library.count;
    libraryTestFailAlloc(1);
    e = makeEntry(999);
    EXPECT_EQ(libraryEntryPut(&g_library, &e), nullptr);
    // Armed again so that a replace which allocated anything would fail here.
    libraryTestFailAlloc(1);
    e = makeEntry(2);
    EXPECT_NE(libraryEntryPut(&g_library, &e), nullptr);
    // The counter is shared by the tests in this program, so it is cleared before anything else
    // allocates.
    libraryTestFailAlloc(0);
    EXPECT_EQ(g_library.count, before);
}

// The file itself is good; only keeping its entry fails. The log uses the same words as for a file
// that cannot be read, and the open still finishes with an empty list.
TEST(LibraryScan, AFailedStoreIsAWarning) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("1.toml", "id = 1\n"));
    libraryTestFailAlloc(1);
    std::string log = t.open();
    libraryTestFailAlloc(0);
    EXPECT_EQ(g_library.count, 0);
    EXPECT_NE(log.find("library: " + t.libraryFile("1.toml") + " could not be read"), std::string::npos) << log;
}

// Forgetting a game removes the entry, its TOML file and its manifest, and leaves the installed
// files where they are. Game 3 has no manifest, and that must not cause a warning.
TEST(LibraryForget, RemovesFileManifestAndEntryInOrder) {
    LibraryEnv t;
    for (int id : {1, 2, 3}) ASSERT_TRUE(t.put(std::to_string(id) + ".toml", "id = " + std::to_string(id) + "\n"));
    ASSERT_TRUE(t.put("2.manifest", "vnt-ruvva manifest 1\n"));
    t.installFolder(2);
    ASSERT_TRUE(writeFile(t.data + "/games/2/save.dat", "player's"));
    t.open();
    StderrCapture capture;
    EXPECT_TRUE(libraryForget(2));
    EXPECT_TRUE(libraryForget(3));  // no manifest: quietly fine
    std::string log = capture.take();
    EXPECT_NE(log.find("library: removed game 2"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not be removed"), std::string::npos) << log;
    EXPECT_EQ(ids(), std::vector<int>{1});
    EXPECT_FALSE(pathExists(t.libraryFile("2.toml")));
    EXPECT_FALSE(pathExists(t.libraryFile("2.manifest")));
    EXPECT_EQ(readFile(t.data + "/games/2/save.dat"), "player's");  // the game folder is not touched
    EXPECT_FALSE(libraryForget(77));  // no such entry
}

// The path to remove is built from the id and not from the name the entry was read from. Files
// called a.toml and b.toml therefore load the two games while 4.toml and 5.manifest stay free to
// become folders after the open. Only the TOML file decides the result; a manifest that stays
// behind is just a warning.
TEST(LibraryForget, AFileThatCannotBeRemovedKeepsTheGame) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("a.toml", "id = 4\n"));
    ASSERT_TRUE(t.put("b.toml", "id = 5\n"));
    t.open();
    // "4.toml" is a folder here: unlink cannot remove it.
    mkdir(t.libraryFile("4.toml").c_str(), 0700);
    // "5.manifest" is a folder with something in it: forgetting goes on.
    ASSERT_TRUE(t.put("5.toml", "id = 5\n"));
    mkdir(t.libraryFile("5.manifest").c_str(), 0700);
    StderrCapture capture;
    EXPECT_FALSE(libraryForget(4));
    EXPECT_TRUE(libraryForget(5));
    std::string log = capture.take();
    EXPECT_NE(log.find("library: " + t.libraryFile("4.toml") + " could not be removed"), std::string::npos) << log;
    EXPECT_NE(log.find("library: " + t.libraryFile("5.manifest") + " could not be removed"), std::string::npos);
    EXPECT_EQ(ids(), std::vector<int>{4});
}

TEST(LibraryForget, AnEntryWhoseFileWasNeverWritten) {
    LibraryEnv t;
    t.open();
    LibraryEntry e = makeEntry(12);
    ASSERT_NE(libraryEntryPut(&g_library, &e), nullptr);
    // A TOML file that does not exist counts as removed, so the entry can still leave the list.
    EXPECT_TRUE(libraryForget(12));
    EXPECT_EQ(g_library.count, 0);
}

TEST(LibraryAddEntry, SavesStoresAndLogs) {
    LibraryEnv t;
    t.open();
    StderrCapture capture;
    EXPECT_TRUE(libraryAddEntry(21, "Uusi peli"));
    std::string log = capture.take();
    EXPECT_NE(log.find("library: added game 21 (Uusi peli)"), std::string::npos) << log;
    ASSERT_NE(libraryFind(&g_library, 21), nullptr);
    EXPECT_STREQ(libraryFind(&g_library, 21)->title, "Uusi peli");
    EXPECT_STREQ(libraryFind(&g_library, 21)->folder, "");
    // Reads the folder again, so the entry found below comes from the saved file and not from
    // memory.
    t.open();
    ASSERT_NE(libraryFind(&g_library, 21), nullptr);
    EXPECT_STREQ(libraryFind(&g_library, 21)->title, "Uusi peli");
}

TEST(LibraryAddEntry, AnInstalledGameKeepsItsRecord) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("30.toml", "id = 30\ntitle = \"T\"\nsha256 = \"abc\"\nfirst_run = [\"Setup\"]\n"));
    t.installFolder(30);
    t.open();
    // The file is laid out differently from what a save writes, with its array on one line. Any
    // rewrite would change the bytes, even one that kept the values.
    std::string before = readFile(t.libraryFile("30.toml"));
    EXPECT_TRUE(libraryAddEntry(30, "T"));
    EXPECT_EQ(readFile(t.libraryFile("30.toml")), before);
    EXPECT_STREQ(libraryFind(&g_library, 30)->sha256, "abc");
    EXPECT_NE(libraryFind(&g_library, 30)->folder[0], 0);
}

TEST(LibraryAddEntry, Failures) {
    LibraryEnv t;
    t.open();
    // The save fails: nothing is stored.
    ASSERT_EQ(rmdir((t.data + "/library").c_str()), 0);
    {
        StderrCapture capture;
        EXPECT_FALSE(libraryAddEntry(22, "X"));
        std::string log = capture.take();
        EXPECT_NE(log.find("toml: cannot write"), std::string::npos) << log;
        // The TOML writer has already said what went wrong, so the library adds no line of its own
        // and does not claim to have added the game.
        EXPECT_EQ(log.find("library:"), std::string::npos) << log;
    }
    EXPECT_EQ(g_library.count, 0);
    mkdir((t.data + "/library").c_str(), 0700);
    // The store fails: an ERROR.
    libraryTestFailAlloc(1);
    StderrCapture capture;
    // The folder is back, so the save works this time and the failure lies in storing the entry,
    // as the message below shows.
    EXPECT_FALSE(libraryAddEntry(23, "Y"));
    libraryTestFailAlloc(0);
    std::string log = capture.take();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.find("library: the entry for game 23 could not be kept"), std::string::npos) << log;
    EXPECT_EQ(g_library.count, 0);
}

TEST(LibraryFirstRunAdd, AppendsOnceAndSaves) {
    LibraryEnv t;
    ASSERT_TRUE(t.put("8.toml", "id = 8\ntitle = \"Peli\"\n"));
    t.open();
    EXPECT_TRUE(libraryFirstRunAdd(8, "Setup"));
    EXPECT_TRUE(libraryFirstRunAdd(8, "Sound"));
    EXPECT_TRUE(libraryFirstRunAdd(8, "SETUP"));  // already there, without regard to case
    EXPECT_TRUE(libraryFirstRunAdd(8, "Set"));    // a prefix is another name
    EXPECT_STREQ(libraryFind(&g_library, 8)->firstRun, "Setup\nSound\nSet");
    // Each added step is saved at once, so the file already holds the three names before the
    // library is opened again.
    EXPECT_NE(readFile(t.libraryFile("8.toml")).find("first_run = [\n\t\"Setup\",\n\t\"Sound\",\n\t\"Set\",\n]\n"),
              std::string::npos);
    EXPECT_FALSE(libraryFirstRunAdd(9, "Setup"));  // not in the library
    t.open();
    EXPECT_STREQ(libraryFind(&g_library, 8)->firstRun, "Setup\nSound\nSet");
}

TEST(LibraryFirstRunAdd, FullListAndFailedSave) {
    LibraryEnv t;
    std::string long1(1000, 'a');
    std::string long2(1000, 'b');
    ASSERT_TRUE(t.put("8.toml", "id = 8\ntitle = \"Peli\"\nfirst_run = [\"" + long1 + "\", \"" + long2 + "\"]\n"));
    t.open();
    // The file is in the one-line form that a save would not produce, so equal bytes later prove
    // that the refused step caused no write.
    std::string before = readFile(t.libraryFile("8.toml"));
    {
        StderrCapture capture;
        // 2,001 + 1 + 46 = 2,048 bytes: one too many.
        EXPECT_FALSE(libraryFirstRunAdd(8, std::string(46, 'c').c_str()));
        std::string log = capture.take();
        EXPECT_NE(log.find("library: the first-run list of Peli is full"), std::string::npos) << log;
    }
    EXPECT_EQ(readFile(t.libraryFile("8.toml")), before);
    // 2,001 + 1 + 45 = 2,047 bytes, the longest list that still leaves room for the terminator.
    EXPECT_TRUE(libraryFirstRunAdd(8, std::string(45, 'c').c_str()));
    EXPECT_EQ(strlen(libraryFind(&g_library, 8)->firstRun), 2047u);

    // The file cannot be written: the step is still kept in memory.
    ASSERT_TRUE(t.put("9.toml", "id = 9\ntitle = \"Toinen\"\n"));
    t.open();
    // Both entries are in memory by now, so the files can go. They have to, because rmdir only
    // takes an empty folder.
    ASSERT_EQ(unlink(t.libraryFile("9.toml").c_str()), 0);
    ASSERT_EQ(unlink(t.libraryFile("8.toml").c_str()), 0);
    ASSERT_EQ(rmdir((t.data + "/library").c_str()), 0);
    StderrCapture capture;
    EXPECT_FALSE(libraryFirstRunAdd(9, "Setup"));
    std::string log = capture.take();
    EXPECT_NE(log.find("library: the first-run state of Toinen could not be written"), std::string::npos) << log;
    EXPECT_STREQ(libraryFind(&g_library, 9)->firstRun, "Setup");
}

}  // namespace
