// The Windows start's preparation: the folder name from an address, the
// registry edits of "user.reg", the program checks, the override split and
// the argument vector; and the folder check of DOS drive D.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "play/dos.h"
#include "play/start_wine.h"
#include "test_util.h"
#include "wine/registry.h"

// Calls each preparation step directly, so no program is launched. Text helpers get plain strings
// and output arrays, while the path checks run against small folder trees that contain symbolic
// links leading outside. The registry edit is tested on two levels: wineRegSet changes a text in
// memory and returns the pointer to go on with, and wineRegFileApply brings a whole file to the
// wanted settings. Most tests walk a table in which accepted and refused inputs stand side by
// side.
TEST(WineUrlFileName, DecodesAndRefuses) {
    struct Case {
        const char* address;
        bool ok;
        const char* name;
    } cases[] = {
        {"https://files.example/games/Super%20Game/", true, "Super Game"},
        {"https://files.example/games/Super%20Game", true, "Super Game"},
        {"https://files.example/games/plain///", true, "plain"},
        {"https://files.example/games/%41%4a%zz", true, "AJ%zz"},  // a bad escape stays as written
        {"https://files.example/games/%2E%2E", false, ""},
        {"https://files.example/games/.", false, ""},
        {"https://files.example/games/a%2Fb", false, ""},
        {"https://files.example/games/a%5Cb", false, ""},
        {"https://files.example/games/c%3A", false, ""},
        {"https://files.example/games/x%0Ay", false, ""},
        {"https://files.example/games/x%00y", false, ""},
        {"no-slash-at-all", false, ""},
        {"///", false, ""},
        {"", false, ""},
    };
    // Refusal depends on the decoded name: "%2E%2E" becomes ".." and "a%2Fb" would hold a slash,
    // so both fail. Trailing slashes are skipped before the last part is taken.
    for (const Case& c : cases) {
        // The buffer starts with other text, so the "" expected on a refusal shows that
        // urlFileName clears it.
        char out[URL_FILE_NAME_BYTES] = "junk";
        EXPECT_EQ(urlFileName(c.address, out), c.ok) << c.address;
        EXPECT_STREQ(out, c.name) << c.address;
    }
    // The name keeps at most 199 bytes.
    std::string longName = "https://h/" + std::string(300, 'n');
    char out[URL_FILE_NAME_BYTES];
    ASSERT_TRUE(urlFileName(longName.c_str(), out));
    // A long name is cut, not refused: of 300 bytes 199 remain, and the last byte of the array
    // holds the terminator.
    EXPECT_EQ(strlen(out), URL_FILE_NAME_BYTES - 1);
}

// The registry file itself doubles the backslashes in section names, and the C++ literal doubles
// them once more. The time stamp after the bracket is not part of the name.
static const char* kDrivers = "[Software\\\\Wine\\\\Drivers]";

TEST(WineRegSet, ReplacesInsertsAndAppends) {
    // A value already set is the same text, not a copy.
    char* same = strdup("WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Drivers] 1700000000\n\"Audio\"=\"x\"\n");
    // The text comes from strdup because wineRegSet works on a heap block and may return a
    // different one. From here on only the returned pointer is used, and that one is freed at the
    // end.
    char* back = wineRegSet(same, kDrivers, "Audio", "x");
    EXPECT_EQ(back, same);

    // A different value is replaced in place; other sections stay.
    back = wineRegSet(back, kDrivers, "Audio", "pulse");
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Drivers] 1700000000\n\"Audio\"=\"pulse\"\n");

    // A name of another section does not count as this section's.
    char* other = strdup("[A] 1\n\"MIDI\"=\"old\"\n\n[Software\\\\Wine\\\\Drivers] 2\n\"Audio\"=\"pulse\"\n\n[B] 3\n");
    other = wineRegSet(other, kDrivers, "MIDI", "alsa");
    ASSERT_NE(other, nullptr);
    // "MIDI" stands in [A] already, yet it is added to the Drivers section, directly below the
    // section line, and the value in [A] stays "old".
    EXPECT_STREQ(other,
                 "[A] 1\n\"MIDI\"=\"old\"\n\n[Software\\\\Wine\\\\Drivers] 2\n\"MIDI\"=\"alsa\"\n\"Audio\"=\"pulse\"\n\n[B] 3\n");
    free(other);

    // A missing section is appended with a time stamp; a second name of it
    // goes between the section line and the first.
    char* empty = strdup("WINE REGISTRY Version 2\n");
    empty = wineRegSet(empty, kDrivers, "Audio", "pulse,alsa,oss,coreaudio");
    ASSERT_NE(empty, nullptr);
    empty = wineRegSet(empty, kDrivers, "MIDI", "alsa");
    ASSERT_NE(empty, nullptr);
    std::string text = empty;
    // The leading newline in the search ties the match to the start of a line, and the closing
    // blank requires something after the bracket.
    size_t section = text.find("\n[Software\\\\Wine\\\\Drivers] ");
    ASSERT_NE(section, std::string::npos) << text;
    size_t lineEnd = text.find('\n', section + 1);
    // section is the index of the newline before the bracket. The name has 25 characters, so the
    // stamp begins at section + 27, after the newline, the name and one blank, and runs to the end
    // of the line.
    std::string stamp = text.substr(section + 1 + strlen(kDrivers) + 1, lineEnd - section - 2 - strlen(kDrivers));
    // The stamp must read as a recent Unix time in seconds; text that is no number would give 0
    // and fail.
    EXPECT_GT(atoll(stamp.c_str()), 1600000000LL) << stamp;
    EXPECT_EQ(text.substr(lineEnd + 1), "\"MIDI\"=\"alsa\"\n\"Audio\"=\"pulse,alsa,oss,coreaudio\"\n") << text;
    free(empty);
    free(back);
}

TEST(WineRegFile, AppliesTheSixSettingsOnceAndLeavesADoneFileAlone) {
    TempDir tmp;
    std::string reg = tmp.file("user.reg");
    // The file already holds "Arial" with another font, so one call has to replace a value, add to
    // an existing section and append missing sections.
    ASSERT_TRUE(writeFile(reg, "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\n\n"
                               "[Software\\\\Wine\\\\Fonts\\\\Replacements] 1700000000\n\"Arial\"=\"Old Sans\"\n"));
    ASSERT_TRUE(wineRegFileApply(reg.c_str()));
    std::string once = readFile(reg);
    for (const char* line : {"\"CaptionHeight\"=\"18\"", "\"Times New Roman\"=\"Liberation Serif\"",
                             "\"Arial\"=\"Liberation Sans\"", "\"Courier New\"=\"Liberation Mono\"",
                             "\"Audio\"=\"pulse,alsa,oss,coreaudio\"", "\"MIDI\"=\"alsa\""})
        EXPECT_NE(once.find(line), std::string::npos) << line << "\n" << once;
    EXPECT_EQ(once.find("Old Sans"), std::string::npos);
    EXPECT_EQ(access((reg + ".new").c_str(), F_OK), -1);

    // Everything already set: the very same file stays (no rewrite).
    struct stat before, after;
    ASSERT_EQ(stat(reg.c_str(), &before), 0);
    ASSERT_TRUE(wineRegFileApply(reg.c_str()));
    ASSERT_EQ(stat(reg.c_str(), &after), 0);
    // Equal content alone could not show that nothing was written. Replacing the file by a new one
    // would change its inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(reg), once);

    // An unreadable file is left as it is.
    EXPECT_FALSE(wineRegFileApply(tmp.file("missing.reg").c_str()));
    // The failed call must not create the file either.
    EXPECT_EQ(access(tmp.file("missing.reg").c_str(), F_OK), -1);
}

TEST(WineStartProgram, OverrideSplitAndArguments) {
    char program[WINE_START_ARG_SIZE];
    const char* arguments = nullptr;
    // The split comes after a program extension that is followed by a blank, not at the first
    // blank, so "Game Folder" stays whole. In "my.exe.dir/GAME.COM /x" the first ".exe" is
    // followed by a dot and does not end the program.
    wineOverrideSplit("Game Folder/run.exe -w 640", program, sizeof program, &arguments);
    EXPECT_STREQ(program, "Game Folder/run.exe");
    ASSERT_NE(arguments, nullptr);
    EXPECT_STREQ(arguments, "-w 640");
    wineOverrideSplit("SETUP.BAT", program, sizeof program, &arguments);
    EXPECT_STREQ(program, "SETUP.BAT");
    // The pointer still held the arguments of the call before, so null shows that it is reset when
    // there are none.
    EXPECT_EQ(arguments, nullptr);
    wineOverrideSplit("my.exe.dir/GAME.COM /x", program, sizeof program, &arguments);
    EXPECT_STREQ(program, "my.exe.dir/GAME.COM");
    EXPECT_STREQ(arguments, "/x");

    static char args[WINE_START_ARGS_MAX][WINE_START_ARG_SIZE];
    int count = 0;
    // The count includes the program, which is entry 0. Two blanks in a row make no empty
    // argument, and the quotes group "two words" and are then removed.
    ASSERT_TRUE(wineCommandSplit("C:\\VNT\\g\\run.exe", "-w  640 \"two words\" last", args, &count));
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(args[0], "C:\\VNT\\g\\run.exe");
    EXPECT_STREQ(args[1], "-w");
    EXPECT_STREQ(args[2], "640");
    EXPECT_STREQ(args[3], "two words");
    EXPECT_STREQ(args[4], "last");

    // At most 23 arguments follow the program; the rest are dropped.
    std::string many;
    for (int i = 0; i < 30; i++) many += "a" + std::to_string(i) + " ";
    ASSERT_TRUE(wineCommandSplit("p.exe", many.c_str(), args, &count));
    EXPECT_EQ(count, 1 + WINE_GAME_ARGS_MAX);
    // Of the 30 arguments a0 to a29, a0 lands in entry 1, so entry 23 holds a22 and the count is
    // 24.
    EXPECT_STREQ(args[WINE_GAME_ARGS_MAX], "a22");
    // More than 1,199 bytes of arguments are refused.
    std::string longText(WINE_GAME_ARG_TEXT_MAX + 1, 'x');
    EXPECT_FALSE(wineCommandSplit("p.exe", longText.c_str(), args, &count));
}

TEST(WineStartProgram, ChecksAndRefusals) {
    TempDir tmp;
    std::string game = tmp.file("game");
    mkdir(game.c_str(), 0700);
    mkdir((game + "/Game Folder").c_str(), 0700);
    ASSERT_TRUE(writeFile(game + "/Game Folder/run.exe", "MZ"));
    ASSERT_TRUE(writeFile(game + "/PLAY.EXE", "MZ"));
    ASSERT_TRUE(writeFile(game + "/readme.txt", "x"));
    ASSERT_TRUE(writeFile(tmp.file("outside.exe"), "MZ"));
    // The target is relative to the link's own folder and names a file that exists, so the refusal
    // is not due to a dangling link.
    ASSERT_EQ(symlink("../outside.exe", (game + "/link.exe").c_str()), 0);
    // With this folder present, "sub/../PLAY.EXE" leads to a real program; it is refused for its
    // ".." all the same.
    mkdir((game + "/sub").c_str(), 0700);
    struct Case {
        const char* program;
        bool ok;
    } cases[] = {
        {"PLAY.EXE", true},
        {"Game Folder/run.exe", true},
        {"Game Folder\\run.exe", true},  // backslashes read as slashes
        {"sub/../PLAY.EXE", false},
        {"../game/PLAY.EXE", false},
        {"Game Folder/..", false},
        {"/PLAY.EXE", false},
        {"\\PLAY.EXE", false},
        {"C:PLAY.EXE", false},
        {"c:\\PLAY.EXE", false},
        {"PL\"AY.EXE", false},
        {"PLAY\x01.EXE", false},
        {"PLAY\x7f.EXE", false},
        {"readme.txt", false},
        {"MISSING.EXE", false},
        {"link.exe", false},  // a link out of the game folder
        {"a.ex", false},      // shorter than 5 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(wineProgramAcceptable(game.c_str(), c.program), c.ok) << c.program;
    // With ".exe" added, the name is WINE_PROGRAM_MAX + 1 bytes long, one over the limit.
    std::string longName(WINE_PROGRAM_MAX - 3, 'n');
    EXPECT_FALSE(wineProgramAcceptable(game.c_str(), (longName + ".exe").c_str()));
}

TEST(DosMountFolder, InsideTheGameFolderOnly) {
    TempDir tmp;
    std::string game = tmp.file("game");
    mkdir(game.c_str(), 0700);
    mkdir((game + "/CD").c_str(), 0700);
    mkdir((game + "/Disc Two").c_str(), 0700);
    mkdir(tmp.file("elsewhere").c_str(), 0700);
    ASSERT_TRUE(writeFile(game + "/file.dat", "x"));
    ASSERT_EQ(symlink("../elsewhere", (game + "/out").c_str()), 0);
    // A link is judged by where it ends: "in" leads to a folder inside the game folder and is
    // accepted, "out" leads outside and is refused.
    ASSERT_EQ(symlink("CD", (game + "/in").c_str()), 0);
    struct Case {
        const char* mount;
        bool ok;
    } cases[] = {
        {"CD", true},       {"Disc Two", true},   {"CD/", true},         {".", true},
        {"in", true},       {"CD\\", true},       {"out", false},        {"../elsewhere", false},
        {"CD/..", false},   {"/tmp", false},      {"\\CD", false},       {"C:CD", false},
        {"CD\"", false},    {"CD'", false},       {"CD\x02", false},     {"file.dat", false},
        {"MISSING", false}, {"", false},
    };
    // "CD/.." would end at the game folder, which is accepted as ".", so it is the ".." itself
    // that is refused. "file.dat" exists but is not a folder.
    for (const Case& c : cases) EXPECT_EQ(dosMountAcceptable(game.c_str(), c.mount), c.ok) << c.mount;
}
