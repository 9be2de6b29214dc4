// The one reader of a game's DOS emulator configuration: headers with
// blanks inside and around the brackets, settings with their comments and
// blanks, the section each line belongs to, cut lines and NULs; and the
// three uses of a game's file (the start's cycles, the packaged emulator's
// carried settings, the install's autoexec removal) reading one spaced file
// alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "install/dosbox_conf.h"
#include "install/unpack.h"
#include "play/dos.h"
#include "play/dos_packaged.h"
#include "test_util.h"

namespace {

struct Read {
    int kind;
    std::string section, key, value, raw;
};

std::vector<Read> readAll(const std::string& text) {
    std::vector<Read> out;
    DosboxConfReader reader;
    dosboxConfOpen(&reader, text.data(), text.size());
    DosboxConfLine line;
    while (dosboxConfNext(&reader, &line)) {
        Read r;
        r.kind = line.kind;
        r.section = line.section;
        if (line.key) r.key = line.key;
        if (line.value) r.value = line.value;
        r.raw.assign(line.raw, line.rawLength);
        out.push_back(r);
    }
    return out;
}

std::string fixture() { return readFile(std::string(RUVVA_FIXTURE_DIR) + "/dosbox/spaced_sections.conf"); }

}  // namespace

TEST(DosboxConf, HeadersAreTrimmedAndNeedBothBrackets) {
    struct Case {
        std::string line;
        int kind;
        std::string section;  // the header's name, or the section the line stays in
    };
    const Case cases[] = {
        {"[cpu]", DOSBOX_CONF_HEADER, "cpu"},
        {"[ cpu ]", DOSBOX_CONF_HEADER, "cpu"},
        {"\t [CPU]\r", DOSBOX_CONF_HEADER, "CPU"},
        {"\f[\vcpu\t] # the processor", DOSBOX_CONF_HEADER, "cpu"},
        {std::string("[cpu]\0", 6), DOSBOX_CONF_HEADER, "cpu"},
        {std::string("[cp\0u]", 6), DOSBOX_CONF_HEADER, "cp u"},
        {"[ ]", DOSBOX_CONF_HEADER, ""},
        {"[cpu", DOSBOX_CONF_OTHER, "sdl"},
        {"x [cpu]", DOSBOX_CONF_OTHER, "sdl"},
        {"# [cpu]", DOSBOX_CONF_OTHER, "sdl"},
        {"[" + std::string(40, 'a') + "]", DOSBOX_CONF_HEADER, std::string(DOSBOX_CONF_SECTION_BYTES - 1, 'a')},
    };
    for (const Case& c : cases) {
        std::vector<Read> lines = readAll("[sdl]\n" + c.line + "\n");
        ASSERT_EQ(lines.size(), 2u) << c.line;
        EXPECT_EQ(lines[1].kind, c.kind) << c.line;
        EXPECT_EQ(lines[1].section, c.section) << c.line;
    }
}

TEST(DosboxConf, SettingsAreTrimmedWithoutTheirComments) {
    struct Case {
        std::string line;
        int kind;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"core=auto", DOSBOX_CONF_SETTING, "core", "auto"},
        {"  core \t=\t dynamic  # fast\r", DOSBOX_CONF_SETTING, "core", "dynamic"},
        {"core = dynamic\v", DOSBOX_CONF_SETTING, "core", "dynamic"},
        {"cpu_cycles =", DOSBOX_CONF_SETTING, "cpu_cycles", ""},
        {"cpu_cycles = # none", DOSBOX_CONF_SETTING, "cpu_cycles", ""},
        {"path = a=b", DOSBOX_CONF_SETTING, "path", "a=b"},
        {std::string("sbtype = sb16\0", 14), DOSBOX_CONF_SETTING, "sbtype", "sb16"},
        {"# core = auto", DOSBOX_CONF_OTHER, "", ""},
        {"core", DOSBOX_CONF_OTHER, "", ""},
        {"", DOSBOX_CONF_OTHER, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<Read> lines = readAll("[cpu]\n" + c.line + "\n");
        ASSERT_EQ(lines.size(), 2u) << c.line;
        EXPECT_EQ(lines[1].kind, c.kind) << c.line;
        EXPECT_EQ(lines[1].section, "cpu") << c.line;
        EXPECT_EQ(lines[1].key, c.key) << c.line;
        EXPECT_EQ(lines[1].value, c.value) << c.line;
    }
}

TEST(DosboxConf, LinesKeepTheirBytesAndLongSettingsAreCut) {
    const std::string longValue(600, 'x');
    const std::string text = "memsize = 8\n[ dos ]\r\nems = " + longValue + "\n\nlast = 1";
    std::vector<Read> lines = readAll(text);
    ASSERT_EQ(lines.size(), 5u);
    std::string joined;
    for (const Read& r : lines) joined += r.raw;
    EXPECT_EQ(joined, text) << "every byte is in exactly one line";
    EXPECT_EQ(lines[0].section, "") << "before any header";
    EXPECT_EQ(lines[0].kind, DOSBOX_CONF_SETTING);
    EXPECT_EQ(lines[2].section, "dos");
    // "ems = " and the first 505 bytes of the value are read; the rest is dropped.
    EXPECT_EQ(lines[2].value, std::string(DOSBOX_CONF_LINE_MAX - 6, 'x'));
    EXPECT_EQ(lines[4].raw, "last = 1");
    EXPECT_EQ(lines[4].value, "1");
    EXPECT_TRUE(readAll("").empty());
}

// The start's cycles once took "[ cpu ]" for another section while the
// packaged emulator's settings and the install's autoexec removal did not:
// one spaced file, read alike by all three.
TEST(DosboxConf, OneSpacedFileReadsTheSameInEveryUse) {
    const std::string text = fixture();
    ASSERT_NE(text.find("[ cpu ]"), std::string::npos);

    char cycles[DOS_CYCLES_BYTES], prot[DOS_CYCLES_BYTES];
    playConfCycles(text.data(), text.size(), cycles, prot);
    EXPECT_STREQ(cycles, "12000");
    EXPECT_STREQ(prot, "30000");

    DosPackagedCommand* command = (DosPackagedCommand*)calloc(1, sizeof(DosPackagedCommand));
    ASSERT_NE(command, nullptr);
    char lines[1][DOS_LINE_BYTES] = {};
    ASSERT_TRUE(dosPackagedTranslate(nullptr, 0, text.data(), text.size(), "/usr/bin/dosbox", "/run/u/c.conf", lines,
                                     0, command));
    const std::string conf(command->conf, command->confLength);
    free(command);
    for (const char* carried : {"[dosbox]\nmachine=vgaonly\nmemsize=8\n", "[cpu]\ncore=dynamic\n",
                                "[sblaster]\nsbtype=sb2\nirq=5\n"})
        EXPECT_NE(conf.find(carried), std::string::npos) << carried << "\n" << conf;

    TempDir tmp;
    const std::string folder = tmp.file("game");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(folder + "/dosbox.conf", text));
    unpackDosboxConf(folder.c_str());
    const std::string kept = readFile(folder + "/dosbox.conf");
    EXPECT_EQ(kept, text.substr(0, text.find("[ autoexec ]"))) << kept;
    playConfCycles(kept.data(), kept.size(), cycles, prot);
    EXPECT_STREQ(cycles, "12000");
}
