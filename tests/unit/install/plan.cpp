// Install planning without a network: folder listings as common web servers
// write them, the pick of the newest archive, size texts, the mirror twin of
// an address and the plan's choice of source from a file array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "install/install.h"
#include "install/plan.h"
#include "prefs/prefs.h"
#include "test_util.h"

namespace {

// Fixes the two origins and the mirror preference for each test. The preferences are global, so
// they are copied when the fixture is built, before SetUp changes them, and put back in TearDown.
// One origin ends in a slash and the other does not; the addresses expected below have no doubled
// slash either way.
class Plan : public ::testing::Test {
protected:
    EnvGuard env;
    PrefValues saved = g_prefs;
    void SetUp() override {
        env.set("RUVVA_FILES_ORIGIN", "https://files.test.example");
        env.set("RUVVA_MIRROR_ORIGIN", "https://mirror.test.example/");
        g_prefs.preferMirror = 0;
    }
    void TearDown() override { g_prefs = saved; }
};

// A listing row, used as the expected result of parsing and as input for the pick. The pick test
// copies just the name and date.
struct Row {
    const char* name;
    uint64_t date;
    uint64_t size;
};

// The first links must give no row: a sort query, the parent, an absolute path, a subfolder,
// another host, names with "..", plain or percent-encoded, a raw space and an empty name. The
// accepted names lose a leading "./" but keep their percent codes. A missing date or size becomes
// 0 and does not drop the row.
TEST_F(Plan, ListingRowsAndWhatIsNotARow) {
    const char* html =
        "<a href=\"?C=N;O=D\">Name</a> <a href=\"../\">Parent</a>\n"
        "<a href=\"/icons/x.gif\">i</a> <a href=\"sub/\">sub/</a>\n"
        "<a href=\"http://elsewhere/x.zip\">x</a> <a href=\"a..b.zip\">x</a>\n"
        "<a href=\"%2e%2e%2fup.zip\">x</a> <a href=\"a b.zip\">x</a> <a href=\"\">x</a>\n"
        "<a href=\"./peli%20yksi.zip\">peli yksi.zip</a>   12-Mar-2004 10:15  1.5M\n"
        "<a href=\"PELI2.ZIP\">PELI2.ZIP</a> 01-jan-1999 00:00 <td data-order=\"1500000\">1.4M</td>\n"
        "<a href=\"iso.rar\">iso.rar</a> <time datetime=\"2001-02-03T04:05\">x</time>\n"
        "<a href=\"nodate.exe\">nodate.exe</a> yesterday\n"
        "<a href=\"unterminated.zip\">no close tag";
    FolderListingEntry rows[INSTALL_LISTING_ROWS];
    int n = installFolderListingParse(html, rows, INSTALL_LISTING_ROWS);
    // Dates are sort keys in minutes, with 32 days to a month (46080) and 13 months to a year
    // (599040), so later dates give larger keys without calendar arithmetic. The ISO row builds
    // the same scale from hours: 9984 * 60 is 599040. For sizes, 1.5M is 1.5 * 1048576 = 1572864,
    // while the data-order value 1500000 wins over the rounded "1.4M" shown.
    const Row want[] = {
        {"peli%20yksi.zip", 12ull * 1440 + 3 * 46080 + 10 * 60 + 15 + 2004ull * 599040, 1572864},
        {"PELI2.ZIP", 1ull * 1440 + 1 * 46080 + 1999ull * 599040, 1500000},
        {"iso.rar", ((2001ull * 9984 + 2 * 768 + 3 * 24 + 4) * 60) + 5, 0},
        {"nodate.exe", 0, 0},
        {"unterminated.zip", 0, 0},
    };
    // Stops the test on a wrong count, so the loop below cannot run past the expected rows.
    ASSERT_EQ(n, (int)(sizeof want / sizeof want[0]));
    for (int i = 0; i < n; i++) {
        EXPECT_STREQ(rows[i].name, want[i].name) << i;
        EXPECT_EQ(rows[i].date, want[i].date) << want[i].name;
        EXPECT_EQ(rows[i].size, want[i].size) << want[i].name;
    }
}

// The 200-character name takes no row, so f0.zip is still first. Of the 70 links that follow,
// those beyond the array's capacity are dropped and the call returns the capacity.
TEST_F(Plan, ListingStopsAtItsCapacityAndSkipsLongNames) {
    std::string html = "<a href=\"" + std::string(200, 'n') + "\">long</a>";
    for (int i = 0; i < 70; i++) html += "<a href=\"f" + std::to_string(i) + ".zip\">f</a>\n";
    FolderListingEntry rows[INSTALL_LISTING_ROWS];
    EXPECT_EQ(installFolderListingParse(html.c_str(), rows, INSTALL_LISTING_ROWS), INSTALL_LISTING_ROWS);
    EXPECT_STREQ(rows[0].name, "f0.zip");
    EXPECT_STREQ(rows[63].name, "f63.zip");
    EXPECT_EQ(installFolderListingParse("", rows, INSTALL_LISTING_ROWS), 0);
}

// K, M and G are powers of 1024 and must follow the number directly: "12 M" is 12 bytes. Fractions
// work without a leading digit, so .5K is 512, and the result is cut to whole bytes, so 0.0001 is
// 0. Negative or unreadable text gives 0.
TEST_F(Plan, SizeTexts) {
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"  1.5M", 1572864}, {"\t2K", 2048}, {"3G", 3221225472ull}, {"12", 12},   {"12 M", 12},
        {".5K", 512},        {"0", 0},       {"-4K", 0},            {"abc", 0},   {"", 0},
        {"0.0001", 0},       {"7x", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(installSizeParse(c.text), c.bytes) << "'" << c.text << "'";
}

// The kind of archive counts before the date: a zip dated 1 beats a rar dated 9, and a rar dated 1
// beats an exe dated 9. Between two zips the later date wins, and equal dates keep the earlier
// row. With nothing usable, the code tells a folder without archives from one whose archives have
// an unsupported format.
TEST_F(Plan, PickTheNewestUsableArchive) {
    const struct {
        std::vector<Row> rows;
        const char* picked;  // null: none
        uint32_t code;
    } cases[] = {
        {{}, nullptr, INSTALL_FAIL_FOLDER_EMPTY},
        {{{"readme.txt", 5, 0}}, nullptr, INSTALL_FAIL_FOLDER_EMPTY},
        {{{"game.lzh", 5, 0}}, nullptr, INSTALL_FAIL_FOLDER_FORMAT},
        {{{"game.7z", 5, 0}, {"a.txt", 9, 0}}, nullptr, INSTALL_FAIL_FOLDER_FORMAT},
        {{{"old.zip", 1999, 0}, {"new.zip", 2001, 0}}, "new.zip", 0},
        {{{"game.rar", 1, 0}, {"setup.exe", 9, 0}}, "game.rar", 0},
        {{{"setup.exe", 9, 0}, {"game.arj", 9, 0}}, "setup.exe", 0},
        {{{"first.zip", 3, 0}, {"second.zip", 3, 0}}, "first.zip", 0},
        {{{"game.rar", 9, 0}, {"GAME.ZIP", 1, 0}}, "GAME.ZIP", 0},
    };
    for (const auto& c : cases) {
        FolderListingEntry rows[8] = {};
        for (size_t i = 0; i < c.rows.size(); i++) {
            snprintf(rows[i].name, sizeof rows[i].name, "%s", c.rows[i].name);
            rows[i].date = c.rows[i].date;
        }
        // Starts at a value that none of the rows expects, so a failed pick passes only if the
        // call stored its code.
        uint32_t code = 99;
        const char* name = installFolderPick(rows, (int)c.rows.size(), &code);
        if (c.picked) {
            ASSERT_NE(name, nullptr) << c.picked;
            EXPECT_STREQ(name, c.picked);
        } else {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(code, c.code);
        }
    }
}

// The mirror path lacks the /VNT part, and a missing final slash is added. Preferring the mirror
// swaps the two addresses. An address on another host has no twin: it stays the folder and the
// mirror is empty, whatever the preference.
TEST_F(Plan, MirrorTwinOfAnAddress) {
    char folder[INSTALL_FOLDER_URL_SIZE], mirror[INSTALL_FOLDER_URL_SIZE];
    installMirrorUrl("https://files.test.example/VNT/DOS/peli", folder, mirror);
    EXPECT_STREQ(folder, "https://files.test.example/VNT/DOS/peli/");
    EXPECT_STREQ(mirror, "https://mirror.test.example/DOS/peli/");
    installMirrorUrl("https://elsewhere.example/VNT/DOS/peli/", folder, mirror);
    EXPECT_STREQ(folder, "https://elsewhere.example/VNT/DOS/peli/");
    EXPECT_STREQ(mirror, "");
    g_prefs.preferMirror = 1;
    installMirrorUrl("https://files.test.example/VNT/DOS/peli/", folder, mirror);
    EXPECT_STREQ(folder, "https://mirror.test.example/DOS/peli/");
    EXPECT_STREQ(mirror, "https://files.test.example/VNT/DOS/peli/");
    installMirrorUrl("https://elsewhere.example/x/", folder, mirror);
    EXPECT_STREQ(folder, "https://elsewhere.example/x/");
    EXPECT_STREQ(mirror, "");
}

// A percent sign without two hex digits after it is copied as it stands, both in the middle
// ("%.z") and at the end ("%4"). With room for 4 bytes, three characters and the final NUL fit.
TEST_F(Plan, NameDecoding) {
    char out[INSTALL_NAME_SIZE];
    installNameDecode("peli%20yksi%2Bkaksi.zip", out, sizeof out);
    EXPECT_STREQ(out, "peli yksi+kaksi.zip");
    installNameDecode("100%.zip%4", out, sizeof out);
    EXPECT_STREQ(out, "100%.zip%4");
    installNameDecode("abcdef", out, 4);
    EXPECT_STREQ(out, "abc");
}

// Builds one archive entry as JSON, with the version in its name and address. The extra text is
// pasted in before the closing brace, so it must be empty or start with a comma.
std::string archive(const std::string& version, const std::string& extra) {
    return "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"peli-" + version + ".zip\",\"version\":\"" + version +
           "\",\"url\":\"https://files.test.example/VNT/DOS/peli/peli-" + version +
           ".zip\",\"ready_on\":[\"linux-x11\"]" + extra + "}";
}

// The game program's entry. Its version ties it to the archive of the same version; an archive
// without one fails the plan with INSTALL_FAIL_NO_GAME.
std::string gameEntry(const std::string& version) {
    return "{\"type\":\"file\",\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"" + version + "\"}";
}

const std::string kSha = std::string(64, 'c');

// Owns one zeroed job, so fields a test leaves alone are 0 or empty text. The file array is part
// of the job, so its contents are freed before the job itself.
struct PlanJob {
    InstallJob* job = (InstallJob*)calloc(1, sizeof(InstallJob));
    ~PlanJob() {
        filesFree(&job->files);
        free(job);
    }
    // A job of game 7 whose file array holds the given entries.
    void load(const std::string& files, int32_t arrayGame = 7) {
        job->gameId = 7;
        snprintf(job->title, sizeof job->title, "Peli");
        // Set apart from the job's own game so that a test can load an array belonging to another
        // game.
        job->files.gameId = arrayGame;
        std::string text = "{\"data\":{\"files\":[" + files + "]}}";
        ASSERT_TRUE(filesApplyReply(&job->files, text.data(), text.size()));
        ASSERT_EQ(job->files.state, (uint32_t)FILES_STATE_LOADED);
    }
};

// An empty wish, "default" and the unknown version 9.9 all lead to 2.0, the entry marked default;
// 1.0 is found by its exact version.
TEST_F(Plan, SourceFromTheFileArray) {
    const std::string ready = ",\"status\":\"ready\",\"sha256\":\"" + kSha + "\",\"size\":1234";
    const std::string two = archive("1.0", ready) + "," + gameEntry("1.0") + "," +
                            archive("2.0", ready + ",\"default\":true") + "," + gameEntry("2.0");
    const struct {
        const char* wanted;
        const char* version;
    } versions[] = {{"", "2.0"}, {"default", "2.0"}, {"1.0", "1.0"}, {"9.9", "2.0"}};
    for (const auto& v : versions) {
        // A fresh job for each wish, because planning writes its result into the job.
        PlanJob p;
        p.load(two);
        snprintf(p.job->versionWanted, sizeof p.job->versionWanted, "%s", v.wanted);
        installPlan(p.job, nullptr);
        EXPECT_EQ(p.job->state, (uint32_t)INSTALL_QUEUED) << v.wanted;
        EXPECT_STREQ(p.job->version, v.version) << v.wanted;
        EXPECT_EQ(std::string(p.job->fileUrl),
                  std::string("https://files.test.example/VNT/DOS/peli/peli-") + v.version + ".zip");
        EXPECT_EQ(std::string(p.job->mirrorFileUrl),
                  std::string("https://mirror.test.example/DOS/peli/peli-") + v.version + ".zip");
        EXPECT_STREQ(p.job->sha256, kSha.c_str());
        EXPECT_EQ(p.job->bytesTotal, 1234u);
        EXPECT_EQ(p.job->fileKnown, 1u);
        EXPECT_EQ(p.job->checksumRequired, 1u);
    }
    // With the mirror preferred the two addresses trade places.
    g_prefs.preferMirror = 1;
    PlanJob p;
    p.load(two);
    installPlan(p.job, nullptr);
    EXPECT_STREQ(p.job->fileUrl, "https://mirror.test.example/DOS/peli/peli-2.0.zip");
    EXPECT_STREQ(p.job->mirrorFileUrl, "https://files.test.example/VNT/DOS/peli/peli-2.0.zip");
}

// In order: an array of another game, a blocked archive whose reason becomes the failure detail,
// an archive without a game entry, and an archive that requires version 0.9, which the array does
// not hold.
TEST_F(Plan, ArraysThatGiveNoSource) {
    const struct {
        std::string files;
        int32_t arrayGame;
        uint32_t code;
        const char* detail;
    } cases[] = {
        {archive("1.0", ",\"status\":\"ready\"") + "," + gameEntry("1.0"), 8, INSTALL_FAIL_WRONG_LIST,
         "the file list covers game 8, not game 7"},
        {archive("1.0", ",\"status\":\"blocked\",\"reason\":\"Oikeudet puuttuvat\"") + "," + gameEntry("1.0"), 7,
         INSTALL_FAIL_BLOCKED, "Oikeudet puuttuvat"},
        {archive("1.0", ",\"status\":\"ready\""), 7, INSTALL_FAIL_NO_GAME, ""},
        {archive("1.0", ",\"status\":\"ready\",\"requires_version\":\"0.9\"") + "," + gameEntry("1.0"), 7,
         INSTALL_FAIL_NO_SOURCE, ""},
    };
    for (const auto& c : cases) {
        PlanJob p;
        p.load(c.files, c.arrayGame);
        installPlan(p.job, nullptr);
        EXPECT_EQ(p.job->state, (uint32_t)INSTALL_FAILED) << c.detail;
        EXPECT_EQ(p.job->failure, c.code) << c.detail;
        EXPECT_STREQ(p.job->failureDetail, c.detail);
    }
}

TEST_F(Plan, WithoutAnArrayTheFolderOrTheGamePageDecides) {
    DownloadSizeRequest size = {};
    size.gameId = 7;
    size.state = 2;
    size.size = 777;
    snprintf(size.fileName, sizeof size.fileName, "peli yksi.zip");
    // The doubled percent sign is for snprintf; the stored address contains %20.
    snprintf(size.fileUrl, sizeof size.fileUrl, "https://files.test.example/VNT/DOS/peli/peli%%20yksi.zip");
    {
        PlanJob p;
        p.job->gameId = 7;
        p.job->files.state = FILES_STATE_FAILED;
        installPlan(p.job, &size);
        EXPECT_EQ(p.job->state, (uint32_t)INSTALL_QUEUED);
        EXPECT_EQ(p.job->fileKnown, 1u);
        EXPECT_EQ(p.job->checksumRequired, 0u);  // a listing names no digest: installed unchecked
        EXPECT_STREQ(p.job->archiveName, "peli yksi.zip");
        EXPECT_EQ(p.job->bytesTotal, 777u);
        EXPECT_STREQ(p.job->mirrorFileUrl, "https://mirror.test.example/DOS/peli/peli%20yksi.zip");
    }
    {
        PlanJob p;  // nothing known: the folder listing will be read
        p.job->gameId = 7;
        installPlan(p.job, nullptr);
        EXPECT_EQ(p.job->state, (uint32_t)INSTALL_QUEUED);
        EXPECT_EQ(p.job->fileKnown, 0u);
        EXPECT_STREQ(p.job->fileUrl, "");
    }
    {
        PlanJob p;  // a Windows game installs only from a listed archive
        p.job->gameId = 7;
        p.job->platform = CATALOG_PLATFORM_WINDOWS;
        // The same size result was enough to queue the job in the first block; the platform alone
        // makes it fail here.
        installPlan(p.job, &size);
        EXPECT_EQ(p.job->state, (uint32_t)INSTALL_FAILED);
        EXPECT_EQ(p.job->failure, (uint32_t)INSTALL_FAIL_NO_SOURCE);
    }
}

// The limit is the announced size plus one hundredth, rounded up: 101 gives 101 + 2 = 103. An
// unknown size of 0 allows 4 GiB, and the largest size stays as it is instead of wrapping round. A
// stall setting that is unset, not a number, zero, negative or as high as 3601 falls back to 30
// seconds.
TEST_F(Plan, DownloadLimitsFromTheAnnouncedSizeAndTheStallSetting) {
    struct {
        uint64_t size, limit;
    } limits[] = {{0, 4ull << 30}, {1, 2}, {100, 101}, {101, 103}, {700ull << 20, (700ull << 20) + 7340032},
                  {UINT64_MAX, UINT64_MAX}};
    for (const auto& c : limits) EXPECT_EQ(installReplyLimit(c.size), c.limit) << c.size;
    struct {
        const char* text;
        int seconds;
    } stalls[] = {{nullptr, 30}, {"", 30}, {"5", 5}, {"0", 30}, {"-3", 30}, {"soon", 30}, {"3601", 30}};
    for (const auto& c : stalls) {
        env.set(INSTALL_STALL_VARIABLE, c.text);
        EXPECT_EQ(installStallSeconds(), c.seconds) << (c.text ? c.text : "unset");
    }
}

// Code 0 has an empty word but still a general text, and an unknown code gets the word "failed".
// The text for an unpacking failure is returned with its %s unfilled.
TEST_F(Plan, FailureTable) {
    EXPECT_STREQ(installFailureWord(0), "");
    EXPECT_STREQ(installFailureWord(INSTALL_FAIL_FILE_CHANGED), "file-changed");
    EXPECT_STREQ(installFailureWord(99), "failed");
    EXPECT_STREQ(installFailureText(0), "Asennus epäonnistui.");
    EXPECT_STREQ(installFailureText(INSTALL_FAIL_UNPACK_FILE), "Tiedostoa %s ei voitu purkaa.");
    EXPECT_STREQ(installFailureEnglish(INSTALL_FAIL_NO_CHECKSUM), "The website has no check code for this file.");
    InstallJob* job = (InstallJob*)calloc(1, sizeof(InstallJob));
    job->state = INSTALL_DOWNLOADING;
    job->bytesTotal = 200;
    job->bytesReceived = 50;
    char text[64];
    installStatusText(job, text, sizeof text);
    // 50 of 200 bytes is 25 %. A tab separates the state from the progress.
    EXPECT_STREQ(text, "Ladataan\t25 %");
    // Without a total there is no percentage, so the amount received is shown: 1572864 bytes are
    // 1.5 MB.
    job->bytesTotal = 0;
    job->bytesReceived = 3 * 1048576 / 2;
    installStatusText(job, text, sizeof text);
    EXPECT_STREQ(text, "Ladataan\t1.5 MB");
    free(job);
}

}  // namespace
