// The packaged DOS emulator's configuration and command line, from the
// bundled build's settings: each setting, what 0.74 gets and what is left
// out; the game configuration's settings that are carried over and the
// ones that never are; and the picture size the capture scales its window to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "play/capture.h"
#include "play/dos_packaged.h"
#include "install/unpack.h"
#include "test_util.h"

namespace {

// Holds its own copies of what one translation produced, so the tests can compare text after the C
// result has been freed.
struct Translated {
    bool ok;
    std::string conf;
    std::vector<std::string> argv;
};

// Runs one translation with a fixed emulator path and configuration path, which is why the
// expected command lines below can be written out in full. `sets` are the start's key=value
// settings, `gameConf` is the text of the game's own file (null for none), and `lines` are the DOS
// commands to run.
Translated translate(std::vector<const char*> sets, const char* gameConf = nullptr,
                     std::vector<std::string> lines = {}) {
    // The translator takes fixed-width rows. The copy loop has no bound of its own, so a test must
    // pass at most DOS_LINES_MAX lines, and a line longer than a row is cut by snprintf.
    char buffer[DOS_LINES_MAX][DOS_LINE_BYTES];
    for (size_t i = 0; i < lines.size(); i++) snprintf(buffer[i], DOS_LINE_BYTES, "%s", lines[i].c_str());
    // Zeroed, so length and argument count start at 0 before the translator fills them in.
    DosPackagedCommand* out = (DosPackagedCommand*)calloc(1, sizeof(DosPackagedCommand));
    Translated t;
    t.ok = dosPackagedTranslate(sets.data(), (int)sets.size(), gameConf, gameConf ? strlen(gameConf) : 0,
                                "/usr/bin/dosbox", "/run/u/vnt-ruvva-7.conf", buffer, (int)lines.size(), out);
    // Taken by the stated length, not up to a terminating zero. Both this and the arguments are
    // copied before `out` is freed.
    t.conf.assign(out->conf, out->confLength);
    for (int i = 0; i < out->argc; i++) t.argv.push_back(out->argv[i]);
    free(out);
    return t;
}

// The lines of one section, "" when it is not there.
std::string section(const std::string& conf, const std::string& name) {
    // The closing bracket is part of the search, so asking for "dos" cannot match "[dosbox]".
    size_t at = conf.find("[" + name + "]\n");
    if (at == std::string::npos) return "";
    // The 3 is for the two brackets and the newline: "[cpu]\n" is 3 + 3 = 6 characters, and the
    // section's first line starts right after it.
    at += name.size() + 3;
    size_t end = conf.find("\n[", at);
    // The + 1 keeps the newline of the last line, so expected texts end in "\n". The last section
    // has no header after it and runs to the end of the text.
    return conf.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

}  // namespace

// Each setting is translated alone and compared with the translation of no settings at all. Two
// lines, output=surface and scaler=none, are there even then, so the expected text for [sdl] and
// [render] starts with them.
TEST(PlayDosPackaged, EachSettingOfTheStartAndWhat074Gets) {
    struct Case {
        const char* set;
        const char* sectionName;  // null: left out
        const char* lines;        // what the section holds with this setting alone
    };
    const Case cases[] = {
        {"mapperfile=/run/u/vnt-ruvva-7.map", nullptr, nullptr},
        {"output=texturenb", "sdl", "output=surface\n"},
        {"aspect=off", "render", "scaler=none\naspect=false\n"},
        {"integer_scaling=vertical", "render", "scaler=none\n"},
        {"cpu_cycles=3000", "cpu", "cycles=fixed 3000\n"},
        {"sbtype=sb2", "sblaster", "sbtype=sb2\n"},
        {"sbtype=ess", nullptr, nullptr},
        {"rate=44100", "mixer", "rate=44100\n"},
        {"blocksize=1024", "mixer", "blocksize=1024\n"},
        {"prebuffer=20", "mixer", "prebuffer=20\n"},
        {"shader=nearest", nullptr, nullptr},
        {"deinterlacing=off", nullptr, nullptr},
        {"dedithering=off", nullptr, nullptr},
        {"vsync=off", nullptr, nullptr},
        {"memsize=32", "dosbox", "memsize=32\n"},
        {"fullscreen=false", "sdl", "output=surface\nfullscreen=false\n"},
        {"window_size=720x480", nullptr, nullptr},
        {"window_position=0,0", nullptr, nullptr},
        {"window_decorations=false", nullptr, nullptr},
        {"mouse_capture=onstart", "sdl", "output=surface\nautolock=true\n"},
        {"mouse_middle_release=off", nullptr, nullptr},
        {"keyboard_layout=us 850", "dos", "keyboardlayout=us\n"},
        {"capture_dir=/run/u/vnt-ruvva-7.shots", "dosbox", "captures=/run/u/vnt-ruvva-7.shots\n"},
    };
    const Translated none = translate({});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.conf, "[sdl]\noutput=surface\n[render]\nscaler=none\n");
    for (const Case& c : cases) {
        Translated t = translate({c.set});
        ASSERT_TRUE(t.ok) << c.set;
        if (!c.sectionName) {
            // The whole text is compared, so a setting that is left out may not show up in any
            // other section either.
            EXPECT_EQ(t.conf, none.conf) << c.set;
            continue;
        }
        EXPECT_EQ(section(t.conf, c.sectionName), c.lines) << c.set << "\n" << t.conf;
    }
    // The code page reaches 0.74 as its KEYB command, before every other line.
    Translated keyb = translate({"keyboard_layout=us 850"}, nullptr, {"mount c .", "c:"});
    // "us 850" is split over two places: the layout goes to the [dos] section, and the code page
    // arrives only through this KEYB command.
    const std::vector<std::string> argv = {"/usr/bin/dosbox", "-conf", "/run/u/vnt-ruvva-7.conf", "-noautoexec",
                                           "-c", "keyb us 850", "-c", "mount c .", "-c", "c:"};
    EXPECT_EQ(keyb.argv, argv);
}

// The game's file is passed in as text, and the whole argument list is compared, so a second -conf
// would fail here. Each DOS line must stay one argument after its own -c, spaces included, and in
// the given order.
TEST(PlayDosPackaged, TheCommandLineNeverNamesTheGameConfiguration) {
    Translated t = translate({"cpu_cycles=auto", "cpu_cycles_protected=auto"}, "[cpu]\ncore=normal\n",
                             {"mount c .", "c:", "Z:\\CONFIG.COM -securemode", "GAME.COM", "exit"});
    ASSERT_TRUE(t.ok);
    const std::vector<std::string> argv = {"/usr/bin/dosbox", "-conf", "/run/u/vnt-ruvva-7.conf", "-noautoexec",
                                           "-c", "mount c .", "-c", "c:", "-c", "Z:\\CONFIG.COM -securemode",
                                           "-c", "GAME.COM", "-c", "exit"};
    EXPECT_EQ(t.argv, argv);
}

// Equal numbers, or a real-mode number with no protected value, give "fixed". A number followed by
// a different protected value becomes "auto": 3000 with 20000 gives "auto 3000 100% limit 20000",
// while 3000 with max or auto needs no limit.
TEST(PlayDosPackaged, CyclesOfRealAndProtectedMode) {
    struct Case {
        const char *real, *prot, *want;
    };
    const Case cases[] = {
        {"3000", "3000", "fixed 3000"},     {"3000", "max", "auto 3000 100%"},
        {"3000", "20000", "auto 3000 100% limit 20000"}, {"3000", "auto", "auto 3000 100%"},
        {"auto", "auto", "auto"},           {"max", "max", "max"},
        {"max", "40000", "max 100% limit 40000"},         {"auto", "9000", "auto 100% limit 9000"},
        {"400000", nullptr, "fixed 400000"},
    };
    for (const Case& c : cases) {
        char out[DOS_SETTING_BYTES];
        dosPackagedCycles(c.real, c.prot, out);
        // A null protected value is printed as "-", because streaming a null char pointer is
        // undefined.
        EXPECT_STREQ(out, c.want) << c.real << " " << (c.prot ? c.prot : "-");
    }
}

TEST(PlayDosPackaged, TheGameConfigurationGivesOnlyCheckedSettings) {
    // The launcher's own default, as the install writes it: what 0.74 takes
    // of it, with the bundled build's CPU type named the 0.74 way.
    Translated def = translate({}, UNPACK_DEFAULT_CONF);
    ASSERT_TRUE(def.ok);
    EXPECT_EQ(section(def.conf, "dosbox"), "machine=svga_s3\nmemsize=16\n");
    EXPECT_EQ(section(def.conf, "cpu"), "core=auto\ncputype=pentium_slow\n");
    EXPECT_EQ(section(def.conf, "sblaster"), "sbtype=sb16\nsbbase=220\nirq=7\ndma=1\nhdma=5\n");
    EXPECT_EQ(section(def.conf, "gus"), "gus=false\n");
    EXPECT_EQ(section(def.conf, "mixer"), "");  // the rate is the launcher's

    // What a game's file may hold and never reaches the emulator: its
    // autoexec, host paths, network ports, unknown values, lines that would
    // end early.
    const char* hostile =
        "[autoexec]\nmount e /\n"
        "\f[AUTOEXEC]\nmount e /etc\n"
        "[dosbox]\ncaptures=/home/u\nlanguage=/etc/passwd\nmachine=vgaonly\nmemsize=900\n"
        "[sdl]\nmapperfile=/home/u/.bashrc\noutput=opengl\n"
        "[serial]\nserial1=modem listenport:5000\n"
        "[ipx]\nipx=true\n"
        "[midi]\nmididevice=alsa\nmpu401=UART\n"
        "[sblaster]\nsbtype=sb16\rirq=5\nirq = 5 # the card's\n"
        "[ dos ]\nems = off\n"
        "[cpu]\ncycles=max\ncore=dynamic\x0b\n";
    Translated t = translate({"cpu_cycles=3000", "cpu_cycles_protected=3000", "memsize=8", "capture_dir=/run/u/s"},
                             hostile);
    ASSERT_TRUE(t.ok);
    // These are plain substring searches over the whole configuration, so the start's own settings
    // above must not contain any of the words.
    for (const char* absent : {"autoexec", "mount", "/home/u", "/etc", "serial", "modem", "ipx", "opengl",
                               "mididevice", "alsa", "900", "max", "language", "mapperfile"})
        EXPECT_EQ(t.conf.find(absent), std::string::npos) << absent << "\n" << t.conf;
    // Where both name a setting, the start wins: memsize is 8 and captures is the start's folder,
    // while machine comes from the game's file.
    EXPECT_EQ(section(t.conf, "dosbox"), "machine=vgaonly\nmemsize=8\ncaptures=/run/u/s\n");
    // The trailing vertical tab is trimmed from "dynamic", and the file's cycles=max gives way to
    // the start's 3000.
    EXPECT_EQ(section(t.conf, "cpu"), "core=dynamic\ncycles=fixed 3000\n");
    EXPECT_EQ(section(t.conf, "midi"), "mpu401=uart\n");
    // The sbtype value with a carriage return inside is dropped whole. The irq line after it is
    // kept, with its spaces and its # comment removed.
    EXPECT_EQ(section(t.conf, "sblaster"), "irq=5\n");
    EXPECT_EQ(section(t.conf, "dos"), "ems=false\n");

    // A value that would start a second line is never written.
    Translated broken = translate({"capture_dir=/run/u\n[autoexec]\nmount e /"});
    ASSERT_TRUE(broken.ok);
    // The translation still succeeds. The setting is dropped as a whole, not cut at the line
    // break, so not even "captures" remains.
    EXPECT_EQ(broken.conf.find("autoexec"), std::string::npos) << broken.conf;
    EXPECT_EQ(broken.conf.find("captures"), std::string::npos) << broken.conf;
}

TEST(PlayDosPackaged, TheEmulatorIsAnAbsoluteFolderOfThePath) {
    TempDir tmp;
    const std::string bin = tmp.file("bin"), other = tmp.file("other");
    mkdir(bin.c_str(), 0700);
    mkdir(other.c_str(), 0700);
    writeFile(other + "/dosbox", "#!/bin/sh\n");  // not executable
    writeFile(bin + "/dosbox", "#!/bin/sh\n");
    chmod((bin + "/dosbox").c_str(), 0700);
    const char* old = getenv("PATH");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    struct Case {
        std::string path;
        std::string want;  // "" none
    };
    // In the first row the folder with the non-executable file comes first, so the search has to
    // pass over it and go on to the next.
    const Case cases[] = {
        {other + ":" + bin, bin + "/dosbox"},
        {"bin:" + other, ""},  // a relative folder is never looked in
        {"", ""},
    };
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From here the relative "bin" in the second row does lead to an executable dosbox, so finding
    // nothing proves that the entry was skipped and not merely missing.
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    for (const Case& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        char found[DOS_PACKAGED_PATH_BYTES];
        EXPECT_EQ(dosPackagedFind(found), !c.want.empty()) << c.path;
        // `found` is not initialised, so a failed search must still write an empty string.
        EXPECT_EQ(std::string(found), c.want) << c.path;
    }
    ASSERT_EQ(chdir(cwd), 0);
    // No PATH at all: the system's search path.
    unsetenv("PATH");
    char found[DOS_PACKAGED_PATH_BYTES];
    // Depends on the machine: without an emulator in /usr/bin nothing is checked. With one, only
    // the file name is compared, since another folder of the search path may come first.
    if (access("/usr/bin/dosbox", X_OK) == 0) {
        EXPECT_TRUE(dosPackagedFind(found));
        EXPECT_NE(std::string(found).find("/dosbox"), std::string::npos) << found;
    }
    // The environment belongs to the whole process, so later tests would otherwise run without a
    // PATH.
    setenv("PATH", saved.c_str(), 1);
}

// Small pictures grow by a whole factor, as 160x100 does four times to 640x400. 640x350 stays as
// it is, since doubling would pass the 720x480 that bounds these rows. 800x600 shrinks by 480/600
// to 640x480, and a zero side gives 1x1.
TEST(PlayDosPackaged, PictureSizesAsTheBundledBuildShowsThem) {
    struct Case {
        int w, h, fw, fh;
    };
    const Case cases[] = {
        {320, 200, 640, 400}, {640, 480, 640, 480}, {720, 400, 720, 400}, {640, 400, 640, 400},
        {320, 240, 640, 480}, {640, 350, 640, 350}, {160, 100, 640, 400}, {800, 600, 640, 480},
        {360, 240, 720, 480}, {0, 200, 1, 1},
    };
    for (const Case& c : cases) {
        // Zero is no valid answer in the table, so an output left unwritten fails.
        int fw = 0, fh = 0;
        playDosPictureSize(c.w, c.h, &fw, &fh);
        EXPECT_EQ(fw, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(fh, c.fh) << c.w << "x" << c.h;
    }
}
