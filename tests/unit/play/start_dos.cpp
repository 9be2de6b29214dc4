// The settings and command lines of a DOS start, without starting it: the
// year table, the game configuration's cycles, the older default rewrite,
// the keyboard code page, and the "-c" lines with their quoting.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "play/dos.h"
#include "test_util.h"
#include "install/unpack.h"

// Checks the preparation of a DOS start by what it leaves behind: returned strings, filled
// buffers, files and text on stderr. Tests that need files build a temporary folder, call one
// function on it and compare the result, mostly row by row from a table of cases. The settings
// tests fill a DosStartRequest and read a DosSettings back, while the command tests turn a request
// into lines. The helper below copies those lines into a vector, so that a whole list and its
// order compare in one step.
static std::vector<std::string> commands(const DosStartRequest& request) {
    char lines[DOS_LINES_MAX][DOS_LINE_BYTES];
    int n = dosboxCommands(&request, lines);
    std::vector<std::string> out;
    // A negative count means the request was refused. The marker keeps that apart from a count of
    // 0, which leaves the vector empty.
    if (n < 0) out.push_back("<refused>");
    for (int i = 0; i < n; i++) out.push_back(lines[i]);
    return out;
}

// The rows sit on both sides of a step where they can: 1983 still gives 300 and 1984 gives 1000.
// The years 1981 and 2000 are the ends of the table and must not warn, though 1980 and 2004 get
// the same cycles as they do.
TEST(PlayDosYear, TableRowsAndClamps) {
    struct Case {
        int year;
        const char* cycles;
        // Part of the expected message, or null when the year must pass without a clamp message.
        const char* warn;
    };
    const Case cases[] = {
        {1975, "300", "year 1975 is before 1981 and the cycles are clamped to 300"},
        {1980, "300", "before 1981"},
        {1981, "300", nullptr},  {1983, "300", nullptr},     {1984, "1000", nullptr},
        {1988, "3000", nullptr}, {1989, "5000", nullptr},    {1993, "25000", nullptr},
        {1999, "280000", nullptr}, {2000, "400000", nullptr},
        {2004, "400000", "year 2004 is after 2000 and the cycles are clamped to 400000"},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps the warning of one year out of the log checked for the
        // next.
        StderrCapture capture;
        EXPECT_STREQ(playCyclesForYear(c.year), c.cycles) << c.year;
        std::string log = capture.take();
        if (c.warn) {
            EXPECT_NE(log.find(c.warn), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("clamped"), std::string::npos) << log;
        }
    }
}

// Section and key names match in any case, blanks and tabs around the equals sign are dropped, and
// a "#" comment or a carriage return ends the value. A key and its equals sign must share a line.
// The 49 byte value comes back empty, not cut short.
TEST(PlayDosConf, CpuSectionValues) {
    struct Case {
        const char* text;
        const char* cycles;
        const char* prot;
    };
    const Case cases[] = {
        {"[cpu]\ncpu_cycles = 8000\ncpu_cycles_protected=max\n", "8000", "max"},
        {"  [CPU] # section\n  CPU_Cycles\t=\t 1234  # fast\r\n", "1234", ""},
        {"[sdl]\ncpu_cycles = 1\n[cpu]\n", "", ""},                       // only the cpu section counts
        {"[cpu]\ncpu_cycles = 1\n[dosbox]\ncpu_cycles = 2\n", "1", ""},
        {"[cpu]\ncpu_cycles = " "0123456789012345678901234567890123456789012345678\n", "", ""},  // 49 bytes
        {"[cpu]\ncpu_cycles\n= 5\n", "", ""},
        {"[cpu", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Neither buffer is set here, so the rows that expect "" also show that playConfCycles
        // writes both results when it finds nothing.
        char cycles[DOS_CYCLES_BYTES], prot[DOS_CYCLES_BYTES];
        playConfCycles(c.text, strlen(c.text), cycles, prot);
        EXPECT_STREQ(cycles, c.cycles) << c.text;
        EXPECT_STREQ(prot, c.prot) << c.text;
    }
    // Besides "auto", a number of up to nine digits passes: 123456789 is accepted and 1234567890,
    // with ten, is not. Null is a permitted argument and counts as invalid.
    EXPECT_TRUE(playCyclesValid("auto"));
    EXPECT_TRUE(playCyclesValid("123456789"));
    EXPECT_FALSE(playCyclesValid("1234567890"));
    EXPECT_FALSE(playCyclesValid("fast"));
    EXPECT_FALSE(playCyclesValid(""));
    EXPECT_FALSE(playCyclesValid(nullptr));
}

// Ties the older texts to their length constants and the present default to 208 bytes, so an edit
// that changes a length on one side only fails here.
TEST(PlayDosConf, DefaultsAreTheRecognisedLengths) {
    EXPECT_EQ(strlen(UNPACK_DEFAULT_CONF), 208u);
    EXPECT_EQ(strlen(DOS_OLD_CONF_CORE), DOS_OLD_CONF_CORE_LENGTH);
    EXPECT_EQ(strlen(DOS_OLD_CONF_MAX), DOS_OLD_CONF_MAX_LENGTH);
}

// Only an exact copy of an older default may be replaced. One newline added to such a text makes
// it the player's own file, which has to survive byte for byte.
TEST(PlayDosConf, OlderDefaultsAreReplacedOthersKept) {
    TempDir tmp;
    const std::string conf = tmp.file("dosbox.conf");
    struct Case {
        std::string before;
        bool replaced;
    };
    const Case cases[] = {
        {DOS_OLD_CONF_CORE, true},
        {DOS_OLD_CONF_MAX, true},
        {UNPACK_DEFAULT_CONF, false},
        {std::string(DOS_OLD_CONF_MAX) + "\n", false},  // changed by the player
    };
    for (const Case& c : cases) {
        writeFile(conf, c.before);
        StderrCapture capture;
        installConfigRefresh(tmp.path.c_str());
        std::string log = capture.take();
        EXPECT_EQ(readFile(conf), c.replaced ? std::string(UNPACK_DEFAULT_CONF) : c.before);
        // Compares two truth values, so the message must appear when the file was replaced and
        // must be absent when it was kept.
        EXPECT_EQ(log.find("the launcher config was replaced and the CPU core is auto") != std::string::npos,
                  c.replaced);
        // stat has to fail: no temporary file may remain beside the config, whether or not it was
        // replaced.
        struct stat st;
        EXPECT_NE(stat((conf + ".tmp").c_str(), &st), 0);
    }
}

struct SettingsCase {
    const char* name;
    const char* cycles;
    // Null or an invalid value such as "x1" makes the protected cycles follow the normal ones,
    // here "3000".
    const char* prot;
    // 0 stands for no year; with no other source the cycles then end at "auto".
    int year;
    const char* conf;  // null: no dosbox.conf
    const char* wantCycles;
    const char* wantProt;
    const char* wantSource;
};

// The order is game entry, game config, year, then auto, and an invalid value passes the choice
// on. With "fast" in the entry and "quick" in the config, the year 1990 decides and gives 6500. In
// the first row the entry's 3000 wins although the config and the year could both supply a value.
TEST(PlayDosSettings, CyclesComeFromTheFirstValidSource) {
    const SettingsCase cases[] = {
        {"entry alone", "3000", nullptr, 1990, "[cpu]\ncpu_cycles=9\n", "3000", "3000", "from game entry"},
        {"entry pair", "3000", "max", 0, nullptr, "3000", "max", "from game entry"},
        {"entry bad protected", "3000", "x1", 0, nullptr, "3000", "3000", "from game entry"},
        {"bad entry, config", "fast", nullptr, 1990, "[cpu]\ncpu_cycles=9000\n", "9000", "9000", "from game config"},
        {"bad entry, bad config, year", "fast", nullptr, 1990, "[cpu]\ncpu_cycles=quick\n", "6500", "6500",
         "from year 1990"},
        {"nothing", nullptr, nullptr, 0, nullptr, "auto", "auto", "from auto"},
        {"old max default is rewritten first", nullptr, nullptr, 0, DOS_OLD_CONF_MAX, "auto", "auto", "from auto"},
    };
    for (const SettingsCase& c : cases) {
        // Each row gets its own folder, because a row with a null conf writes nothing and would
        // otherwise read the file of the row before.
        TempDir game;
        if (c.conf) writeFile(game.file("dosbox.conf"), c.conf);
        DosStartRequest request = {};
        request.cycles = c.cycles;
        request.cyclesProtected = c.prot;
        request.year = c.year;
        DosSettings settings;
        StderrCapture capture;
        playSettingsRead(&request, game.path.c_str(), 7, &settings);
        std::string log = capture.take();
        EXPECT_EQ(std::string(settings.cycles), std::string("cpu_cycles=") + c.wantCycles) << c.name;
        EXPECT_EQ(std::string(settings.cyclesProtected), std::string("cpu_cycles_protected=") + c.wantProt)
            << c.name;
        // The values and their source are sought as one piece, such as "play: cpu_cycles 9000,
        // protected 9000 from game config", so a right value with the wrong source fails.
        EXPECT_NE(log.find(std::string("play: cpu_cycles ") + c.wantCycles + ", protected " + c.wantProt + " " +
                           c.wantSource),
                  std::string::npos)
            << c.name << "\n" << log;
        if (c.conf == DOS_OLD_CONF_MAX) {
            EXPECT_EQ(readFile(game.file("dosbox.conf")), UNPACK_DEFAULT_CONF);
        }
    }
}

TEST(PlayDosSettings, MemorySoundMouseAndCodePage) {
    TempDir game;
    DosStartRequest request = {};
    DosSettings s;
    // Nothing in the folder: only rate and cycles.
    playSettingsRead(&request, game.path.c_str(), 7, &s);
    EXPECT_STREQ(s.memsize, "");
    EXPECT_STREQ(s.rate, "rate=44100");
    EXPECT_STREQ(s.sbtype, "");
    EXPECT_STREQ(s.keyboard, "");
    // The third argument of playSettingsRead is the fallback interval, and it comes back unchanged
    // when no vnt.toml exists.
    EXPECT_EQ(s.mouseIntervalMs, 7);

    // The trailing newline must not reach the setting: "sb2\n" becomes "sbtype=sb2".
    writeFile(game.file("vnt-sound.done"), "sb2\n");
    request.memsizeMb = 32;
    request.codePage = "cp865";
    struct Toml {
        const char* text;
        int want;
    };
    // 200 is still accepted, while 0 and 201 are out of range and give the fallback 7. A key below
    // a table header such as [x] is not the top-level key and is ignored.
    for (Toml t : {Toml{"mouse_interval_ms = 25\n", 25}, Toml{"mouse_interval_ms = 0\n", 7},
                   Toml{"mouse_interval_ms = 201\n", 7}, Toml{"[x]\nmouse_interval_ms = 9\n", 7},
                   Toml{"mouse_interval_ms = 200\n", 200}}) {
        writeFile(game.file("vnt.toml"), t.text);
        playSettingsRead(&request, game.path.c_str(), 7, &s);
        EXPECT_EQ(s.mouseIntervalMs, t.want) << t.text;
    }
    EXPECT_STREQ(s.memsize, "memsize=32");
    EXPECT_STREQ(s.sbtype, "sbtype=sb2");
    EXPECT_STREQ(s.keyboard, "keyboard_layout=us 865");

    writeFile(game.file("vnt-sound.done"), "");  // nothing was changed
    playSettingsRead(&request, game.path.c_str(), 7, &s);
    // The same structure held "sbtype=sb2" after the earlier calls, so this also shows that a
    // setting which no longer applies is cleared.
    EXPECT_STREQ(s.sbtype, "");
}

// With no code page in the request, the bytes of the start file decide. Plain ASCII and valid
// UTF-8 give no keyboard line. The box row cannot pass for UTF-8, since 0xC9 needs a continuation
// byte and 0xCD is not one.
TEST(PlayDosSettings, CodePageOfTheStartFile) {
    TempDir game;
    mkdir(game.file("BIN").c_str(), 0700);
    struct Case {
        const char* command;
        std::string bytes;
        const char* want;
    };
    const std::string boxes = "echo \xC9\xCD\xCD\xBB\r\n";   // box drawing of code page 437
    const std::string latin = "echo K\xE4ynnist\xE4\xE4 peli\r\n";  // Windows-1252 letters
    const Case cases[] = {
        {"BIN\\START.BAT -x", boxes, "keyboard_layout=us 437"},
        {"BIN/start.bat", latin, "keyboard_layout=us 1252"},
        {"BIN/START.BAT", "echo hello\r\n", ""},
        {"BIN/START.BAT", "echo K\xC3\xA4ynnist\xC3\xA4\r\n", ""},  // valid UTF-8
        {"BIN/START.BAT", "echo \xC0\xAF\r\n", "keyboard_layout=us 1252"},  // overlong is not UTF-8
        {"BIN/START.BAT", "echo \xED\xA0\x80\r\n", "keyboard_layout=us 437"},  // surrogate
        {"BIN/GAME.EXE", boxes, ""},  // only batch and text files are read
    };
    for (const Case& c : cases) {
        // On a case-sensitive file system the two spellings are separate files. Both get the same
        // bytes, so each command finds its row's content.
        writeFile(game.file("BIN/START.BAT"), c.bytes);
        writeFile(game.file("BIN/start.bat"), c.bytes);
        writeFile(game.file("BIN/GAME.EXE"), c.bytes);
        DosStartRequest request = {};
        request.command = c.command;
        DosSettings s;
        playSettingsRead(&request, game.path.c_str(), 7, &s);
        EXPECT_STREQ(s.keyboard, c.want) << c.command << " " << c.bytes;
    }
}

TEST(PlayDosCommands, TheTwoFormsAndTheirEdges) {
    struct Case {
        const char* name;
        DosStartRequest request;
        std::vector<std::string> want;
    };
    auto req = [](const char* command, const char* work, const char* mountD, int separate, const char* cFolder) {
        DosStartRequest r = {};
        r.command = command;
        r.workFolder = work;
        r.mountD = mountD;
        r.separateC = separate;
        // The folder is copied into the request's own array, while the other members only point at
        // the caller's strings, here literals that outlive the table.
        if (cFolder) snprintf(r.cFolder, sizeof r.cFolder, "%s", cFolder);
        return r;
    };
    // These two lines follow the mounts in every accepted row. The order matters, because DOSBox
    // no longer allows MOUNT after -securemode.
    const std::string head[] = {"c:", "Z:\\CONFIG.COM -securemode"};
    std::vector<Case> cases = {
        {"folder without work folder", req("GAME/PLAY.EXE -x", nullptr, nullptr, 0, nullptr),
         {"mount c .", head[0], head[1], "cd GAME", "PLAY.EXE -x", "exit"}},
        {"program at the top", req("PLAY.EXE", nullptr, nullptr, 0, nullptr),
         {"mount c .", head[0], head[1], "PLAY.EXE", "exit"}},
        {"work folder", req("BIN/PLAY.EXE a b", "DATA/SUB", "CD", 0, nullptr),
         {"mount d CD", "mount c .", head[0], head[1], "cd DATA\\SUB", "C:\\BIN\\PLAY.EXE a b", "exit"}},
        {"empty command stays at the prompt", req("", nullptr, "CD/ROM", 0, nullptr),
         {"mount d CD\\ROM", "mount c .", head[0], head[1]}},
        {"separate drive C:", req("PLAY.EXE -fast", nullptr, "CD", 1, "GAMES/Long Name Game"),
         {"mount c \"GAMES/Long Name Game\"", "mount d .", "mount e CD", head[0], head[1], "PLAY.EXE -fast",
          "exit"}},
        {"blank in a mount path is quoted", req("PLAY.EXE", nullptr, "My CD", 0, nullptr),
         {"mount d \"My CD\"", "mount c .", head[0], head[1], "PLAY.EXE", "exit"}},
        {"blank in a work folder is quoted", req("PLAY.EXE", "Save Games", nullptr, 0, nullptr),
         {"mount c .", head[0], head[1], "cd \"Save Games\"", "C:\\PLAY.EXE", "exit"}},
        {"quote in a mount path", req("PLAY.EXE", nullptr, "a\" -t iso", 0, nullptr), {"<refused>"}},
        {"quote in the command", req("PLAY.EXE \"x", nullptr, nullptr, 0, nullptr), {"<refused>"}},
        {"line break in the command", req("PLAY.EXE\nexit", nullptr, nullptr, 0, nullptr), {"<refused>"}},
        {"control byte in the work folder", req("PLAY.EXE", "A\tB", nullptr, 0, nullptr), {"<refused>"}},
        {"quote in the C: folder", req("PLAY.EXE", nullptr, nullptr, 1, "A\"B"), {"<refused>"}},
    };
    for (const Case& c : cases) {
        // The runtime folder of the test program's layout is absent, so no
        // runtime lines appear.
        EXPECT_EQ(commands(c.request), c.want) << c.name;
    }
    EXPECT_EQ(dosboxCommands(nullptr, nullptr), 0);
    DosStartRequest none = {};
    char lines[DOS_LINES_MAX][DOS_LINE_BYTES];
    // A null command gives no lines at all, unlike the empty command above, which still mounts the
    // drives and stays at the prompt.
    EXPECT_EQ(dosboxCommands(&none, lines), 0);
}

TEST(PlayDosCommands, RuntimeLines) {
    TempDir root;
    mkdir(root.file("bin").c_str(), 0700);
    mkdir(root.file("res").c_str(), 0700);
    mkdir(root.file("res/runtime").c_str(), 0700);
    const std::string exe = root.file("bin");
    char lines[DOS_LINES_MAX][DOS_LINE_BYTES];
    DosStartRequest request = {};
    request.runDpmiHost = 1;
    StderrCapture capture;
    // The last argument is the number of lines already present, and the result is the new total.
    // Getting 3 back means nothing was added.
    EXPECT_EQ(playRuntimeLinesIn(exe.c_str(), &request, lines, 3), 3);
    EXPECT_NE(capture.take().find("play: the runtime files are missing: "), std::string::npos);

    writeFile(root.file("res/runtime/CWSDPMI.VER"), "7");
    // The version file alone makes the runtime count as present. Three lines are added after the
    // first three, at indexes 3 to 5, which gives 6.
    EXPECT_EQ(playRuntimeLinesIn(exe.c_str(), &request, lines, 3), 6);
    EXPECT_EQ(std::string(lines[3]), "mount r \"" + exe + "/../res/runtime\"");
    EXPECT_STREQ(lines[4], "set PATH=%PATH%;R:\\");
    EXPECT_STREQ(lines[5], "R:\\CWSDPMI.EXE -p -x");
    request.runDpmiHost = 0;
    // Without the DPMI host only the mount and the PATH line remain, so a start at 0 gives 2.
    EXPECT_EQ(playRuntimeLinesIn(exe.c_str(), &request, lines, 0), 2);
}
