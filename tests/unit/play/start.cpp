// Start files: resolving a listed command to a program DOSBox can reach
// (blanks in folders, 8.3 aliases, links refused), the command check, the
// start file guess, the version choice and the play history.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/state.h"
#include "catalog/catalog.h"
#include "catalog/game_files.h"
#include "library/library.h"
#include "play/history.h"
#include "play/start.h"
#include "test_util.h"

// Makes one level per turn: for A/B it creates root/A, then root/A/B, and ends when start reaches
// 4, past the length of 3. The result of mkdir is ignored, so levels that already exist do no
// harm, but root itself must be there.
static void mkdirs(const std::string& root, const std::string& relative) {
    std::string path = root;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        path += "/" + relative.substr(start, slash - start);
        mkdir(path.c_str(), 0700);
        start = slash + 1;
    }
}

TEST(GameStartNames, ProgramFilesAnd83Safety) {
    EXPECT_TRUE(gameIsProgramFile("A.EXE"));
    EXPECT_TRUE(gameIsProgramFile("go.Com"));
    EXPECT_TRUE(gameIsProgramFile("RUN.bat"));
    // A bare extension is not a program: there has to be a name and a dot before it. In the last
    // case below the final extension decides, so .EXE in the middle does not count.
    EXPECT_FALSE(gameIsProgramFile("exe"));
    EXPECT_FALSE(gameIsProgramFile("GAME.DAT"));
    EXPECT_FALSE(gameIsProgramFile("GAME.EXE.txt"));

    struct Case {
        const char* name;
        bool safe;
    };
    // A safe name has 1 to 8 characters, then at most one dot with 1 to 3 more. Blanks are
    // refused, and so is the tilde, although DOS itself uses it in short names.
    for (Case c : {Case{"PLAY.EXE", true}, Case{"A_B-C123.X", true}, Case{"README", true},
                   Case{"LongProgramName.exe", false}, Case{"A.B.EXE", false}, Case{"PLAY.EXEC", false},
                   Case{".EXE", false}, Case{"PL AY.EXE", false}, Case{"PLAY.", false}, Case{"P~1.EXE", false}})
        EXPECT_EQ(gameName83Safe(c.name), c.safe) << c.name;
    // The rule holds for each part of the path: one long part spoils GAMES/Long Name Game, and an
    // empty part spoils A//B. Unlike a file name, a folder may not have a dot.
    for (Case c : {Case{"GAMES", true}, Case{"GAMES/SUB_1", true}, Case{"GAMES/Long Name Game", false},
                   Case{"ABCDEFGHI", false}, Case{"A//B", false}, Case{"A.B", false}})
        EXPECT_EQ(gameFolder83Safe(c.name), c.safe) << c.name;
}

TEST(GameStartResolve, BlanksInFoldersGiveASeparateDriveC) {
    TempDir game;
    mkdirs(game.path, "GAMES/Long Name Game");
    writeFile(game.file("GAMES/Long Name Game/PLAY.EXE"), "MZ");
    ResolvedStart r;
    // Blanks stand both in the folder and before the argument. Cutting at the first one would
    // leave GAMES/Long, so the resolver has to find the split whose left side names a real
    // program.
    ASSERT_TRUE(gameStartResolve(game.path.c_str(), "GAMES/Long Name Game/PLAY.EXE -fast", &r));
    // The folder cannot be written in a DOS command, so it becomes drive C and the command starts
    // from there. The same folder is reported twice: relative to the game in cFolder and as a full
    // host path in hostFolder.
    EXPECT_STREQ(r.command, "PLAY.EXE -fast");
    EXPECT_EQ(r.separateC, 1);
    EXPECT_STREQ(r.cFolder, "GAMES/Long Name Game");
    EXPECT_EQ(std::string(r.hostFolder), game.path + "/GAMES/Long Name Game");
    EXPECT_EQ(std::string(r.checkFolder), game.path + "/GAMES/Long Name Game");
    // The check has to be given checkFolder, not the game folder: the shortened command names
    // PLAY.EXE, which does not exist at the game's root.
    EXPECT_TRUE(gameStartArgCheck(r.checkFolder, r.command));
}

TEST(GameStartResolve, PlainCommands) {
    TempDir game;
    mkdirs(game.path, "BIN");
    writeFile(game.file("BIN/PLAY.EXE"), "MZ");
    writeFile(game.file("GO.BAT"), "@echo off");
    writeFile(game.file("DATA.DAT"), "x");
    struct Case {
        const char* command;
        const char* want;  // null: fails
    };
    // Backslashes come back as slashes, while arguments pass through untouched. Only a blank ends
    // the program name, so the tab stays part of it and no such file is found. DATA.DAT and BIN
    // exist but are refused, one for its extension and the other for being a folder.
    const Case cases[] = {
        {"BIN/PLAY.EXE", "BIN/PLAY.EXE"},
        {"BIN\\PLAY.EXE -a b", "BIN/PLAY.EXE -a b"},
        {"GO.BAT x", "GO.BAT x"},
        {"BIN/play.exe", nullptr},  // names are compared exactly as written
        {"DATA.DAT", nullptr},
        {"/BIN/PLAY.EXE", nullptr},
        {"BIN/../BIN/PLAY.EXE", nullptr},
        {"C:PLAY.EXE", nullptr},
        {"BIN/PLAY.EXE \"x", "BIN/PLAY.EXE \"x"},  // arguments are the check's business
        {"BIN/PLAY.EXE\t-x", nullptr},
        {"BIN", nullptr},
        {"", nullptr},
        {"MISSING.EXE -x", nullptr},
    };
    for (const Case& c : cases) {
        ResolvedStart r;
        bool ok = gameStartResolve(game.path.c_str(), c.command, &r);
        EXPECT_EQ(ok, c.want != nullptr) << c.command;
        // The result is compared only on success, as a refused command leaves nothing to rely on
        // in r.
        if (ok && c.want) {
            EXPECT_STREQ(r.command, c.want) << c.command;
            // BIN already fits DOS names, so the game folder stays the drive and is also the
            // folder to check against.
            EXPECT_EQ(r.separateC, 0);
            EXPECT_EQ(std::string(r.checkFolder), game.path);
        }
    }
    std::string tooLong(240, 'A');
    ResolvedStart r;
    EXPECT_FALSE(gameStartResolve(game.path.c_str(), tooLong.c_str(), &r));
    EXPECT_FALSE(gameStartResolve(game.file("nothing").c_str(), "GO.BAT", &r));
}

TEST(GameStartResolve, SymbolicLinksAreNotFollowed) {
    TempDir game, outside;
    writeFile(outside.file("EVIL.EXE"), "MZ");
    mkdirs(outside.path, "DIR");
    writeFile(outside.file("DIR/PLAY.EXE"), "MZ");
    // The targets are real programs outside the game folder, so following either link would
    // succeed; the refusal can only come from the link. One link is the program itself, the other
    // a folder on the way to it.
    ASSERT_EQ(symlink(outside.file("EVIL.EXE").c_str(), game.file("PLAY.EXE").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("DIR").c_str(), game.file("LINKED").c_str()), 0);
    ResolvedStart r;
    EXPECT_FALSE(gameStartResolve(game.path.c_str(), "PLAY.EXE", &r));
    EXPECT_FALSE(gameStartResolve(game.path.c_str(), "LINKED/PLAY.EXE", &r));
}

TEST(GameStartResolve, LongNamesGetAnAliasThatIsReused) {
    TempDir game;
    mkdirs(game.path, "BIN");
    writeFile(game.file("BIN/LongProgramName.exe"), "MZ program bytes");
    ResolvedStart r;
    // The file name does not fit 8.3, so a second name is made beside it in the same folder. The
    // alias keeps the extension as written, and the command uses the alias with the arguments
    // behind it.
    ASSERT_TRUE(gameStartResolve(game.path.c_str(), "BIN/LongProgramName.exe -x", &r));
    EXPECT_STREQ(r.command, "BIN/VNT00001.exe -x");
    struct stat a, b;
    ASSERT_EQ(stat(game.file("BIN/LongProgramName.exe").c_str(), &a), 0);
    ASSERT_EQ(stat(game.file("BIN/VNT00001.exe").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);  // a hard link

    // Resolving the same file again finds VNT00001.exe already standing for it. Without that
    // reuse, each start would leave another link in the game folder.
    ASSERT_TRUE(gameStartResolve(game.path.c_str(), "BIN/LongProgramName.exe", &r));
    EXPECT_STREQ(r.command, "BIN/VNT00001.exe");

    // A taken name with other bytes is passed over.
    writeFile(game.file("BIN/OtherLongName.exe"), "MZ different bytes");
    ASSERT_TRUE(gameStartResolve(game.path.c_str(), "BIN/OtherLongName.exe", &r));
    EXPECT_STREQ(r.command, "BIN/VNT00002.exe");
    EXPECT_EQ(readFile(game.file("BIN/VNT00002.exe")), "MZ different bytes");

    // No extension of at most 3 characters: the alias has none, and
    // is then not a program; the candidate fails on the extension first.
    writeFile(game.file("Long Game.exe"), "MZ");
    // Numbers are counted per folder: BIN already has two aliases, yet the first one at the root
    // is VNT00001 again. The alias also gets rid of the blank in the file name.
    ASSERT_TRUE(gameStartResolve(game.path.c_str(), "Long Game.exe", &r));
    EXPECT_STREQ(r.command, "VNT00001.exe");
}

TEST(GameStartArgCheck, Refusals) {
    TempDir game;
    mkdirs(game.path, "BIN");
    writeFile(game.file("BIN/PLAY.EXE"), "MZ");
    struct Case {
        const char* command;
        bool ok;
    };
    // The check takes the command as it stands, so a leading blank, slash or drive letter is
    // refused instead of being trimmed. Switches such as -x and /y pass, but characters with a
    // meaning to a command interpreter do not. The lone quote passes gameStartResolve and is
    // stopped here, so a listed command needs both steps.
    const Case cases[] = {
        {"BIN/PLAY.EXE", true},        {"BIN/PLAY.EXE -x /y", true}, {"BIN/PLAY.EXE a&b", false},
        {"BIN/PLAY.EXE %PATH%", false}, {"BIN/PLAY.EXE a|b", false},  {"BIN/PLAY.EXE a;b", false},
        {"BIN/PLAY.EXE >x", false},    {"BIN/PLAY.EXE `x`", false},  {"BIN/PLAY.EXE ^", false},
        {"BIN/PLAY.EXE \"", false},    {"BIN/PLAY.EXE\r", false},    {"/BIN/PLAY.EXE", false},
        {"\\BIN\\PLAY.EXE", false},    {"../PLAY.EXE", false},       {"BIN/NONE.EXE", false},
        {"BIN/PLAY.DAT", false},       {"", false},                  {" BIN/PLAY.EXE", false},
        {"C:/PLAY.EXE", false},
    };
    for (const Case& c : cases) EXPECT_EQ(gameStartArgCheck(game.path.c_str(), c.command), c.ok) << c.command;
}

TEST(GameStartFileGuess, ScoresAndTies) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* title;
        const char* want;
    };
    // An empty result means that no file is fit to be guessed: installers, viewers and helpers are
    // left out even when they are the only program or carry the title's name. COMM.EXE wins
    // because the title begins with it. KEEN1.EXE gains nothing from the second word of Commander
    // Keen, so the tie goes to ABC.EXE by name. B.COM beats A.BAT and X.EXE beats SUB/GAME.EXE
    // against the order of names, which shows that type and depth count before sorting.
    const Case cases[] = {
        {"setup loses", {"SETUP.EXE", "GAME.EXE"}, "", "GAME.EXE"},
        {"installer only", {"INSTALL.EXE"}, "", ""},
        {"viewer only", {"VIEWER.EXE"}, "", ""},
        {"helper with the title's name", {"KEENHELP.EXE"}, "Keen", ""},
        {"title prefix", {"ABC.EXE", "KEEN1.EXE"}, "Commander Keen", "ABC.EXE"},
        {"title prefix wins", {"ZZZ.EXE", "COMM.EXE"}, "Commander Keen", "COMM.EXE"},
        {"exe over com over bat", {"A.BAT", "B.COM"}, "", "B.COM"},
        {"tie sorts without case", {"b.exe", "A.EXE"}, "", "A.EXE"},
        {"depth costs", {"SUB/GAME.EXE", "X.EXE"}, "", "X.EXE"},
        {"starter in a subfolder", {"SUB/START.EXE"}, "", "SUB/START.EXE"},
        {"data files ignored", {"GAME.DAT", "README.TXT"}, "", ""},
        {"two levels down is not looked at", {"A/B/GAME.EXE"}, "", ""},
    };
    for (const Case& c : cases) {
        TempDir game;
        for (const std::string& f : c.files) {
            size_t slash = f.rfind('/');
            if (slash != std::string::npos) mkdirs(game.path, f.substr(0, slash));
            writeFile(game.file(f), "MZ");
        }
        // No size is passed along, so the buffer must have START_COMMAND_BYTES.
        char out[START_COMMAND_BYTES];
        gameStartFileGuess(game.path.c_str(), c.title, out);
        EXPECT_STREQ(out, c.want) << c.name;
    }
}

// The choice is made in steps, and the test clears one after another: a stored version, then
// whether the file list is usable, then the archive's version, then a folder, and last the first
// listed version.
TEST(GameStartVersion, ChoiceOrder) {
    CatalogGame game = {};
    game.id = 7;
    LibraryEntry entry = {};
    GameFiles files = {};
    FileEntry entries[3] = {};
    // Zeroed entries would leave these text pointers null; empty strings let the later calls read
    // the fields that a case does not fill.
    for (FileEntry& e : entries) {
        e.version = e.name = e.arguments = "";
    }
    entries[0].role = FILE_ROLE_ARCHIVE;
    entries[0].name = "game-cd.zip";
    entries[0].version = "cd";
    entries[1].role = FILE_ROLE_GAME;
    entries[1].version = "cd";
    // The two program entries stand in the opposite order to their order numbers, so taking the
    // first match in the array would give CD.EXE.
    entries[1].order = 2;
    entries[1].name = "CD.EXE";
    entries[2].role = FILE_ROLE_GAME;
    entries[2].version = "cd";
    entries[2].order = 1;
    entries[2].name = "PLAY.EXE";
    entries[2].arguments = "-cd";
    files.entries = entries;
    files.entryCount = 3;
    const char* versions[] = {"floppy", "cd"};
    files.versions[0] = versions[0];
    files.versions[1] = versions[1];
    files.versionCount = 2;

    // The stored name wins even here, where the file list still has gameId 0 and belongs to no
    // game.
    snprintf(entry.version, sizeof entry.version, "stored");
    EXPECT_STREQ(gameVersionName(&files, &game, &entry), "stored");
    entry.version[0] = 0;
    // The list is loaded but belongs to game 8, while the game is 7, so its versions must not be
    // used.
    files.gameId = 8;
    files.state = 2;
    EXPECT_STREQ(gameVersionName(&files, &game, &entry), "default");
    // Now the game matches but the state is not 2, which gives the same fallback. Both conditions
    // have to hold before the list counts.
    files.gameId = 7;
    files.state = 1;
    EXPECT_STREQ(gameVersionName(&files, &game, &entry), "default");
    files.state = 2;
    // The archive matches game-cd.zip regardless of case and brings that entry's version with it.
    // Without the match the answer would be floppy, the first version.
    snprintf(entry.archive, sizeof entry.archive, "GAME-CD.ZIP");
    EXPECT_STREQ(gameVersionName(&files, &game, &entry), "cd");
    entry.archive[0] = 0;
    // With a folder and no archive, nothing tells which version it holds, so the name is empty
    // although two versions are listed.
    snprintf(entry.folder, sizeof entry.folder, "/games/7");
    EXPECT_STREQ(gameVersionName(&files, &game, &entry), "");
    entry.folder[0] = 0;
    EXPECT_STREQ(gameVersionName(&files, &game, &entry), "floppy");  // the first listed version

    const FileEntry* e = gameStartEntry(&files, "cd");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "PLAY.EXE");
    // The version floppy is listed but has no entry with the game role, and a caller must be ready
    // for null.
    EXPECT_EQ(gameStartEntry(&files, "floppy"), nullptr);
    char command[START_COMMAND_BYTES];
    ASSERT_TRUE(gameStartCommand(e, command));
    EXPECT_STREQ(command, "PLAY.EXE -cd");
    // Empty arguments leave no blank behind the name.
    ASSERT_TRUE(gameStartCommand(&entries[1], command));
    EXPECT_STREQ(command, "CD.EXE");
}

TEST(GameStartShare, PlayerNumber) {
    struct Case {
        // The set flags tell a real number from a field that was not filled in. The maximum counts
        // if set, else the minimum, else 2, and the result is held at 4: a range of 2 to 8 gives
        // 4, and a minimum of 6 alone also gives 4. The single player flag changes nothing in
        // these cases.
        int min, minSet, max, maxSet, singleOnly, want;
    };
    for (Case c : {Case{0, 0, 0, 0, 0, 2}, Case{0, 0, 0, 0, 1, 2}, Case{1, 1, 3, 1, 0, 3}, Case{2, 1, 8, 1, 0, 4},
                   Case{3, 1, 0, 0, 0, 3}, Case{6, 1, 0, 0, 1, 4}}) {
        CatalogGame g = {};
        g.playersMin = c.min;
        g.playersMinSet = c.minSet;
        g.playersMax = c.max;
        g.playersMaxSet = c.maxSet;
        g.singlePlayerOnly = c.singleOnly;
        EXPECT_EQ(gameSharePlayers(&g), c.want);
    }
}

TEST(PlayHistory, RecordParseAndSave) {
    struct History {
        PlayHistoryEntry entries[PLAY_HISTORY_MAX];
        int32_t count;
    };
    History* h = new History();
    // The fields are game id, total seconds, last start and number of starts. Three of the five
    // are dropped: "bad" has no fields, the second 5 repeats a game already read, and "3x" has
    // text after its number. Zero total seconds is a valid value.
    const char* stored[] = {"5:100:1700000000:3", "bad", "6:0:1600000000:1", "5:1:1:1", "7:1:2:3x"};
    playHistoryParse(h->entries, &h->count, stored, 5);
    ASSERT_EQ(h->count, 2);
    EXPECT_EQ(h->entries[0].gameId, 5);
    EXPECT_EQ(h->entries[0].totalSeconds, 100);
    EXPECT_EQ(h->entries[0].lastStart, 1700000000);
    EXPECT_EQ(h->entries[0].starts, 3);

    // A known game moves to the front and its starts go from 1 to 2; no second entry is made.
    playHistoryRecord(h->entries, &h->count, 6, 1800000000);
    ASSERT_EQ(h->count, 2);
    EXPECT_EQ(h->entries[0].gameId, 6);
    EXPECT_EQ(h->entries[0].starts, 2);
    EXPECT_EQ(h->entries[0].lastStart, 1800000000);
    EXPECT_EQ(h->entries[1].gameId, 5);

    // Adds 201 new games to the 2 already there. The list keeps the newest 200, so 5, 6 and 100
    // fall off the end and 101 is the oldest left.
    for (int id = 100; id < 100 + 201; id++) playHistoryRecord(h->entries, &h->count, id, id);
    EXPECT_EQ(h->count, PLAY_HISTORY_MAX);
    EXPECT_EQ(h->entries[0].gameId, 300);
    EXPECT_EQ(h->entries[0].starts, 1);
    EXPECT_EQ(h->entries[0].totalSeconds, 0);
    EXPECT_EQ(h->entries[PLAY_HISTORY_MAX - 1].gameId, 101);

    TempDir tmp;
    StateStore* store = stateOpenAt(64, tmp.file("state.toml").c_str());
    ASSERT_NE(store, nullptr);
    // Saving writes into the store's document in memory; the reads below use the same open store,
    // so this covers the text format and not the file on disk.
    playHistorySave(h->entries, h->count, stateRootDocument(store));
    int count = 0;
    char** list = stateGetList(store, PLAY_HISTORY_KEY, &count);
    ASSERT_EQ(count, PLAY_HISTORY_MAX);
    EXPECT_STREQ(list[0], "300:0:300:1");
    // A second, separate history shows that loading rebuilds the list from the stored text, in the
    // same order down to the last entry.
    History* back = new History();
    playHistoryLoad(back->entries, &back->count, stateRootDocument(store));
    EXPECT_EQ(back->count, PLAY_HISTORY_MAX);
    EXPECT_EQ(back->entries[199].gameId, 101);
    stateClose(store);
    delete back;
    delete h;
}

TEST(GameStartPrepare, CommandChoiceFallbacksAndRequest) {
    TempDir game;
    mkdirs(game.path, "GAMES/Long Name Game");
    writeFile(game.file("GAMES/Long Name Game/PLAY.EXE"), "MZ");
    writeFile(game.file("GAME.EXE"), "MZ");
    writeFile(game.file("GO.EXE"), "MZ");
    FileEntry e = {};
    e.role = FILE_ROLE_GAME;
    e.version = "cd";
    e.name = "GAMES/Long Name Game/PLAY.EXE";
    e.arguments = "-fast";
    e.workdir = e.mount = e.encoding = e.cpuCycles = e.cpuCyclesProtected = "";
    e.memsize = 16;
    e.nullPage = 1;
    e.cpuCycles = "3000";
    e.encoding = "850";
    GameFiles files = {};
    files.gameId = 1;
    files.state = 2;
    files.entries = &e;
    files.entryCount = 1;
    const char* folder = game.path.c_str();
    // One plan serves every call below, so a value left over from an earlier call would show:
    // separateC is 1 after the first call and must be 0 after the second.
    GameStartPlan* plan = new GameStartPlan();

    // The arguments after the title are the year, whether the game comes from the launcher's own
    // resources, the file list, the version, a command override, whether the start is shared, and
    // the plan to fill.
    ASSERT_TRUE(gameStartPrepare(folder, "Demo", 1992, false, &files, "cd", nullptr, false, plan));
    EXPECT_EQ(plan->status, 0);
    EXPECT_STREQ(plan->request.command, "PLAY.EXE -fast");
    EXPECT_EQ(plan->request.separateC, 1);
    EXPECT_STREQ(plan->request.cFolder, "GAMES/Long Name Game");
    EXPECT_EQ(plan->request.year, 1992);
    EXPECT_EQ(plan->request.memsizeMb, 16);
    EXPECT_EQ(plan->request.runDpmiHost, 1u);
    EXPECT_STREQ(plan->request.cycles, "3000");
    EXPECT_STREQ(plan->request.codePage, "850");

    // A listed file that is missing falls back to the guess.
    e.name = "MISSING.EXE";
    {
        StderrCapture capture;
        ASSERT_TRUE(gameStartPrepare(folder, "Demo", 0, false, &files, "cd", nullptr, false, plan));
        EXPECT_NE(capture.take().find("play: Demo: the listed start file is missing: MISSING.EXE -fast"),
                  std::string::npos);
    }
    // The title Demo matches neither GAME.EXE nor GO.EXE. The arguments of the listed file are
    // dropped with it, as they were meant for another program.
    EXPECT_STREQ(plan->request.command, "GAME.EXE");
    EXPECT_EQ(plan->request.separateC, 0);

    // A version without a game entry: empty command; local starts at the
    // prompt with the status shown, shared does not start.
    {
        StderrCapture capture;
        // GAME.EXE could be guessed here but is not: a list that knows nothing of this version
        // leads to the prompt, while a missing file leads to a guess.
        ASSERT_TRUE(gameStartPrepare(folder, "Demo", 0, false, &files, "floppy", nullptr, false, plan));
        EXPECT_NE(capture.take().find("play: Demo: version floppy has no game entry"), std::string::npos);
    }
    EXPECT_EQ(plan->status, START_STATUS_NO_START_FILE);
    EXPECT_STREQ(plan->request.command, "");
    EXPECT_FALSE(gameStartPrepare(folder, "Demo", 0, false, &files, "floppy", nullptr, true, plan));

    // The override is resolved and checked like a listed command.
    {
        StderrCapture capture;
        // GO.EXE exists, so the refusal comes from the ampersand. A refused command ends the
        // preparation, without the fallback to a guess that a missing file gets.
        EXPECT_FALSE(gameStartPrepare(folder, "Demo", 0, false, &files, "cd", "GO.EXE a&b", false, plan));
        EXPECT_NE(capture.take().find("the listed start file is refused: GO.EXE a&b"), std::string::npos);
    }
    EXPECT_EQ(plan->status, START_STATUS_NO_START_FILE);

    // With a work folder the command is used as written, and still checked.
    e.name = "GO.EXE";
    e.workdir = "DATA";
    ASSERT_TRUE(gameStartPrepare(folder, "Demo", 0, false, &files, "cd", nullptr, false, plan));
    // The program is looked for in the game folder, not in the work folder: GO.EXE lies at the
    // root, and DATA is not even created here.
    EXPECT_STREQ(plan->request.command, "GO.EXE -fast");
    EXPECT_STREQ(plan->request.workFolder, "DATA");

    // Nothing resolvable and nothing to guess.
    TempDir empty;
    // The override names a missing file, so a guess is tried next and finds an empty folder. Only
    // then does a local start fail.
    EXPECT_FALSE(gameStartPrepare(empty.path.c_str(), "Demo", 0, false, nullptr, "", "NONE.EXE", false, plan));
    EXPECT_EQ(plan->status, START_STATUS_NO_START_FILE);

    // No file array: the guess.
    ASSERT_TRUE(gameStartPrepare(folder, "Go", 0, false, nullptr, "", nullptr, false, plan));
    EXPECT_STREQ(plan->request.command, "GO.EXE");

    // The game from the launcher's own resources starts without a command.
    ASSERT_TRUE(gameStartPrepare(empty.path.c_str(), "LX", 0, true, nullptr, "", nullptr, false, plan));
    // A null command marks a start that needs none, unlike the empty text above, which means that
    // no start file was found. The empty folder does not matter here.
    EXPECT_EQ(plan->request.command, nullptr);
    EXPECT_EQ(plan->status, 0);
    delete plan;
}
