// Self-extracting setups: stub bytes followed by archives made at test time
// (zip, gcab, the test RAR encoder), the lowest signature deciding, and
// cabinet member names that would leave the working folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "install/install.h"
#include "install/actions.h"
#include "catalog/game_files.h"
#include "rar_encoder.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The vector takes the string's own length, so zero bytes in the middle survive. A bare literal is
// cut at its first zero while becoming a std::string, which is why setup() passes its stub with an
// explicit length.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Sfx : public ::testing::Test {
protected:
    TempDir tmp;
    std::string game, src;
    // Owned by the fixture. It stays null when an assertion ends SetUp early, and TearDown's
    // free() accepts that.
    InstallJob* job = nullptr;
    Bytes cab, zip, rar;

    void SetUp() override {
        game = tmp.file("game");
        src = tmp.file("src");
        mkdir(game.c_str(), 0700);
        mkdir(src.c_str(), 0700);
        mkdir((src + "/sub").c_str(), 0700);
        ASSERT_TRUE(writeFile(src + "/fromcab.txt", "cabinet member\n"));
        ASSERT_TRUE(writeFile(src + "/sub/abcdefgh", "nested\n"));
        ASSERT_TRUE(writeFile(src + "/fromzip.txt", "zip member\n"));
        // Members are given relative to src, so the cabinet stores the short name sub/abcdefgh.
        // Failures later looks for exactly those bytes and overwrites them.
        RunResult made = runProgram({"/usr/bin/gcab", "-c", tmp.file("a.cab"), "fromcab.txt", "sub/abcdefgh"}, {},
                                    60, src);
        ASSERT_EQ(made.status, 0) << made.err;
        made = runProgram({"/usr/bin/zip", "-q", tmp.file("a.zip"), "fromzip.txt"}, {}, 60, src);
        ASSERT_EQ(made.status, 0) << made.err;
        cab = bytesOf(readFile(tmp.file("a.cab")));
        zip = bytesOf(readFile(tmp.file("a.zip")));
        RarEncArchive a;
        a.files.push_back(rarEncStored("fromrar.txt", bytesOf("rar member\n")));
        rar = rarEncArchive(a);
        // Zeroed memory gives the job empty strings and zero counts, the state that plan() starts
        // from.
        job = (InstallJob*)calloc(1, sizeof(InstallJob));
        snprintf(job->gameFolder, sizeof job->gameFolder, "%s", game.c_str());
    }
    void TearDown() override { free(job); }
    // A one-action plan for the setup file at rel with its working folder.
    void plan(const char* rel, const char* workdir = "") {
        // Value-initialising leaves the string pointers null, so the chain below points them at ""
        // before the few that matter are set. The entry and the array live only for this call,
        // while the tests use the job afterwards; they rely on the plan keeping no pointer to
        // either.
        FileEntry e{};
        e.version = e.name = e.label = e.arguments = e.workdir = e.format = e.encoding = e.language = e.mount =
            e.note = e.url = e.sha256 = e.requiresVersion = e.reason = e.cpuCycles = e.cpuCyclesProtected =
                e.installer = e.runtimeSteps = e.wineDesktop = e.wineDll = "";
        e.version = "1";
        e.name = rel;
        e.workdir = workdir;
        e.role = FILE_ROLE_INSTALLER;
        e.mandatory = 1;
        e.installer = "sfx";
        GameFiles files{};
        files.entries = &e;
        files.entryCount = 1;
        installActionPlan(job, 1998, &files, "1");
        // Planning again on the same job replaces the earlier plan, so the count stays 1 however
        // often a test calls this. A failed assertion here leaves only this helper, not the test.
        ASSERT_EQ(job->actionCount, 1u);
    }
    void setup(const std::string& rel, const std::vector<Bytes>& parts) {
        std::string path = game + "/" + rel;
        size_t slash = path.rfind('/');
        // One folder level is made, enough for SETUP/SETUP.EXE. For a name without a slash this is
        // the game folder itself, and the failing mkdir does no harm.
        mkdir(path.substr(0, slash).c_str(), 0700);
        // The length of 18 keeps the zero after \x90: 4 header bytes, 13 of text and the literal's
        // closing zero. Archives therefore never start at offset 0.
        Bytes all = bytesOf(std::string("MZ\x90\0stub program ", 18));
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        ASSERT_TRUE(writeFile(path, str(all)));
    }
};

TEST_F(Sfx, SignatureWithTheLowestOffsetDecides) {
    const struct {
        const char* what;
        std::vector<Bytes> parts;
        SfxKind kind;
    } cases[] = {
        {"zip", {zip}, SFX_ZIP},
        {"cabinet", {cab}, SFX_CABINET},
        {"rar", {rar}, SFX_RAR},
        {"cabinet before zip", {cab, zip}, SFX_CABINET},
        {"zip before cabinet", {zip, cab}, SFX_ZIP},
        {"rar before cabinet", {rar, cab}, SFX_RAR},
        {"none", {bytesOf("MSCF\1\0\0\0 Rar! PK\3")}, SFX_NONE},
    };
    for (const auto& c : cases) {
        Bytes all = bytesOf("MZ stub");
        for (const Bytes& p : c.parts) all.insert(all.end(), p.begin(), p.end());
        // A value the function cannot return for these inputs. The stub "MZ stub" is 7 bytes long,
        // so a 7 afterwards must have been written by the call.
        size_t at = 99;
        EXPECT_EQ(installSfxKind(all.data(), all.size(), &at), c.kind) << c.what;
        if (c.kind != SFX_NONE) {
            EXPECT_EQ(at, 7u) << c.what;
        }
    }
    EXPECT_EQ(installSfxKind((const uint8_t*)"PK\3", 3, nullptr), SFX_NONE);
    // A signature past the first 8 MiB is not looked for.
    Bytes far(ACTION_SFX_SEARCH, 'x');
    // The zip now starts exactly at ACTION_SFX_SEARCH, one past the last offset tried. Erasing one
    // byte moves it to ACTION_SFX_SEARCH - 1, where it is found although the rest of its signature
    // lies beyond the limit.
    far.insert(far.end(), zip.begin(), zip.end());
    EXPECT_EQ(installSfxKind(far.data(), far.size(), nullptr), SFX_NONE);
    far.erase(far.begin());
    EXPECT_EQ(installSfxKind(far.data(), far.size(), nullptr), SFX_ZIP);
}

TEST_F(Sfx, EmbeddedCabinetBeforeZipIsUnpackedAsCabinet) {
    setup("SETUP/SETUP.EXE", {cab, zip});
    // The plan names the file with a backslash while the disk has a slash, so the lookup must
    // accept both. With no working folder given, members land beside the setup, in SETUP.
    plan("SETUP\\SETUP.EXE");
    char error[240] = "";
    ASSERT_TRUE(installSfxUnpack(job, error, sizeof error)) << error;
    EXPECT_EQ(readFile(game + "/SETUP/fromcab.txt"), "cabinet member\n");
    EXPECT_EQ(readFile(game + "/SETUP/sub/abcdefgh"), "nested\n");
    EXPECT_FALSE(pathExists(game + "/SETUP/fromzip.txt"));
}

TEST_F(Sfx, ZipAndRarIntoTheWorkingFolder) {
    setup("Z.EXE", {zip});
    // Neither OUT nor HERE exists yet; unpacking has to create both levels.
    plan("Z.EXE", "OUT\\HERE");
    char error[240] = "";
    ASSERT_TRUE(installSfxUnpack(job, error, sizeof error)) << error;
    EXPECT_EQ(readFile(game + "/OUT/HERE/fromzip.txt"), "zip member\n");
    setup("R.EXE", {rar});
    plan("R.EXE");
    ASSERT_TRUE(installSfxUnpack(job, error, sizeof error)) << error;
    EXPECT_EQ(readFile(game + "/fromrar.txt"), "rar member\n");
}

TEST_F(Sfx, Failures) {
    char error[240] = "";
    plan("GONE.EXE");
    EXPECT_FALSE(installSfxUnpack(job, error, sizeof error));
    EXPECT_STREQ(error, "GONE.EXE is missing");

    setup("PLAIN.EXE", {bytesOf("no archive here")});
    plan("PLAIN.EXE");
    EXPECT_FALSE(installSfxUnpack(job, error, sizeof error));
    EXPECT_STREQ(error, "the program holds no zip, RAR or cabinet archive");

    // Written directly because setup() would put its 18 stub bytes in front. Two bytes are shorter
    // than the signatures looked for and must not be read past.
    ASSERT_TRUE(writeFile(game + "/TINY.EXE", "MZ"));
    plan("TINY.EXE");
    EXPECT_FALSE(installSfxUnpack(job, error, sizeof error));
    EXPECT_STREQ(error, "the program holds no zip, RAR or cabinet archive");

    // A cabinet member renamed in place to leave the folder.
    const struct {
        // Each name is 12 bytes, like sub/abcdefgh, so the cabinet's offsets stay valid after the
        // overwrite. The literal with \x01 is split because the hex escape would otherwise swallow
        // the following c, d, e and f.
        const char* name;
    } bad[] = {{"..\\abcdefghi"}, {"/tmp/abcdefg"}, {"C:abcdefghij"}, {"ab\x01" "cdefghijk"}, {"sub\\..\\..\\ab"}};
    for (const auto& b : bad) {
        Bytes evil = cab;
        Bytes needle = bytesOf("sub/abcdefgh");
        auto at = std::search(evil.begin(), evil.end(), needle.begin(), needle.end());
        // The stored separator may be either slash, so the backslash form is tried when the first
        // search finds nothing.
        if (at == evil.end()) {
            needle = bytesOf("sub\\abcdefgh");
            at = std::search(evil.begin(), evil.end(), needle.begin(), needle.end());
        }
        ASSERT_NE(at, evil.end());
        std::string name = b.name;
        ASSERT_EQ(name.size(), needle.size());
        std::copy(name.begin(), name.end(), at);
        setup("EVIL.EXE", {evil});
        plan("EVIL.EXE");
        EXPECT_FALSE(installSfxUnpack(job, error, sizeof error)) << b.name;
        EXPECT_STREQ(error, "a cabinet file has an unsafe name or could not be written") << b.name;
    }
    // The places two of the names lead to: from the game folder, ..\abcdefghi and sub\..\..\ab
    // both end up directly in the temporary folder.
    EXPECT_FALSE(pathExists(tmp.file("abcdefghi")));
    EXPECT_FALSE(pathExists(tmp.file("ab")));

    // A working folder that is a link out of the game folder is refused.
    mkdir(tmp.file("elsewhere").c_str(), 0700);
    ASSERT_EQ(symlink(tmp.file("elsewhere").c_str(), (game + "/LINKED").c_str()), 0);
    setup("Z.EXE", {zip});
    plan("Z.EXE", "LINKED");
    EXPECT_FALSE(installSfxUnpack(job, error, sizeof error));
    // The refusal must come before any member is written, so the link's target has to stay empty.
    EXPECT_FALSE(pathExists(tmp.file("elsewhere/fromzip.txt")));
}

}  // namespace
