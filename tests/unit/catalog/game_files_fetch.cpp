// Applying file-array replies to a record, the version list, the default
// version and the archive lookup, without the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"
#include "base/json.h"
#include "test_util.h"

namespace {

// Runs its SetUp before the first test, so both origins are in the environment by the time a reply
// is applied. The last argument of setenv, 1, overwrites values inherited from the shell, which
// keeps the results the same on each machine.
struct Origins : ::testing::Environment {
    void SetUp() override {
        setenv("RUVVA_FILES_ORIGIN", "https://files.test.example", 1);
        setenv("RUVVA_MIRROR_ORIGIN", "https://mirror.test.example", 1);
    }
};
// Registered while static objects are initialised, before the tests run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may free it. The pointer is kept
// only to give the call a place at namespace scope.
[[maybe_unused]] const auto* const kOrigins = ::testing::AddGlobalTestEnvironment(new Origins);

// Puts the comma before each item but the first, so an empty list gives an empty string and
// "files":[] stays valid JSON.
std::string join(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); i++) s += (i ? "," : "") + items[i];
    return s;
}

// An install archive of a version. Extra members (",key":value...) go
// first, so that they win over the defaults that follow.
std::string archive(const std::string& version, int order = 0, const std::string& extra = "",
                    const std::string& readyOn = "[\"linux-wayland\",\"linux-x11\"]") {
    // The leading comma of extra moves to its end: ,"label":"Levy" becomes "label":"Levy", in
    // front of the defaults. A key given there then occurs twice in the object, and the tests
    // count on the reader taking the first. Any extra passed in must start with a comma, since its
    // first character is dropped.
    std::string first = extra.empty() ? "" : extra.substr(1) + ",";
    return "{" + first + "\"type\":\"file\",\"role\":\"archive\",\"name\":\"peli-" + version + "-" + std::to_string(order) +
           ".zip\",\"version\":\"" + version + "\",\"order\":" + std::to_string(order) +
           ",\"url\":\"https://files.test.example/VNT/9/peli-" + version + ".zip\",\"status\":\"ready\",\"ready_on\":" +
           readyOn + "}";
}

// A game entry has no url, status or ready_on. It never lists a version by itself, but a version
// needs one beside its archive.
std::string game(const std::string& version, int order = 0, const std::string& name = "PELI.EXE") {
    return "{\"type\":\"file\",\"role\":\"game\",\"name\":\"" + name + "\",\"version\":\"" + version +
           "\",\"order\":" + std::to_string(order) + "}";
}

// Here extra goes between two members of "data", so it needs its leading comma and is used
// unchanged.
std::string reply(const std::vector<std::string>& files, int changed = 10, const std::string& extra = "") {
    return "{\"data\":{\"changed\":" + std::to_string(changed) + ",\"platforms_files\":1" + extra + ",\"files\":[" +
           join(files) + "]}}";
}

// A record with its own log capture.
struct Record {
    GameFiles files = {};
    std::string log;
    // The same 9 appears in the log lines the tests look for, as in "files: game 9:".
    Record() { files.gameId = 9; }
    ~Record() { filesFree(&files); }
    // The destructor frees what files points to, so a copy would free the same memory a second
    // time.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // Appends to log instead of replacing it, so messages of several replies pile up. A test that
    // wants those of one reply clears log first.
    bool apply(const std::string& text) {
        StderrCapture capture;
        bool ok = filesApplyReply(&files, text.data(), text.size());
        log += capture.take();
        return ok;
    }
    std::vector<std::string> versions() const {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < files.versionCount; i++) v.push_back(files.versions[i]);
        return v;
    }
};

TEST(FilesApply, ReadsTheArrayWithOrWithoutData) {
    Record r;
    ASSERT_TRUE(r.apply(reply({game("1.0"), archive("1.0")}, 1234)));
    EXPECT_EQ(r.files.state, FILES_STATE_LOADED);
    EXPECT_EQ(r.files.entryCount, 2u);
    EXPECT_EQ(r.files.changed, 1234);
    EXPECT_EQ(r.files.platformsFiles, 1u);
    EXPECT_EQ(r.files.loads, 1u);
    EXPECT_EQ(r.versions(), std::vector<std::string>{"1.0"});

    // A top-level array wins; without "data" the stamp and the flag are 0.
    ASSERT_TRUE(r.apply("{\"files\":[" + game("2.0") + "]}"));
    EXPECT_EQ(r.files.entryCount, 1u);
    EXPECT_STREQ(r.files.entries[0].version, "2.0");
    EXPECT_EQ(r.files.changed, 0);
    EXPECT_EQ(r.files.platformsFiles, 0u);
    EXPECT_EQ(r.files.loads, 2u);
    // The only entry is a game without an archive, so it is stored but its version is not listed.
    EXPECT_EQ(r.files.versionCount, 0u);
    EXPECT_STREQ(r.files.description, "");

    // "platforms_files" counts only as the number 1.
    ASSERT_TRUE(r.apply("{\"data\":{\"platforms_files\":true,\"files\":[]}}"));
    EXPECT_EQ(r.files.platformsFiles, 0u);
    // An empty array is a valid reply that empties the record, while a missing one is refused.
    EXPECT_EQ(r.files.entryCount, 0u);
}

TEST(FilesApply, RefusedRepliesLeaveTheRecordAsItWas) {
    Record r;
    ASSERT_TRUE(r.apply(reply({game("1.0"), archive("1.0")}, 55, ",\"description\":\"Vanha\"")));
    // Comparing the pointer as well as the contents shows that a refused reply neither rebuilds
    // nor moves the old array.
    const FileEntry* before = r.files.entries;
    // Covers empty, malformed and cut-off text, valid JSON with the wrong top level, objects
    // without "files", and "files" that is an object, a string or a number.
    const std::vector<std::string> refused = {
        "",
        "not json",
        "{\"data\":{\"files\":[",
        "[]",
        "{}",
        "{\"files\":{}}",
        "{\"data\":[],\"files\":\"x\"}",
        "{\"data\":{\"files\":7}}",
        "\x89PNG\r\n\x1a\n",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        // Without this the message of an earlier refused reply would satisfy the search below.
        r.log.clear();
        EXPECT_FALSE(r.apply(text));
        EXPECT_NE(r.log.find("files: game 9: the reply holds no file array"), std::string::npos) << r.log;
        EXPECT_EQ(r.files.entries, before);
        EXPECT_EQ(r.files.entryCount, 2u);
        EXPECT_EQ(r.files.changed, 55);
        EXPECT_EQ(r.files.loads, 1u);
        EXPECT_STREQ(r.files.description, "Vanha");
        EXPECT_EQ(r.versions(), std::vector<std::string>{"1.0"});
    }
}

TEST(FilesApply, DescriptionAndScreenshots) {
    Record r;
    std::string long1024(1024, 'k');
    // The prefix is 22 characters, so 22 + 1001 gives 1023, the longest address that this test
    // expects to be kept. The string of 1024 is passed over.
    std::string max1023 = "https://kuvat.example/" + std::string(1023 - 22, 'm');
    std::string extra = ",\"description\":\"<p>Hyvä <b>peli</b></p>\\r\\n\\n\\n\\nToinen rivi  \\n\","
                        "\"screenshots\":[\"\",\"" + long1024 + "\",5,\"https://kuvat.example/1.png\",null,\"" +
                        max1023 + "\",\"https://kuvat.example/3.png\",\"https://kuvat.example/4.png\","
                        "\"https://kuvat.example/5.png\"]";
    ASSERT_TRUE(r.apply(reply({game("1.0")}, 1, extra)));
    // The tags are gone, the run of line breaks has shrunk to one blank line, and the spaces and
    // newline at the end are trimmed.
    EXPECT_STREQ(r.files.description, "Hyvä peli\n\nToinen rivi");
    // The empty string, the overlong one, the number and the null are skipped without using up a
    // slot. Five usable addresses remain and the list stops at four, so 5.png is left out.
    ASSERT_EQ(r.files.screenshotCount, 4u);
    EXPECT_STREQ(r.files.screenshots[0], "https://kuvat.example/1.png");
    EXPECT_EQ(std::string(r.files.screenshots[1]), max1023);
    EXPECT_STREQ(r.files.screenshots[2], "https://kuvat.example/3.png");
    EXPECT_STREQ(r.files.screenshots[3], "https://kuvat.example/4.png");

    // The next reply replaces them, also with none.
    ASSERT_TRUE(r.apply(reply({game("1.0")}, 2)));
    EXPECT_EQ(r.files.screenshotCount, 0u);
    EXPECT_STREQ(r.files.description, "");
}

// Fails the Nth allocation of the file-array builder.
int g_failAt = 0;
int g_allocs = 0;
// Counts from 1 and returns true, meaning fail, for one call only; later allocations succeed
// again. With g_failAt at 0 it never fails, because the count is raised before the comparison.
bool failNth() { return ++g_allocs == g_failAt; }

TEST(FilesApply, AllocationFailuresKeepTheOldArray) {
    const std::string good = reply({game("1.0"), archive("1.0", 1, ",\"label\":\"Levy\"")}, 1);
    const std::string next = reply({game("2.0"), archive("2.0", 3, ",\"note\":\"uusi\""), game("3.0", 0, "B.EXE"),
                                    archive("3.0", 2)}, 2, ",\"description\":\"Kuvaus\"");
    bool sawSuccess = false;
    // Each pass fails one allocation further on: n = 1 hits the first, n = 2 the second. Once n is
    // past the last allocation the reply goes through and the loop ends. The limit of 60 keeps it
    // finite, and the check after the loop fails if success never came.
    for (int n = 1; n <= 60 && !sawSuccess; n++) {
        SCOPED_TRACE(n);
        Record r;
        ASSERT_TRUE(r.apply(good));
        g_failAt = n;
        g_allocs = 0;
        // Set only after the first reply has loaded, and removed before anything is checked, so
        // that just the second reply meets the failure.
        filesSetAllocHook(failNth);
        bool ok = r.apply(next);
        filesSetAllocHook(nullptr);
        if (ok) {
            sawSuccess = true;
            // Archive orders 2 and 3 put 3.0 ahead of 2.0, although 2.0 comes first in the array.
            EXPECT_EQ(r.versions(), (std::vector<std::string>{"3.0", "2.0"}));
            continue;
        }
        EXPECT_EQ(r.files.loads, 1u);
        EXPECT_EQ(r.files.changed, 1);
        ASSERT_EQ(r.files.entryCount, 2u);
        // Reads a string of the old array, so the text behind the entries must have survived too,
        // not just their count.
        EXPECT_STREQ(r.files.entries[1].label, "Levy");
        EXPECT_EQ(r.versions(), std::vector<std::string>{"1.0"});
    }
    EXPECT_TRUE(sawSuccess);

    // The parse itself running out of memory is a refused reply too.
    Record r;
    ASSERT_TRUE(r.apply(good));
    // This hook fails every allocation of the parser, so the reply is refused before an array can
    // be built.
    jsonSetAllocHook([] { return true; });
    EXPECT_FALSE(r.apply(next));
    jsonSetAllocHook(nullptr);
    EXPECT_EQ(r.files.loads, 1u);
    EXPECT_EQ(r.files.entryCount, 2u);
}

TEST(FilesVersions, OrderedByTheFirstArchiveOfEachVersion) {
    Record r;
    ASSERT_TRUE(r.apply(reply({archive("a", 5), archive("b", 1), archive("c", 5), game("a", 0, "A.EXE"),
                               game("b", 0, "B.EXE"), game("c", 0, "C.EXE")})));
    // b has order 1 and leads. a and c share order 5 and keep their places from the array.
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"b", "a", "c"}));

    // A second archive of a version does not list it twice, and the sort
    // key is the version's first archive even when a later one sorts lower.
    ASSERT_TRUE(r.apply(reply({archive("x", 4), archive("y", 3), archive("x", 1), game("x", 0, "X.EXE"),
                               game("y", 0, "Y.EXE")})));
    // x counts with its first archive, order 4, and so follows y with 3. Its later archive of
    // order 1 would have put it in front.
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"y", "x"}));
}

TEST(FilesVersions, OnlyVersionsThatCanBeInstalledHere) {
    struct Case {
        const char* what;
        std::string archiveEntry;
        bool listed;
    };
    // Each row is applied together with one game entry for 1.0, so the archive alone decides
    // whether the version is listed. One Linux name in ready_on is enough.
    const std::vector<Case> cases = {
        {"ready on Linux", archive("1.0"), true},
        {"ready on X11 only", archive("1.0", 0, "", "[\"linux-x11\"]"), true},
        {"ready on Windows only", archive("1.0", 0, "", "[\"windows\"]"), false},
        {"no ready_on", archive("1.0", 0, "", "[]"), false},
        {"blocked", archive("1.0", 0, ",\"status\":\"blocked\",\"reason\":\"rikki\""), false},
        {"no status", archive("1.0", 0, ",\"status\":\"draft\""), false},
        {"requires another version", archive("1.0", 0, ",\"requires_version\":\"0.9\""), false},
        {"a folder", "{\"type\":\"folder\",\"role\":\"archive\",\"name\":\"d\",\"version\":\"1.0\","
                     "\"url\":\"https://files.test.example/VNT/9/d\",\"status\":\"ready\",\"ready_on\":[\"linux-x11\"]}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        ASSERT_TRUE(r.apply(reply({game("1.0"), c.archiveEntry})));
        EXPECT_EQ(r.files.versionCount, c.listed ? 1u : 0u);
        // The lookup has to agree with the list: a version that is not listed is not found, even
        // though its archive is in the array.
        EXPECT_EQ(filesVersionFind(&r.files, "1.0") != nullptr, c.listed);
    }
}

TEST(FilesVersions, AVersionNeedsExactlyOneGameEntry) {
    Record r;
    // 1.0 has two game entries, 2.0 none and 3.0 one. All three archives are ready, so only the
    // number of game entries tells them apart.
    ASSERT_TRUE(r.apply(reply({archive("1.0"), game("1.0", 0, "A.EXE"), game("1.0", 1, "B.EXE"), archive("2.0"),
                               archive("3.0"), game("3.0")})));
    EXPECT_EQ(r.versions(), std::vector<std::string>{"3.0"});
    EXPECT_NE(r.log.find("files: game 9: version 1.0 has 2 game entries and is not listed"), std::string::npos);
    EXPECT_NE(r.log.find("files: game 9: version 2.0 has 0 game entries and is not listed"), std::string::npos);
    EXPECT_EQ(filesVersionFind(&r.files, "1.0"), nullptr);
    EXPECT_EQ(filesVersionFind(&r.files, "2.0"), nullptr);
    ASSERT_NE(filesVersionFind(&r.files, "3.0"), nullptr);
    // Versions compare as bytes.
    EXPECT_EQ(filesVersionFind(&r.files, "3.0 "), nullptr);
}

TEST(FilesVersions, AtMost32) {
    std::vector<std::string> entries;
    for (int i = 0; i < 40; i++) {
        std::string v = "v" + std::to_string(i);
        // Orders fall from 100 for v0 to 61 for v39, the reverse of the array order. This shows
        // whether the cut to 32 comes before or after the sort.
        entries.push_back(archive(v, 100 - i));
        entries.push_back(game(v));
    }
    Record r;
    ASSERT_TRUE(r.apply(reply(entries)));
    ASSERT_EQ(r.files.versionCount, (uint32_t)FILES_MAX_VERSIONS);
    // The first 32 in the array, sorted by their orders (falling with i).
    EXPECT_STREQ(r.files.versions[0], "v31");
    EXPECT_STREQ(r.files.versions[31], "v0");
}

TEST(FilesVersions, DefaultVersion) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        const char* expected;
    };
    // A mark counts when its version is listed, even if the marked archive itself is blocked, and
    // it may be true or 1. In the row with nothing listed, c and d tie at order 1 and c comes
    // first; the archive e has order 0 but is not a game entry, so it is not considered.
    const std::vector<Case> cases = {
        {"the marked archive of a listed version",
         {archive("1.0", 1), archive("2.0", 2, ",\"default\":true"), game("1.0"), game("2.0", 0, "B.EXE")}, "2.0"},
        {"no mark: the first listed version",
         {archive("2.0", 2), archive("1.0", 1), game("1.0"), game("2.0", 0, "B.EXE")}, "1.0"},
        {"the mark on a version that is not listed",
         {archive("1.0", 1), archive("2.0", 2, ",\"default\":true", "[\"windows\"]"), game("1.0"),
          game("2.0", 0, "B.EXE")},
         "1.0"},
        {"the mark on a blocked archive of a listed version",
         {archive("1.0", 1), game("1.0"), archive("2.0", 2), game("2.0", 0, "B.EXE"),
          "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"old.zip\",\"version\":\"2.0\","
          "\"url\":\"https://files.test.example/VNT/9/old.zip\",\"status\":\"blocked\",\"reason\":\"x\",\"default\":1}"},
         "2.0"},
        {"nothing listed: the lowest-ordered game entry, the first of equals",
         {game("b", 3, "B.EXE"), game("c", 1, "C.EXE"), game("d", 1, "D.EXE"), archive("e", 0, "", "[]")}, "c"},
        {"nothing at all", {"{\"type\":\"file\",\"role\":\"manual\",\"name\":\"OHJE.TXT\",\"version\":\"1\"}"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        ASSERT_TRUE(r.apply(reply(c.entries)));
        EXPECT_STREQ(filesDefaultVersion(&r.files), c.expected);
    }
    // A zeroed record that never had a reply must work as well: the default is an empty string,
    // not null, and the lookup finds nothing.
    GameFiles empty = {};
    EXPECT_STREQ(filesDefaultVersion(&empty), "");
    EXPECT_EQ(filesVersionFind(&empty, ""), nullptr);
}

TEST(FilesVersions, FindGivesTheFirstArchiveOfAListedVersion) {
    Record r;
    ASSERT_TRUE(r.apply(reply({archive("1.0", 0, "", "[\"windows\"]"), archive("2.0", 5), archive("1.0", 1),
                               game("1.0"), game("2.0", 0, "B.EXE")})));
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"1.0", "2.0"}));
    // Listed through its second archive, found as its first one.
    const FileEntry* one = filesVersionFind(&r.files, "1.0");
    ASSERT_NE(one, nullptr);
    // The entry returned is the one ready only on Windows, so a caller can't assume that the
    // archive it gets is itself ready here.
    EXPECT_EQ(one, &r.files.entries[0]);
    const FileEntry* any = filesVersionFind(&r.files, "");
    EXPECT_EQ(any, &r.files.entries[0]);
    // Null and the empty string both mean that no version was asked for, and give the archive of
    // 1.0, which heads the list.
    EXPECT_EQ(filesVersionFind(&r.files, nullptr), any);
    const FileEntry* two = filesVersionFind(&r.files, "2.0");
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two->version, "2.0");
    EXPECT_EQ(filesVersionFind(&r.files, "9.9"), nullptr);
}

TEST(FilesFree, EmptiesTheRecordAndKeepsItsFolder) {
    Record r;
    snprintf(r.files.cacheDir, sizeof r.files.cacheDir, "/tmp/kansio");
    ASSERT_TRUE(r.apply(reply({archive("1.0"), game("1.0")}, 7, ",\"screenshots\":[\"https://k.example/1.png\"]")));
    filesFree(&r.files);
    EXPECT_EQ(r.files.entries, nullptr);
    EXPECT_EQ(r.files.arena, nullptr);
    EXPECT_EQ(r.files.entryCount, 0u);
    EXPECT_EQ(r.files.versionCount, 0u);
    EXPECT_EQ(r.files.screenshotCount, 0u);
    EXPECT_EQ(r.files.changed, 0);
    // The id is cleared with the rest, so it has to be set again before the record is used for
    // another game. The folder and the load count below are what stays.
    EXPECT_EQ(r.files.gameId, 0);
    EXPECT_EQ(r.files.state, FILES_STATE_NONE);
    EXPECT_STREQ(r.files.description, "");
    EXPECT_STREQ(r.files.cacheDir, "/tmp/kansio");
    EXPECT_EQ(r.files.loads, 1u);
    // The destructor of Record frees once more after this, so every test that calls filesFree
    // itself depends on repeated calls.
    filesFree(&r.files);  // twice is harmless
    EXPECT_STREQ(filesDefaultVersion(&r.files), "");
}

TEST(FilesCache, PathsAndWrites) {
    char path[FILES_CACHE_PATH_MAX];
    EXPECT_TRUE(filesCachePath("/var/cache/x", 42, path, sizeof path));
    EXPECT_STREQ(path, "/var/cache/x/files/42.json");
    EXPECT_FALSE(filesCachePath("", 42, path, sizeof path));
    // path still held the result of the call before, so a failure must clear the buffer and not
    // leave an old path in it.
    EXPECT_STREQ(path, "");
    // The whole path needs 26 characters and the terminator. A buffer of 12 makes the call fail
    // instead of giving a shortened path.
    EXPECT_FALSE(filesCachePath("/var/cache/x", 42, path, 12));

    TempDir dir;
    std::string cache = dir.file("cache/ruvva");
    // 12 is the length of the text without its terminator, and the file must hold exactly those
    // bytes.
    ASSERT_TRUE(filesCacheWrite(cache.c_str(), 5, "{\"files\":[]}", 12));
    EXPECT_EQ(readFile(cache + "/files/5.json"), "{\"files\":[]}");
    // Only the owner may enter or list the folder.
    EXPECT_EQ(fileMode(cache + "/files"), 0700);
    // No temporary file may be left beside the finished one after a successful write.
    EXPECT_FALSE(pathExists(cache + "/files/5.json.tmp"));
    filesCacheRemove(cache.c_str(), 5);
    EXPECT_FALSE(pathExists(cache + "/files/5.json"));
    // The file is already gone; removing it again must simply do nothing.
    filesCacheRemove(cache.c_str(), 5);
    // An empty cache folder means there is nowhere to write, and the call reports failure.
    EXPECT_FALSE(filesCacheWrite("", 5, "x", 1));
}

}  // namespace
