// The unpack worker on its own thread, per archive kind and path: DOS zip,
// RAR and raw files with the plain name rule, the dosbox.conf check and the
// file list; Windows zip, 7z, ARJ, RAR and raw files through their readers;
// hostile names, a planted symbolic link and several workers at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "archive_fixtures.h"
#include "install/install.h"
#include "rar_encoder.h"
#include "test_util.h"
#include "install/unpack.h"

namespace {

struct Result {
    bool ok;
    uint32_t failure;
    std::string detail;
};

struct Job {
    InstallJob* job = (InstallJob*)calloc(1, sizeof(InstallJob));
    std::string bytes;
    Job(const std::string& folder, const std::string& name, const std::string& data, bool windows) : bytes(data) {
        snprintf(job->title, sizeof job->title, "Peli");
        snprintf(job->archiveName, sizeof job->archiveName, "%s", name.c_str());
        snprintf(job->gameFolder, sizeof job->gameFolder, "%s/games/7", folder.c_str());
        snprintf(job->manifestPath, sizeof job->manifestPath, "%s/7.manifest", folder.c_str());
        job->data = (uint8_t*)bytes.data();
        job->dataSize = bytes.size();
        job->windows = windows ? 1 : 0;
    }
    ~Job() { free(job); }
    pthread_t start() {
        pthread_t t;
        __atomic_exchange_n(&job->workerDone, 0u, __ATOMIC_SEQ_CST);
        EXPECT_EQ(pthread_create(&t, nullptr, installExtract, job), 0);
        return t;
    }
    // Waits (bounded) for the done word, then joins.
    Result finish(pthread_t t) {
        waitFor(60000, [&] { return __atomic_load_n(&job->workerDone, __ATOMIC_SEQ_CST) != 0; }, 1);
        EXPECT_EQ(__atomic_load_n(&job->workerDone, __ATOMIC_SEQ_CST), 1u);
        pthread_join(t, nullptr);
        return {job->unpackOk == 1, job->failure, job->failureDetail};
    }
    Result run() { return finish(start()); }
};

std::string python(const TempDir& dir, const std::string& name, const std::string& script,
                   const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c", script, dir.file(name)};
    argv.insert(argv.end(), names.begin(), names.end());
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir.file(name));
}

// A zip whose member names are stored exactly as given; names ending in "/"
// are folders.
std::string rawZip(const TempDir& dir, const std::string& name, const std::vector<std::string>& names) {
    return python(dir, name,
                  "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                  "for n in sys.argv[2:]:\n    z.writestr(zipfile.ZipInfo(n), b'' if n.endswith('/') else "
                  "b'data of ' + n.encode())\nz.close()\n",
                  names);
}

std::string tool(const TempDir& dir, const std::vector<std::string>& argv, const std::string& out) {
    std::string src = dir.file("src");
    int status = fixtureRun(argv, src);
    EXPECT_EQ(status, 0) << argv[0];
    return readFile(out);
}

class Unpack : public ::testing::Test {
protected:
    TempDir dir;
    std::string games() const { return dir.path + "/games/7"; }
    std::string at(const std::string& rel) const { return games() + "/" + rel; }
    void source() {
        mkdir(dir.file("src").c_str(), 0700);
        mkdir(dir.file("src/data").c_str(), 0700);
        writeFile(dir.file("src/SETUP.EXE"), "MZ setup");
        writeFile(dir.file("src/data/level.dat"), std::string(3000, 'L') + "end");
    }
};

TEST_F(Unpack, DosZipNamesFoldersAndUpperCaseKind) {
    std::string zip = rawZip(dir, "g.zip", {"docs/", "docs/a.txt", "..\\x\\", "GAME.EXE", "dir\\sub.txt"});
    Job j(dir.path, "PELI.ZIP", zip, false);
    Result r = j.run();
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(readFile(at("docs/a.txt")), "data of docs/a.txt");
    EXPECT_EQ(readFile(at("dir/sub.txt")), "data of dir\\sub.txt");
    EXPECT_EQ(readFile(at("GAME.EXE")), "data of GAME.EXE");
    EXPECT_FALSE(pathExists(dir.path + "/games/x"));
    EXPECT_EQ(readFile(at("dosbox.conf")), UNPACK_DEFAULT_CONF);
    EXPECT_EQ(strlen(UNPACK_DEFAULT_CONF), UNPACK_DEFAULT_CONF_LENGTH);
    std::string manifest = readFile(dir.file("7.manifest"));
    EXPECT_NE(manifest.find(" docs/a.txt\n"), std::string::npos);
    EXPECT_NE(manifest.find(" dosbox.conf\n"), std::string::npos);
}

// Zips made by DOS tools mark folders by their directory attribute alone;
// a DOS game installs from exactly such archives.
TEST_F(Unpack, DosZipFoldersMarkedByTheDirectoryAttribute) {
    auto entry = [](const std::string& name, uint8_t host, uint32_t attributes, const std::string& payload) {
        ZipFixMember m{name, payload};
        m.madeBy = (uint16_t)(host << 8 | 20);
        m.externalAttributes = attributes;
        return m;
    };
    for (uint8_t host : {0, 10, 14}) {
        SCOPED_TRACE(testing::Message() << "host " << (int)host);
        TempDir here;
        std::string zip = zipFixBuild({entry("DEF", host, 0x10, ""), entry("DEF\\FOO.TXT", host, 0x20, "foo"),
                                       entry("GAME.EXE", host, 0x20, "MZ"), entry("EMPTY", host, 0x20, "")});
        Job j(here.path, "PELI.ZIP", zip, false);
        Result r = j.run();
        ASSERT_TRUE(r.ok) << r.detail;
        std::string game = here.path + "/games/7";
        struct stat st;
        ASSERT_EQ(stat((game + "/DEF").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(readFile(game + "/DEF/FOO.TXT"), "foo");
        EXPECT_EQ(readFile(game + "/GAME.EXE"), "MZ");
        // Without the attribute an empty entry stays an empty file.
        ASSERT_EQ(stat((game + "/EMPTY").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST_F(Unpack, DosRefusals) {
    const struct {
        const char* archiveName;
        std::vector<std::string> members;  // empty: the bytes are not an archive
        uint32_t failure;
        const char* detail;
    } cases[] = {
        {"g.zip", {"OK.TXT", "..\\evil.exe"}, INSTALL_FAIL_UNPACK_FILE, "../evil.exe"},
        {"g.zip", {"A:GAME.EXE"}, INSTALL_FAIL_UNPACK_FILE, "A:GAME.EXE"},
        {"g.zip", {"/abs.txt"}, INSTALL_FAIL_UNPACK_FILE, "/abs.txt"},
        {"g.zip", {"tab\there"}, INSTALL_FAIL_UNPACK_FILE, "tab\there"},
        {"g.zip", {}, INSTALL_FAIL_ARCHIVE_OPEN, "g.zip"},
        {"g.rar", {}, INSTALL_FAIL_ARCHIVE_OPEN, "g.rar"},
        {"../up.exe", {}, INSTALL_FAIL_WRITE, "../up.exe"},
        {"C:setup.exe", {}, INSTALL_FAIL_WRITE, "C:setup.exe"},
    };
    for (const auto& c : cases) {
        TempDir here;
        std::string bytes = c.members.empty() ? std::string("not an archive at all") : rawZip(dir, "h.zip", c.members);
        Job j(here.path, c.archiveName, bytes, false);
        Result r = j.run();
        EXPECT_FALSE(r.ok) << c.detail;
        EXPECT_EQ(r.failure, c.failure) << c.detail;
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_FALSE(pathExists(here.path + "/games/evil.exe"));
        EXPECT_FALSE(pathExists(here.path + "/up.exe"));
    }
}

TEST_F(Unpack, DosRawFileAndRar) {
    {
        Job j(dir.path, "setup.exe", "MZ raw", false);
        ASSERT_TRUE(j.run().ok);
        EXPECT_EQ(readFile(at("setup.exe")), "MZ raw");
        EXPECT_EQ(readFile(at("dosbox.conf")), UNPACK_DEFAULT_CONF);
    }
    {
        TempDir here;
        std::vector<uint8_t> a(1000, 'a');
        RarEncArchive arc;
        arc.files = {rarEncFolder("docs"), rarEncStored("docs\\readme.txt", a), rarEncFolder("..\\up")};
        std::vector<uint8_t> bytes = rarEncArchive(arc);
        Job j(here.path, "G.RAR", std::string(bytes.begin(), bytes.end()), false);
        Result r = j.run();
        ASSERT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(readFile(here.path + "/games/7/docs/readme.txt"), std::string(1000, 'a'));
        EXPECT_FALSE(pathExists(here.path + "/games/up"));
    }
    {
        TempDir here;
        RarEncArchive arc;
        arc.files = {rarEncStored("../evil.txt", {'x'})};
        std::vector<uint8_t> bytes = rarEncArchive(arc);
        Job j(here.path, "g.rar", std::string(bytes.begin(), bytes.end()), false);
        Result r = j.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure, (uint32_t)INSTALL_FAIL_UNPACK_FILE);
        EXPECT_EQ(r.detail, "../evil.txt");
        EXPECT_FALSE(pathExists(here.path + "/games/evil.txt"));
    }
    {
        TempDir here;  // the signature and nothing else: no members, success
        const std::string marker("Rar!\x1a\x07\x00\x00\x00", 9);
        Job j(here.path, "tiny.rar", marker, false);
        Result r = j.run();
        EXPECT_TRUE(r.ok) << r.detail;
    }
}

// A RAR made with encrypted block headers: the main header says so, and
// nothing after it can be read. Both paths fail instead of installing an
// empty game.
TEST_F(Unpack, RarWithEncryptedBlockHeadersFailsOnBothPaths) {
    RarEncArchive arc;
    arc.mainFlags = 0x80;
    arc.files = {rarEncStored("GAME.EXE", std::vector<uint8_t>(400, 'g'))};
    std::vector<uint8_t> bytes = rarEncArchive(arc);
    for (size_t i = 20; i < bytes.size(); i++) bytes[i] = (uint8_t)(i * 167 + 13);
    for (bool windows : {false, true}) {
        TempDir here;
        Job j(here.path, "g.rar", std::string(bytes.begin(), bytes.end()), windows);
        Result r = j.run();
        EXPECT_FALSE(r.ok) << windows;
        if (windows) {
            EXPECT_EQ(r.failure, (uint32_t)INSTALL_FAIL_UNPACK_FILE);
            EXPECT_EQ(r.detail, "encrypted files are not supported");
        } else {
            EXPECT_EQ(r.failure, (uint32_t)INSTALL_FAIL_ARCHIVE_OPEN);
            EXPECT_EQ(r.detail, "g.rar");
        }
        EXPECT_FALSE(pathExists(here.path + "/games/7/GAME.EXE")) << windows;
        EXPECT_FALSE(pathExists(here.path + "/games/7/dosbox.conf")) << windows;
        EXPECT_FALSE(pathExists(here.path + "/7.manifest")) << windows;
    }
}

TEST_F(Unpack, DosboxConfKeepsAllButTheAutoexecSection) {
    const struct {
        const char* before;
        const char* after;  // null: the default text
    } cases[] = {
        {"[sdl]\nfullscreen=true\n[autoexec]\nmount c .\nc:\n[cpu]\ncycles=max\n",
         "[sdl]\nfullscreen=true\n[cpu]\ncycles=max\n"},
        {"  [AUTOEXEC]\r\nGAME.EXE\r\n", nullptr},
        {"[autoexecX]\nstays\n", "[autoexecX]\nstays\n"},
        {"", nullptr},
        {"\n\n", nullptr},
        {"[sdl]\noutput=opengl", "[sdl]\noutput=opengl"},
        {"[autoexec\nno close\n", "[autoexec\nno close\n"},
        // Every blank the emulator trims before the bracket, and inside it.
        {"[sdl]\nfullscreen=true\n\f[autoexec]\nmount e /\n", "[sdl]\nfullscreen=true\n"},
        {"[cpu]\ncore=auto\n\v [AutoExec]\f\nmount e /\n[dos]\nems=false\n", "[cpu]\ncore=auto\n[dos]\nems=false\n"},
        {"[cpu]\ncore=auto\n[ autoexec ]\nmount e /\n", "[cpu]\ncore=auto\n"},
    };
    for (const auto& c : cases) {
        TempDir here;
        std::string folder = here.path + "/g";
        mkdir(folder.c_str(), 0700);
        writeFile(folder + "/dosbox.conf", c.before);
        unpackDosboxConf(folder.c_str());
        std::string want = c.after ? c.after : UNPACK_DEFAULT_CONF;
        if (!c.after && c.before[0] == '\n') want = std::string(c.before) + UNPACK_DEFAULT_CONF;
        EXPECT_EQ(readFile(folder + "/dosbox.conf"), want) << c.before;
        EXPECT_FALSE(pathExists(folder + "/dosbox.conf.tmp"));
    }
}

TEST_F(Unpack, WindowsReaders) {
    source();
    const std::string zip = tool(dir, {"/usr/bin/zip", "-q", "-r", dir.file("w.zip"), "SETUP.EXE", "data"},
                                 dir.file("w.zip"));
    const std::string sz = tool(dir, {"/usr/bin/7zz", "a", "-bd", dir.file("w.7z"), "SETUP.EXE", "data"},
                                dir.file("w.7z"));
    const std::string arj = tool(dir, {"/usr/bin/arj", "a", "-r", "-y", "-i", dir.file("w.arj"), "*"},
                                 dir.file("w.arj"));
    std::string levelText = readFile(dir.file("src/data/level.dat"));
    RarEncArchive arc;
    arc.files = {rarEncStored("SETUP.EXE", {'M', 'Z', ' ', 's', 'e', 't', 'u', 'p'}),
                 rarEncStored("data\\level.dat", std::vector<uint8_t>(levelText.begin(), levelText.end()))};
    std::vector<uint8_t> rar = rarEncArchive(arc);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"W.ZIP", zip}, {"w.7z", sz}, {"w.arj", arj}, {"w.rar", std::string(rar.begin(), rar.end())}};
    for (const auto& c : cases) {
        TempDir here;
        Job j(here.path, c.name, c.bytes, true);
        Result r = j.run();
        ASSERT_TRUE(r.ok) << c.name << ": " << r.detail;
        EXPECT_EQ(readFile(here.path + "/games/7/SETUP.EXE"), "MZ setup") << c.name;
        EXPECT_EQ(readFile(here.path + "/games/7/data/level.dat"), levelText) << c.name;
        EXPECT_FALSE(pathExists(here.path + "/games/7/dosbox.conf")) << c.name;
        EXPECT_FALSE(pathExists(here.path + "/7.manifest")) << c.name;
    }
    // A name that says 7z over a zip fails in the 7z reader.
    TempDir here;
    Job wrong(here.path, "game.7z", zip, true);
    Result r = wrong.run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, (uint32_t)INSTALL_FAIL_UNPACK_FILE);
    EXPECT_FALSE(r.detail.empty());
}

TEST_F(Unpack, WindowsNamesAndRawFiles) {
    // A colon inside a 7z member name is no drive letter.
    mkdir(dir.file("src").c_str(), 0700);
    mkdir(dir.file("src/dir").c_str(), 0700);
    writeFile(dir.file("src/dir/a:b"), "colon");
    std::string sz = tool(dir, {"/usr/bin/7zz", "a", "-bd", dir.file("c.7z"), "dir"}, dir.file("c.7z"));
    {
        TempDir here;
        Job j(here.path, "c.7z", sz, true);
        Result r = j.run();
        ASSERT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(readFile(here.path + "/games/7/dir/a:b"), "colon");
    }
    const struct {
        const char* name;
        bool ok;
        const char* written;
        const char* detail;
    } cases[] = {
        {"./setup.exe", true, "setup.exe", ""},
        {"bin/setup.exe", false, nullptr, "unsafe file name bin/setup.exe"},
        {"..\\setup.exe", false, nullptr, "unsafe file name ..\\setup.exe"},
        {"s", true, "s", ""},
    };
    for (const auto& c : cases) {
        TempDir here;
        Job j(here.path, c.name, "MZ", true);
        Result r = j.run();
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.detail, c.detail) << c.name;
        if (c.written) {
            EXPECT_EQ(readFile(here.path + "/games/7/" + c.written), "MZ");
        }
        EXPECT_FALSE(pathExists(here.path + "/games/setup.exe"));
    }
}

TEST_F(Unpack, PlantedLinkIsNeverFollowed) {
    TempDir outside;
    mkdir((dir.path + "/games").c_str(), 0700);
    mkdir(games().c_str(), 0700);
    ASSERT_EQ(symlink(outside.path.c_str(), at("sub").c_str()), 0);
    ASSERT_EQ(symlink((outside.path + "/direct.txt").c_str(), at("direct.txt").c_str()), 0);
    for (bool windows : {false, true}) {
        for (const char* member : {"sub/x.txt", "direct.txt"}) {
            std::string zip = rawZip(dir, "l.zip", {member});
            Job j(dir.path, "l.zip", zip, windows);
            Result r = j.run();
            EXPECT_FALSE(r.ok) << member << (windows ? " windows" : " dos");
            EXPECT_EQ(r.failure, (uint32_t)INSTALL_FAIL_UNPACK_FILE);
        }
    }
    EXPECT_FALSE(pathExists(outside.path + "/x.txt"));
    EXPECT_FALSE(pathExists(outside.path + "/direct.txt"));
    // The dosbox.conf check does not write through a link either.
    ASSERT_EQ(symlink((outside.path + "/conf").c_str(), at("dosbox.conf").c_str()), 0);
    unpackDosboxConf(games().c_str());
    EXPECT_FALSE(pathExists(outside.path + "/conf"));
}

TEST_F(Unpack, SeveralWorkersAtOnce) {
    source();
    const std::string sz = tool(dir, {"/usr/bin/7zz", "a", "-bd", dir.file("w.7z"), "SETUP.EXE", "data"},
                                dir.file("w.7z"));
    const std::string zip = tool(dir, {"/usr/bin/zip", "-q", "-r", dir.file("w.zip"), "SETUP.EXE", "data"},
                                 dir.file("w.zip"));
    std::vector<TempDir> folders(6);
    std::vector<Job*> jobs;
    std::vector<pthread_t> threads;
    for (int i = 0; i < 6; i++) {
        jobs.push_back(new Job(folders[i].path, i % 2 ? "w.7z" : "w.zip", i % 2 ? sz : zip, i % 2 == 1 || i % 4 == 0));
        threads.push_back(jobs.back()->start());
    }
    for (int i = 0; i < 6; i++) {
        Result r = jobs[i]->finish(threads[i]);
        EXPECT_TRUE(r.ok) << i << ": " << r.detail;
        EXPECT_EQ(readFile(folders[i].path + "/games/7/SETUP.EXE"), "MZ setup") << i;
        delete jobs[i];
    }
}

}  // namespace
