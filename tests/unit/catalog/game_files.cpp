// File-array building: every role and kind, the name, version and address
// rules, settings dropped for the wrong role, entries left out with their
// warnings, the limits, and allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "catalog/game_files.h"
#include "base/json.h"
#include "test_util.h"

namespace {

// Both origins are written without a trailing slash, because fileUrl and the address cases append
// their own "/VNT/..." or "/...". The two hosts follow different rules: on this one an address
// must lie under /VNT/, while on kMirror a path directly under the host is accepted, as in
// "/123/game.zip". Some cases spell the host out as a literal, so a change here has to be made
// there too.
const char* const kFiles = "https://files.test.example";
const char* const kMirror = "https://mirror.test.example";

// Sets the two origins that the address check reads from the environment. googletest calls SetUp
// once before the first test runs, and the overwrite flag 1 replaces a value inherited from the
// shell, so the outcome does not depend on the machine. A test that changes an origin must put it
// back itself, since nothing here runs again between tests.
struct Origins : ::testing::Environment {
    void SetUp() override {
        setenv("RUVVA_FILES_ORIGIN", kFiles, 1);
        setenv("RUVVA_MIRROR_ORIGIN", kMirror, 1);
    }
};
// Registration happens while statics are initialized, before the tests start. googletest takes
// ownership of the object, so it must not be deleted here. The pointer exists just to give the
// call a place to run, hence maybe_unused.
[[maybe_unused]] const auto* const kOrigins = ::testing::AddGlobalTestEnvironment(new Origins);

// One filesBuild run over a JSON text, with what it logged.
struct Built {
    // Holds the parsed JSON tree, apart from files.arena, which receives the texts of the built
    // entries. Member initializers run before the constructor body, so the arena is ready when
    // jsonParse needs it.
    Arena* doc = arenaCreate(0);
    GameFiles files = {};
    // What filesBuild returned. It is expected to equal files.entries, and it is not freed
    // separately: the destructor frees the array through the record.
    FileEntry* result = nullptr;
    std::string log;

    // Parses the text and builds the entries in one go, so a test can state its input and check
    // the outcome at once. The parse check is an EXPECT because googletest's fatal ASSERT macros
    // return from the function and cannot be used in a constructor. The default game id 7 is the
    // one the expected warnings spell out as "files: game 7:".
    explicit Built(const std::string& json, int gameId = 7) {
        char error[JSON_ERROR_MAX];
        JsonValue* root = jsonParse(doc, json.data(), json.size(), error);
        EXPECT_NE(root, nullptr) << error << " in " << json;
        files.gameId = gameId;
        files.arena = arenaCreate(0);
        // Capturing starts after the parse and ends right after the build, so log holds what
        // filesBuild wrote to stderr and nothing from the setup.
        StderrCapture capture;
        result = filesBuild(&files, root);
        log = capture.take();
    }
    // The entry array is a heap block and goes back through free, while the texts its entries
    // point to belong to files.arena. Pointers returned by find, and the strings behind them, are
    // therefore valid just as long as the Built object lives.
    ~Built() {
        free(files.entries);
        arenaFree(files.arena);
        arenaFree(doc);
    }
    // A copy would share the two arenas and the entry array, and both destructors would then free
    // them.
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;

    // Linear search that returns the first entry with this exact name, or null. The comparison is
    // case-sensitive although the builder treats names differing in case as duplicates, so a test
    // must use the stored spelling. Without a version the first entry of that name wins, whatever
    // its version.
    const FileEntry* find(const char* name, const char* version = nullptr) const {
        for (uint32_t i = 0; i < files.entryCount; i++) {
            const FileEntry& e = files.entries[i];
            if (strcmp(e.name, name) == 0 && (!version || strcmp(e.version, version) == 0)) return &e;
        }
        return nullptr;
    }
    // A substring search, so a test may leave out the "files: game 7: " prefix or check just part
    // of a warning.
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// Joins elements into a JSON array: {"1", "null"} gives "[1,null]" and an empty vector gives "[]".
// The elements go in as they are, so each must already be valid JSON; Limits relies on this to
// pass bare numbers and null.
std::string array(const std::vector<std::string>& elements) {
    std::string s = "[";
    for (size_t i = 0; i < elements.size(); i++) s += (i ? "," : "") + elements[i];
    return s + "]";
}

// A JSON string literal of raw text (quotes, backslashes and control bytes
// escaped).
std::string quoted(const std::string& text) {
    std::string s = "\"";
    // The loop variable must be unsigned. With a signed char, a UTF-8 byte such as 0xC3 would be
    // negative, fall under the c < 0x20 test and be escaped as a control byte instead of being
    // copied through.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            s += escape;
        } else {
            s += (char)c;
        }
    }
    return s + "\"";
}

// Builds one entry of type "file". extra is raw JSON without a leading comma, such as
// "\"size\":12", and is added after the fixed members. It comes before version in the parameter
// list, so a test that sets just the version passes "" for it. Elements of another type, or
// lacking one of the fixed members, are written out by hand in the tests.
std::string element(const std::string& role, const std::string& name, const std::string& extra = "",
                    const std::string& version = "1.0") {
    std::string s = "{\"type\":\"file\",\"role\":" + quoted(role) + ",\"name\":" + quoted(name) +
                    ",\"version\":" + quoted(version);
    if (!extra.empty()) s += "," + extra;
    return s + "}";
}

// An archive entry with an address. Here version comes before the URL, unlike in element. The
// default extra marks it ready; an explicit "" leaves the status out entirely, which
// StatusAndPlatforms uses to get an unlisted source.
std::string source(const std::string& name, const std::string& version, const std::string& url,
                   const std::string& extra = "\"status\":\"ready\"") {
    return element("archive", name, "\"url\":" + quoted(url) + (extra.empty() ? "" : "," + extra), version);
}

std::string fileUrl(const std::string& rest) { return std::string(kFiles) + "/VNT/" + rest; }

// A well-formed hash of 64 lower-case hex digits. BadSettingsAreClearedAndTheEntryKept derives its
// refused forms from the same digits: in upper case, with one digit cut off, and with one added.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One large array that should be accepted whole, so that each role and each field is seen next to
// the others. The single expected warning comes from README.TXT, which is both required and marked
// invisible. Adding an element that logs anything breaks the one-line check on the log.
TEST(FilesBuild, AnArrayWithEveryRoleAndKind) {
    // Raw JSON, not a quoted text: it is spliced in as the value of "runtime". The steps pass the
    // grammar tested in RuntimeStepGrammar; a bad one would drop WIN/GAME.EXE altogether.
    std::string steps = "[\"copy pack/sdl/SDL.dll -> .\",\"syswow64 pack/sdl/SDL.dll\",\"needs win16\"]";
    Built b(array({
        element("game", "GAME/START.EXE",
                "\"order\":2,\"memsize\":16,\"null_page\":true,\"cpu_cycles\":3000,\"cpu_cycles_protected\":\"max\","
                "\"workdir\":\"GAME\",\"mount\":\"CD\",\"arguments\":\"-fast\",\"label\":\"Pelaa\",\"menu\":\"play\","
                "\"platform\":\"dos\",\"size\":1234,\"encoding\":\"cp437\""),
        element("game", "WIN/GAME.EXE",
                "\"platform\":\"windows\",\"runtime\":" + steps +
                    ",\"wine_desktop\":\"800x600\",\"wine_dll\":\"ddraw=n,b;dsound=n\"",
                "2.0"),
        element("installer", "SETUP.EXE",
                "\"phase\":\"first_run\",\"installer\":\"inno\",\"platform\":\"windows\",\"mandatory\":1,"
                "\"menu\":\"gear\""),
        element("configurator", "SETSOUND.EXE", "\"phase\":\"anytime\",\"menu\":\"none\""),
        element("editor", "EDIT.EXE"),
        element("runtime", "CWSDPMI.EXE"),
        element("utility", "TOOLS/UNPACK.EXE"),
        element("manual", "DOCS/MANUAL.TXT", "\"encoding\":\"cp850\",\"language\":\"fi\",\"format\":\"text\""),
        element("guide", "GUIDE.TXT"),
        element("instructions", "INSTR.TXT"),
        element("reference", "REF.TXT"),
        element("readme", "README.TXT", "\"required\":true,\"visible\":false"),
        element("keys", "KEYS.TXT", "\"visible\":false"),
        element("copy_protection", "CODES.TXT"),
        element("hints", "HINTS.TXT"),
        element("save", "SAVES/SLOT1.SAV"),
        element("level", "LEVELS/L1.LEV"),
        element("config", "GAME.CFG"),
        element("music", "MUSIC"),
        element("graphics", "GFX"),
        element("media", "MOVIE.FLI"),
        element("other", "OTHER.DAT"),
        "{\"type\":\"folder\",\"role\":\"save\",\"name\":\"SAVES\",\"version\":\"1.0\",\"size\":0}",
        source("game-1.0.zip", "1.0", fileUrl("123/game-1.0.zip"),
               "\"status\":\"ready\",\"sha256\":\"" + kSha +
                   "\",\"size\":734003200,\"default\":true,\"ready_on\":[\"linux-wayland\",\"linux-x11\",\"mac\"]"),
        source("game-2.0.zip", "2.0", std::string(kMirror) + "/123/game-2.0.zip",
               "\"status\":\"blocked\",\"reason\":\"broken\",\"ready_on\":[\"windows\"]"),
    }));
    ASSERT_EQ(b.result, b.files.entries);
    // 22 file elements, one folder and two archives.
    EXPECT_EQ(b.files.entryCount, 25u);
    // The one remark: a required entry cannot be hidden.
    EXPECT_TRUE(b.logged("files: game 7: README.TXT is required and cannot be hidden; the mark is ignored"));
    // The first newline is also the last character, so the log has exactly one line. On an empty
    // log both sides would be npos and the check would pass, which is why the warning itself is
    // looked for first.
    EXPECT_EQ(b.log.find('\n'), b.log.size() - 1) << b.log;

    const FileEntry* dos = b.find("GAME/START.EXE");
    ASSERT_NE(dos, nullptr);
    EXPECT_EQ(dos->role, (uint32_t)FILE_ROLE_GAME);
    EXPECT_EQ(dos->order, 2);
    EXPECT_EQ(dos->memsize, 16u);
    EXPECT_EQ(dos->nullPage, 1u);
    // The JSON gives 3000 as a number and "max" as a text. Both end up as text, so a reader of the
    // entry has one form to handle.
    EXPECT_STREQ(dos->cpuCycles, "3000");
    EXPECT_STREQ(dos->cpuCyclesProtected, "max");
    EXPECT_STREQ(dos->workdir, "GAME");
    EXPECT_STREQ(dos->mount, "CD");
    EXPECT_STREQ(dos->arguments, "-fast");
    EXPECT_STREQ(dos->label, "Pelaa");
    EXPECT_STREQ(dos->encoding, "cp437");
    EXPECT_EQ(dos->menu, FILES_MENU_PLAY);
    EXPECT_EQ(dos->windows, 0u);
    EXPECT_EQ(dos->size, 1234u);
    EXPECT_EQ(dos->sizeKnown, 1u);
    // The element says nothing about visibility, so 1 is the default.
    EXPECT_EQ(dos->visible, 1u);
    EXPECT_FALSE(filesIsInstallSource(dos));
    // Fields that the element does not carry read as empty strings, not as null, so these
    // comparisons need no null check.
    EXPECT_STREQ(dos->url, "");
    EXPECT_STREQ(dos->runtimeSteps, "");

    const FileEntry* win = b.find("WIN/GAME.EXE");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windows, 1u);
    EXPECT_STREQ(win->version, "2.0");
    // The JSON array is flattened into one text with a newline between steps and none at the end.
    // This is why the step grammar must refuse a step that contains a newline: it would read back
    // as two.
    EXPECT_STREQ(win->runtimeSteps, "copy pack/sdl/SDL.dll -> .\nsyswow64 pack/sdl/SDL.dll\nneeds win16");
    EXPECT_STREQ(win->wineDesktop, "800x600");
    EXPECT_STREQ(win->wineDll, "ddraw=n,b;dsound=n");

    const FileEntry* setup = b.find("SETUP.EXE");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->role, (uint32_t)FILE_ROLE_INSTALLER);
    EXPECT_EQ(setup->firstRun, 1u);
    // Flags may be given as the number 1, as here, or as true, as null_page is on the first entry.
    EXPECT_EQ(setup->mandatory, 1u);
    EXPECT_STREQ(setup->installer, "inno");
    EXPECT_EQ(setup->menu, FILES_MENU_GEAR);
    const FileEntry* configurator = b.find("SETSOUND.EXE");
    EXPECT_EQ(configurator->role, (uint32_t)FILE_ROLE_CONFIGURATOR);
    // "anytime" gives the same 0 as an absent phase. That it is a known value shows in the log,
    // which holds no warning about an unknown phase.
    EXPECT_EQ(configurator->firstRun, 0u);
    EXPECT_EQ(configurator->menu, FILES_MENU_NONE);

    // The mapping from JSON roles to FileRole is many to one. Eight kinds of reading matter, from
    // manual to hints, become FILE_ROLE_DOCUMENT, and config, music, graphics, media and other
    // become FILE_ROLE_OTHER. The table goes by file name because the entry no longer shows which
    // JSON role it came from.
    struct RoleCase {
        const char* name;
        FileRole role;
    } roles[] = {
        {"EDIT.EXE", FILE_ROLE_EDITOR},       {"CWSDPMI.EXE", FILE_ROLE_RUNTIME},  {"TOOLS/UNPACK.EXE", FILE_ROLE_UTILITY},
        {"DOCS/MANUAL.TXT", FILE_ROLE_DOCUMENT}, {"GUIDE.TXT", FILE_ROLE_DOCUMENT}, {"INSTR.TXT", FILE_ROLE_DOCUMENT},
        {"REF.TXT", FILE_ROLE_DOCUMENT},      {"README.TXT", FILE_ROLE_DOCUMENT},  {"KEYS.TXT", FILE_ROLE_DOCUMENT},
        {"CODES.TXT", FILE_ROLE_DOCUMENT},    {"HINTS.TXT", FILE_ROLE_DOCUMENT},   {"SAVES/SLOT1.SAV", FILE_ROLE_SAVE},
        {"LEVELS/L1.LEV", FILE_ROLE_LEVEL},   {"GAME.CFG", FILE_ROLE_OTHER},       {"MUSIC", FILE_ROLE_OTHER},
        {"GFX", FILE_ROLE_OTHER},             {"MOVIE.FLI", FILE_ROLE_OTHER},      {"OTHER.DAT", FILE_ROLE_OTHER},
    };
    for (const RoleCase& c : roles) {
        const FileEntry* e = b.find(c.name);
        // Fatal on purpose: the next line dereferences the pointer.
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->role, (uint32_t)c.role) << c.name;
    }
    const FileEntry* manual = b.find("DOCS/MANUAL.TXT");
    EXPECT_STREQ(manual->encoding, "cp850");
    EXPECT_STREQ(manual->language, "fi");
    EXPECT_STREQ(manual->format, "text");
    EXPECT_EQ(b.find("README.TXT")->visible, 1u);  // required entries stay visible
    EXPECT_EQ(b.find("KEYS.TXT")->visible, 0u);

    const FileEntry* folder = b.find("SAVES");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->folder, 1u);
    // The element gives a size of 0, yet the size does not count as known. As it is both a folder
    // and zero-sized, this check does not tell which of the two decides.
    EXPECT_EQ(folder->sizeKnown, 0u);

    const FileEntry* a1 = b.find("game-1.0.zip");
    ASSERT_NE(a1, nullptr);
    EXPECT_TRUE(filesIsInstallSource(a1));
    EXPECT_STREQ(a1->sha256, kSha.c_str());
    EXPECT_EQ(a1->size, 734003200u);
    EXPECT_EQ(a1->isDefault, 1u);
    EXPECT_EQ(a1->listed, 1u);
    EXPECT_EQ(a1->blocked, 0u);
    // The element also names "mac", which adds no bit and no warning. A platform the builder does
    // not know is passed over and the rest of the list still counts.
    EXPECT_EQ(a1->readyOn, FILES_READY_LINUX_WAYLAND | FILES_READY_LINUX_X11);
    const FileEntry* a2 = b.find("game-2.0.zip");
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(a2->blocked, 1u);
    // A blocked source is listed as well, and its reason is kept. listed depends on the source
    // having a known status, not on whether it can be installed.
    EXPECT_EQ(a2->listed, 1u);
    EXPECT_STREQ(a2->reason, "broken");
    EXPECT_EQ(a2->readyOn, FILES_READY_WINDOWS);

    // Texts live in the record's arena, not in the parsed document.
    EXPECT_STREQ(a1->url, (fileUrl("123/game-1.0.zip")).c_str());
}

// Names are judged by path segment, with both '/' and '\\' as separators. A segment that is
// exactly ".." is refused, while "..." and "a..b" pass. A leading separator or a drive letter such
// as "C:" is refused, but "1:x" passes because a digit is no drive. The length limit is 200 bytes,
// and control bytes, 0x7f and the characters \" * < > ? | are refused.
TEST(FilesBuild, NamesAndVersions) {
    struct Case {
        std::string name;
        bool stored;
    } names[] = {
        {"GAME.EXE", true},
        {"a..b/c", true},
        {"...", true},
        {"sub\\file.exe", true},
        {"a//b.txt", true},
        {"dos/./x.txt", true},
        {"1:x", true},
        {"\xC3\xA4iti.txt", true},
        {std::string(200, 'n'), true},
        {std::string(201, 'n'), false},
        {"", false},
        {"/etc/passwd", false},
        {"\\WINDOWS\\x", false},
        {"C:GAME.EXE", false},
        {"c:\\game.exe", false},
        {"..", false},
        {"../x", false},
        {"..\\x", false},
        {"a/../b", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"a\\..", false},
        {std::string("a\x01", 2), false},
        {"a\nb", false},
        {"a\x7f", false},
        {"a\"b", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a|b", false},
    };
    for (const Case& c : names) {
        // One build per name, so the entry count alone tells whether this name was accepted.
        Built b(array({element("readme", c.name)}));
        EXPECT_EQ(b.files.entryCount, c.stored ? 1u : 0u) << quoted(c.name);
        // Compared with !c.stored instead of just expected, so an accepted name must also stay
        // without a warning. The message says "an entry" and not the name, as the refused name may
        // hold control bytes.
        EXPECT_EQ(b.logged("files: game 7: an entry has an unsafe name or version and is left out"), !c.stored)
            << quoted(c.name);
        // Hostile bytes never reach the log as they are.
        EXPECT_EQ(b.log.find('\x01'), std::string::npos);
    }

    // A version has 1 to 40 characters, starts with an ASCII letter or digit and goes on with
    // letters, digits, '.', '_' or '-'. So "v1_a-b.c" passes while "-1", ".1" and "_1" fail on
    // their first character. Separators, colons, spaces and non-ASCII letters are refused.
    struct VersionCase {
        std::string version;
        bool stored;
    } versions[] = {
        {"1.0", true}, {"v1_a-b.c", true}, {"A", true}, {std::string(40, '9'), true},
        {std::string(41, '9'), false}, {"", false}, {"-1", false}, {".1", false}, {"_1", false},
        {"1 0", false}, {"1/0", false}, {"1\\0", false}, {"\xC3\xA4", false}, {"1:0", false},
    };
    for (const VersionCase& c : versions) {
        Built b(array({element("readme", "README.TXT", "", c.version)}));
        EXPECT_EQ(b.files.entryCount, c.stored ? 1u : 0u) << quoted(c.version);
    }

    // An entry without a version, or whose version is not a text.
    Built missing(array({"{\"type\":\"file\",\"role\":\"readme\",\"name\":\"A.TXT\"}",
                         "{\"type\":\"file\",\"role\":\"readme\",\"name\":\"B.TXT\",\"version\":1}",
                         "{\"type\":\"file\",\"role\":\"readme\",\"version\":\"1\"}"}));
    // The third element has a version but no name, and is left out just the same. The number 1 is
    // not turned into the text "1", unlike cpu_cycles, where a number is accepted.
    EXPECT_EQ(missing.files.entryCount, 0u);

    // A NUL escape ends the text there: what is kept is the harmless head.
    Built nul(array({element("readme", std::string("R.TXT\0/../../x", 14))}));
    ASSERT_EQ(nul.files.entryCount, 1u);
    EXPECT_STREQ(nul.files.entries[0].name, "R.TXT");
}

// An accepted address starts with a configured origin, compared byte for byte, followed by "/VNT/"
// on the files host or "/" on the mirror. Another scheme, a port (even the default 443), user
// info, upper case or a longer host name therefore fails. In the rest, "%20", "game..zip" and a
// query pass, while dot segments are refused, also when spelled with %2e, %2F, %5c or backslashes,
// and so are raw spaces and control bytes.
TEST(FilesBuild, InstallSourceAddresses) {
    struct Case {
        std::string url;
        bool stored;
    } cases[] = {
        {fileUrl("123/game.zip"), true},
        {fileUrl("Pelit/A%20B/game.zip"), true},
        {fileUrl("123/game..zip"), true},
        {fileUrl("123/game.zip?v=2"), true},
        {std::string(kMirror) + "/123/game.zip", true},
        {std::string(kFiles) + "/game.zip", false},
        {std::string(kFiles) + "/VNTX/game.zip", false},
        {std::string(kFiles) + "/vnt/game.zip", false},
        {std::string(kFiles) + "/VNT", false},
        {std::string(kMirror), false},
        {"http://files.test.example/VNT/game.zip", false},
        {"ftp://files.test.example/VNT/game.zip", false},
        {"file:///VNT/game.zip", false},
        {"//files.test.example/VNT/game.zip", false},
        {"https://files.test.example:8443/VNT/game.zip", false},
        {"https://files.test.example:443/VNT/game.zip", false},
        {"https://files.test.example.evil.example/VNT/game.zip", false},
        {"https://files.test.exampleevil.example/VNT/game.zip", false},
        {"https://files.test.example@evil.example/VNT/game.zip", false},
        {"https://user@files.test.example/VNT/game.zip", false},
        {"https://files.test.example%40evil.example/VNT/game.zip", false},
        {"https://FILES.TEST.EXAMPLE/VNT/game.zip", false},
        {"https://evil.example/https://files.test.example/VNT/game.zip", false},
        {"https://evil.example/?u=https://files.test.example/VNT/game.zip", false},
        {"https://mirror.test.example.evil.example/game.zip", false},
        {" https://files.test.example/VNT/game.zip", false},
        // Nothing after the prefix may lead the address out of its folder.
        {fileUrl("../wp-json/vnt/v1/x"), false},
        {fileUrl("a/../../x.zip"), false},
        {fileUrl("a/./x.zip"), false},
        {fileUrl("a/.."), false},
        {fileUrl("%2e%2e/x.zip"), false},
        {fileUrl("%2E./x.zip"), false},
        {fileUrl("..%2Fx.zip"), false},
        {fileUrl("a%5c..%5cx.zip"), false},
        {fileUrl("a\\..\\x.zip"), false},
        {fileUrl("a b.zip"), false},
        {fileUrl("a\tb.zip"), false},
        {fileUrl("a\r\nHost: evil.example"), false},
        {fileUrl("a\x7f.zip"), false},
        {std::string(kMirror) + "/../x.zip", false},
    };
    // The entry is the same in every case and just the address changes, so both the count and the
    // warning depend on the address alone.
    for (const Case& c : cases) {
        Built b(array({source("game.zip", "1.0", c.url)}));
        EXPECT_EQ(b.files.entryCount, c.stored ? 1u : 0u) << quoted(c.url);
        EXPECT_EQ(b.logged("files: game 7: the install source game.zip is not on the download host and is left out"),
                  !c.stored)
            << quoted(c.url);
    }

    // A configured origin with a trailing slash means the same host.
    setenv("RUVVA_FILES_ORIGIN", "https://files.test.example/", 1);
    EXPECT_TRUE(filesUrlAllowed(fileUrl("x.zip").c_str()));
    // The slash at the end of the origin is dropped, not joined to "/VNT/". A plain concatenation
    // would accept this double slash and refuse the normal address above.
    EXPECT_FALSE(filesUrlAllowed("https://files.test.example//VNT/x.zip"));
    // The origin is read again after each change: the address that passed a moment ago is now
    // refused. Caching it in filesUrlAllowed would break these checks.
    setenv("RUVVA_FILES_ORIGIN", "https://other.test.example", 1);
    EXPECT_FALSE(filesUrlAllowed(fileUrl("x.zip").c_str()));
    EXPECT_TRUE(filesUrlAllowed("https://other.test.example/VNT/x.zip"));
    // Restores the value set by Origins. That runs just once, so without this line the later tests
    // that use fileUrl in the same process would have their sources refused.
    setenv("RUVVA_FILES_ORIGIN", kFiles, 1);

    // Only install archives download; other entries keep their address as
    // given, and an archive folder is no install source.
    Built others(array({element("readme", "README.TXT", "\"url\":\"https://elsewhere.example/readme\""),
                        "{\"type\":\"folder\",\"role\":\"archive\",\"name\":\"OLD\",\"version\":\"1.0\","
                        "\"url\":\"https://elsewhere.example/\"}"}));
    // Both entries stay although their addresses are on a foreign host, which would drop an
    // archive of type "file".
    EXPECT_EQ(others.files.entryCount, 2u);
    EXPECT_FALSE(filesIsInstallSource(&others.files.entries[1]));
    EXPECT_EQ(others.files.entries[1].listed, 0u);
}

// A setting on the wrong role costs the setting, not the entry, so all seven entries must remain.
// Each has its own file name, which lets one build serve all the warnings. A.TXT carries two cycle
// settings, and both must be cleared.
TEST(FilesBuild, SettingsOutsideTheirRoleAreDropped) {
    Built b(array({
        element("readme", "A.TXT", "\"cpu_cycles\":\"3000\",\"cpu_cycles_protected\":\"auto\""),
        element("installer", "B.EXE", "\"memsize\":16"),
        element("utility", "C.EXE", "\"null_page\":1"),
        element("game", "D.EXE", "\"phase\":\"first_run\""),
        element("installer", "E.EXE", "\"phase\":\"later\""),
        element("readme", "F.TXT", "\"menu\":\"side\""),
        element("readme", "G.TXT", "\"required\":1,\"visible\":false"),
    }));
    ASSERT_EQ(b.files.entryCount, 7u);
    EXPECT_STREQ(b.find("A.TXT")->cpuCycles, "");
    EXPECT_STREQ(b.find("A.TXT")->cpuCyclesProtected, "");
    EXPECT_EQ(b.find("B.EXE")->memsize, 0u);
    EXPECT_EQ(b.find("C.EXE")->nullPage, 0u);
    EXPECT_EQ(b.find("D.EXE")->firstRun, 0u);
    EXPECT_EQ(b.find("E.EXE")->firstRun, 0u);
    // An unknown menu falls back to FILES_MENU_UNSET, not to FILES_MENU_NONE, which the text
    // "none" gives.
    EXPECT_EQ(b.find("F.TXT")->menu, FILES_MENU_UNSET);
    EXPECT_EQ(b.find("G.TXT")->visible, 1u);
    const char* warnings[] = {
        "files: game 7: A.TXT carries a DOSBox setting outside the game role and the setting is ignored",
        "files: game 7: B.EXE carries memsize outside the game role and the value is ignored",
        "files: game 7: C.EXE carries null_page outside the game role and the value is ignored",
        "files: game 7: D.EXE carries a phase outside an installer or configurator and it is ignored",
        "files: game 7: E.EXE has an unknown phase and it is ignored",
        "files: game 7: F.TXT has an unknown menu and it is ignored",
        "files: game 7: G.TXT is required and cannot be hidden; the mark is ignored",
    };
    for (const char* w : warnings) EXPECT_TRUE(b.logged(w)) << w << "\n" << b.log;
}

// The settings here are on the right role but have bad values. Cycles are "auto", "max" or up to
// nine digits: "123456789" passes and "1234567890" does not. memsize must be a whole JSON number,
// with 64 accepted and 0 and 65 refused. workdir and mount are judged as a pair, so one bad half
// clears both: "GAME" with "D:" leaves two empty texts.
TEST(FilesBuild, BadSettingsAreClearedAndTheEntryKept) {
    struct Case {
        std::string extra;
        std::string warning;
    } cases[] = {
        {"\"cpu_cycles\":\"fixed 3000\"", "X.EXE has an invalid cpu_cycles and the value is ignored"},
        {"\"cpu_cycles\":\"1234567890\"", "X.EXE has an invalid cpu_cycles and the value is ignored"},
        {"\"cpu_cycles\":-5", "X.EXE has an invalid cpu_cycles and the value is ignored"},
        {"\"cpu_cycles_protected\":\"3000 \"", "X.EXE has an invalid cpu_cycles_protected and the value is ignored"},
        {"\"memsize\":0", "X.EXE has an invalid memsize and the value is ignored"},
        {"\"memsize\":65", "X.EXE has an invalid memsize and the value is ignored"},
        {"\"memsize\":2.5", "X.EXE has an invalid memsize and the value is ignored"},
        {"\"memsize\":\"16\"", "X.EXE has an invalid memsize and the value is ignored"},
        {"\"workdir\":\"/tmp\",\"mount\":\"CD\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"workdir\":\"\\\\GAME\",\"mount\":\"CD\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"workdir\":\"GAME\",\"mount\":\"D:\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"workdir\":\"GAME\",\"mount\":\"..\\\\CD\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"workdir\":\"A/../..\",\"mount\":\"CD\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"workdir\":\"A\\nB\",\"mount\":\"CD\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"workdir\":\"A\\u007f\",\"mount\":\"CD\"", "X.EXE has an unsafe workdir or mount and the value is ignored"},
        {"\"sha256\":\"" + std::string("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF") + "\"",
         "X.EXE has an invalid sha256 and the hash is ignored"},
        {"\"sha256\":\"" + kSha.substr(1) + "\"", "X.EXE has an invalid sha256 and the hash is ignored"},
        {"\"sha256\":\"" + kSha + "0\"", "X.EXE has an invalid sha256 and the hash is ignored"},
    };
    for (const Case& c : cases) {
        Built b(array({element("game", "X.EXE", c.extra)}));
        // Fatal, because the next line indexes the array.
        ASSERT_EQ(b.files.entryCount, 1u) << c.extra;
        const FileEntry& e = b.files.entries[0];
        EXPECT_TRUE(b.logged("files: game 7: " + c.warning)) << c.extra << "\n" << b.log;
        // All the settings are checked in each case. Those the case did not give are empty anyway,
        // and for workdir and mount this shows that the valid half was cleared together with the
        // bad one.
        EXPECT_STREQ(e.cpuCycles, "");
        EXPECT_STREQ(e.cpuCyclesProtected, "");
        EXPECT_EQ(e.memsize, 0u);
        EXPECT_STREQ(e.workdir, "");
        EXPECT_STREQ(e.mount, "");
        EXPECT_STREQ(e.sha256, "");
    }

    // Accepted values on the game entry.
    Built ok(array({element("game", "X.EXE",
                            "\"cpu_cycles\":\"auto\",\"cpu_cycles_protected\":\"123456789\",\"memsize\":64,"
                            "\"workdir\":\"A/B\",\"mount\":\"A\\\\CD\"")}));
    ASSERT_EQ(ok.files.entryCount, 1u);
    // An empty log proves that the values at the limits, nine digits and 64, pass without any
    // remark.
    EXPECT_EQ(ok.log, "");
    EXPECT_STREQ(ok.files.entries[0].cpuCycles, "auto");
    EXPECT_STREQ(ok.files.entries[0].cpuCyclesProtected, "123456789");
    EXPECT_EQ(ok.files.entries[0].memsize, 64u);
    // The source spelling A\\\\CD becomes A\\CD in the JSON and A\CD once parsed. The backslash is
    // stored as given and not turned into a slash.
    EXPECT_STREQ(ok.files.entries[0].mount, "A\\CD");
}

// These faults cost the whole entry, unlike a bad cycles or memsize value. Type and role are
// matched exactly, so "Game" is unknown. A runtime is recognized by its base name after the last
// '/' or '\\', without regard to case and with or without an extension. The size 9007199254740994
// is 2^53 + 2, the first value past 2^53 that a double can hold, so the parser cannot round it
// back to the limit.
TEST(FilesBuild, EntriesLeftOut) {
    // The value has the right type, an array of texts, but the copy step lacks its " -> " target.
    // It shows that each step goes through the grammar and that one bad step drops the entry.
    std::string steps1 = "\"runtime\":[\"copy pack/a.dll\"]";
    struct Case {
        std::string element;
        std::string warning;
    } cases[] = {
        {"{\"type\":\"link\",\"role\":\"game\",\"name\":\"X.EXE\",\"version\":\"1\"}",
         "an entry has an unknown type or role and is left out"},
        {"{\"role\":\"game\",\"name\":\"X.EXE\",\"version\":\"1\"}", "an entry has an unknown type or role and is left out"},
        {"{\"type\":\"file\",\"role\":\"Game\",\"name\":\"X.EXE\",\"version\":\"1\"}",
         "an entry has an unknown type or role and is left out"},
        {"{\"type\":\"file\",\"role\":\"trainer\",\"name\":\"X.EXE\",\"version\":\"1\"}",
         "an entry has an unknown type or role and is left out"},
        {element("game", "GAME/DOS4GW.EXE"), "GAME/DOS4GW.EXE is a runtime file and is not accepted as the game entry"},
        {element("game", "dos4gw"), "dos4gw is a runtime file and is not accepted as the game entry"},
        {element("game", "BIN\\RTM.OVL"), "BIN\\RTM.OVL is a runtime file and is not accepted as the game entry"},
        {element("game", "QBasic.Com"), "QBasic.Com is a runtime file and is not accepted as the game entry"},
        {element("game", "cwsdpr0.exe"), "cwsdpr0.exe is a runtime file and is not accepted as the game entry"},
        {element("game", "X.EXE", "\"size\":-1"), "an entry has an invalid size and is left out"},
        {element("game", "X.EXE", "\"size\":9007199254740994"), "an entry has an invalid size and is left out"},
        {element("game", "X.EXE", "\"size\":\"12\""), "an entry has an invalid size and is left out"},
        {element("game", "X.EXE", "\"platform\":\"linux\""), "X.EXE has an unknown platform and is left out"},
        {element("installer", "X.EXE", "\"installer\":\"zip\""), "X.EXE has an unknown installer kind and is left out"},
        {element("installer", "X.EXE", "\"installer\":\"" + std::string(41, 'i') + "\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"runtime\":\"needs win16\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\"," + steps1),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"runtime\":[1]"),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"800x600x\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"300x600\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"800x199\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"4097x600\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"+800x600\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\" 800x600\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"800X600\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"00800x0600\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_dll\":\"DDRAW=n\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_dll\":\"ddraw=n b\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"platform\":\"windows\",\"wine_dll\":\"" + std::string(201, 'a') + "\""),
         "X.EXE has an invalid Windows field and is left out"},
        {element("game", "X.EXE", "\"wine_dll\":\"ddraw=n\""),
         "X.EXE carries a Wine setting outside a Windows game entry and is left out"},
        {element("game", "X.EXE", "\"platform\":\"dos\",\"runtime\":[\"needs win16\"]"),
         "X.EXE carries a Wine setting outside a Windows game entry and is left out"},
        {element("installer", "X.EXE", "\"platform\":\"windows\",\"wine_desktop\":\"800x600\""),
         "X.EXE carries a Wine setting outside a Windows game entry and is left out"},
    };
    for (const Case& c : cases) {
        Built b(array({c.element}));
        EXPECT_EQ(b.files.entryCount, 0u) << c.element;
        // With one element per build, the warning found must belong to that element.
        EXPECT_TRUE(b.logged("files: game 7: " + c.warning)) << c.element << "\n" << b.log;
    }

    // Names that only look like runtimes, and runtimes outside the game role.
    Built kept(array({element("game", "dos4gw2.exe"), element("game", "RTM.EXE.BAK", "", "2"),
                      element("runtime", "DOS4GW.EXE"), element("game", "W.EXE", "\"platform\":\"windows\","
                                                                                  "\"wine_desktop\":\"4096x4096\"", "3"),
                      element("game", "V.EXE", "\"platform\":\"windows\",\"runtime\":[]", "4")}));
    // "RTM.EXE.BAK" passes because removing one extension leaves "RTM.EXE", which is not a runtime
    // name, and "dos4gw2" is not matched by its beginning. DOS4GW.EXE is accepted under the
    // runtime role. 4096x4096 is the upper limit of wine_desktop, one below the refused width
    // 4097.
    EXPECT_EQ(kept.files.entryCount, 5u) << kept.log;
    // An empty step list is valid and gives the same empty text as no list at all.
    EXPECT_STREQ(kept.find("V.EXE")->runtimeSteps, "");
}

// A text over its limit drops the entry instead of being cut short. Each field is tried at its
// limit and one byte above it, so changing a limit in the builder means changing this table.
TEST(FilesBuild, OverLongTexts) {
    struct Field {
        const char* key;
        size_t max;
    } fields[] = {
        {"label", 1024}, {"arguments", 1024}, {"workdir", 200}, {"format", 40}, {"encoding", 40},
        {"language", 8}, {"mount", 200}, {"note", 1024}, {"sha256", 128}, {"requires_version", 40},
        {"reason", 1024}, {"cpu_cycles", 48}, {"cpu_cycles_protected", 48},
    };
    for (const Field& f : fields) {
        for (size_t length : {f.max, f.max + 1}) {
            // A run of '1' fits the length but is not always a valid value: 48 digits are too many
            // for cpu_cycles, and 128 are no sha256. Such a value is cleared and the entry kept,
            // so the test counts entries and does not look at the field.
            std::string value(length, '1');
            Built b(array({element("game", "X.EXE", "\"" + std::string(f.key) + "\":\"" + value + "\"")}));
            bool kept = length <= f.max;
            EXPECT_EQ(b.files.entryCount, kept ? 1u : 0u) << f.key << " " << length;
            EXPECT_EQ(b.logged("files: game 7: an entry has an over-long text field and is left out"), !kept) << f.key;
        }
    }
    // The address limit holds for install archives too.
    std::string longUrl = fileUrl(std::string(1024 - fileUrl("").size(), 'u'));
    // The prefix takes 31 bytes, so 993 'u' characters bring the address to exactly 1024. One
    // more, below, is over the limit.
    Built fits(array({source("A.ZIP", "1", longUrl)}));
    EXPECT_EQ(fits.files.entryCount, 1u);
    Built over(array({source("A.ZIP", "1", longUrl + "u")}));
    EXPECT_EQ(over.files.entryCount, 0u);
    // The address is on the right host, so the refusal comes from its length alone.
    EXPECT_TRUE(over.logged("an entry has an over-long text field and is left out"));
    // A number too large for the cycles field is over-long once written out.
    Built huge(array({element("game", "X.EXE", "\"cpu_cycles\":1e60")}));
    // Written out, 1e60 has 61 digits, past the 48 that the field takes, so the entry goes. A
    // short bad number such as -5 just clears the setting.
    EXPECT_EQ(huge.files.entryCount, 0u);
}

// Steps are checked directly, without a JSON entry around them. An optional "windows " may come
// first. copy, syswow64 and system32 take a path under pack/ or game/, register takes one under
// game/, and needs knows directplay and win16. Spacing and case must match exactly. Any ".." is
// refused, even inside "a..dll", which is stricter than the rule for entry names. The limit is 600
// bytes: "register game/" is 14, so 586 more pass and 587 do not.
TEST(FilesBuild, RuntimeStepGrammar) {
    struct Case {
        std::string step;
        bool valid;
    } cases[] = {
        {"copy pack/sdl/SDL.dll -> .", true},
        {"copy game/bin/x.dll -> sub/dir", true},
        {"windows copy game/a -> b", true},
        {"syswow64 pack/sdl/SDL.dll", true},
        {"system32 pack/x.dll", true},
        {"syswow64 game/x.dll", true},
        {"system32 game/x.dll", true},
        {"register game/x.ocx", true},
        {"windows register game/x.ocx", true},
        {"needs directplay", true},
        {"needs win16", true},
        {"windows needs win16", true},
        {std::string("register game/") + std::string(586, 'x'), true},
        {std::string("register game/") + std::string(587, 'x'), false},
        {"", false},
        {"copy pack/a.dll", false},
        {"copy game/a.dll -> ", false},
        {"copy game/ -> b", false},
        {"copy pack/a.dll ->b", false},
        {"copy pack/a.dll->b", false},
        {"copy other/a.dll -> b", false},
        {"syswow64 pack/", false},
        {"register pack/x.ocx", false},
        {"needs win32", false},
        {"needs win16 ", false},
        {" needs win16", false},
        {"Windows needs win16", false},
        {"copy pack/../a.dll -> .", false},
        {"copy pack/a..dll -> .", false},
        {"copy pack/a.dll -> ..", false},
        {"register game\\x.ocx", false},
        {"register game/c:x.ocx", false},
        {"register game/x\ty", false},
        {"register game/x\"y", false},
        {"register game/x*", false},
        {"register game/x<y", false},
        {"register game/x?y", false},
        {"register game/x|y", false},
        {"register game/x>y", false},
        {"register game/x -> y", true},  // a '>' inside " -> " passes the byte rule
        {"copy pack/a.dll -> b\nregister game/x.ocx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(filesRuntimeStepValid(c.step.c_str()), c.valid) << quoted(c.step);
}

// Entries clash when name and version match without regard to case, and the first one stays. An
// archive and a readme may share both: the second element is kept beside GAME.ZIP, while the third
// repeats the first and the fourth repeats the second. Version 1.1 is no clash. Of seven elements,
// four remain.
TEST(FilesBuild, Duplicates) {
    Built b(array({
        source("GAME.ZIP", "1.0", fileUrl("1/game.zip")),
        element("readme", "game.zip", "", "1.0"),
        source("game.zip", "1.0", fileUrl("1/other.zip")),
        element("readme", "GAME.ZIP", "", "1.0"),
        source("game.zip", "1.1", fileUrl("1/game11.zip")),
        element("readme", "README.TXT", "", "V1"),
        element("readme", "readme.txt", "", "v1"),
    }));
    EXPECT_EQ(b.files.entryCount, 4u) << b.log;
    // The address is that of the first element, so the later duplicate did not overwrite it.
    EXPECT_STREQ(b.files.entries[0].url, fileUrl("1/game.zip").c_str());
    EXPECT_EQ(b.files.entries[1].role, (uint32_t)FILE_ROLE_DOCUMENT);
    EXPECT_STREQ(b.files.entries[2].version, "1.1");
    EXPECT_STREQ(b.files.entries[3].name, "README.TXT");
    // The warnings quote the name and version as the refused entry spells them, not as the kept
    // one does.
    EXPECT_TRUE(b.logged("files: game 7: game.zip appears twice in version 1.0 and the second is left out"));
    EXPECT_TRUE(b.logged("files: game 7: GAME.ZIP appears twice in version 1.0 and the second is left out"));
    EXPECT_TRUE(b.logged("files: game 7: readme.txt appears twice in version v1 and the second is left out"));
}

// A source with a problem in its status or platforms is still stored; what changes is whether it
// is listed and what it is ready on. So all four entries must be there before the single fields
// are checked.
TEST(FilesBuild, StatusAndPlatforms) {
    Built b(array({
        source("A.ZIP", "1", fileUrl("a.zip"), "\"status\":\"blocked\""),
        source("B.ZIP", "2", fileUrl("b.zip"), ""),
        source("C.ZIP", "3", fileUrl("c.zip"), "\"status\":\"draft\",\"ready_on\":[\"linux-x11\",3,\"windows\"]"),
        source("D.ZIP", "4", fileUrl("d.zip"), "\"status\":\"ready\",\"ready_on\":\"linux-x11\""),
    }));
    ASSERT_EQ(b.files.entryCount, 4u);
    EXPECT_EQ(b.find("A.ZIP")->blocked, 1u);
    // A blocked source without a reason stays listed, and the lack of a reason is just reported.
    EXPECT_EQ(b.find("A.ZIP")->listed, 1u);
    EXPECT_TRUE(b.logged("files: game 7: the blocked version 1 has no reason"));
    EXPECT_EQ(b.find("B.ZIP")->listed, 0u);
    EXPECT_TRUE(b.logged("files: game 7: the install source of 2 has no status and is not listed"));
    // "draft" is not a known status, so the source is not listed, as with no status at all.
    EXPECT_EQ(b.find("C.ZIP")->listed, 0u);
    // The number 3 between the two names is skipped, and the name after it still counts.
    EXPECT_EQ(b.find("C.ZIP")->readyOn, FILES_READY_LINUX_X11 | FILES_READY_WINDOWS);
    // ready_on must be an array. The bare text "linux-x11" gives no bit, though the same name
    // inside an array would.
    EXPECT_EQ(b.find("D.ZIP")->readyOn, 0u);
    // Status and platforms mean nothing outside install archives.
    Built doc(array({element("readme", "R.TXT", "\"status\":\"blocked\",\"ready_on\":[\"linux-x11\"]")}));
    ASSERT_EQ(doc.files.entryCount, 1u);
    EXPECT_EQ(doc.files.entries[0].blocked, 0u);
    EXPECT_EQ(doc.files.entries[0].readyOn, 0u);
}

// Covers the cut at 50 install sources, the cut at 1,024 entries and the empty array. The names
// are numbered because equal names in one version would be dropped as duplicates before a limit
// was reached.
TEST(FilesBuild, Limits) {
    std::vector<std::string> sources;
    for (int i = 0; i < 52; i++) {
        std::string n = "G" + std::to_string(i) + ".ZIP";
        sources.push_back(source(n, "1", fileUrl(n)));
    }
    sources.push_back(source("X.ZIP", "1", "https://elsewhere.example/VNT/X.ZIP"));
    sources.push_back(element("readme", "AFTER.TXT"));
    Built capped(array(sources));
    // Fifty sources, G0 to G49, plus the readme. AFTER.TXT comes behind the cut, so its presence
    // shows that the build goes on and passes over just the surplus sources.
    EXPECT_EQ(capped.files.entryCount, 51u);
    EXPECT_NE(capped.find("G49.ZIP"), nullptr);
    EXPECT_EQ(capped.find("G50.ZIP"), nullptr);
    EXPECT_NE(capped.find("AFTER.TXT"), nullptr);
    EXPECT_TRUE(capped.logged("files: game 7: install sources are cut at 50"));

    // Refused sources do not count against the cut.
    std::vector<std::string> mixed;
    // The refused sources come first. If they counted, just 40 of the 50 good ones below would
    // fit.
    for (int i = 0; i < 10; i++) mixed.push_back(source("BAD" + std::to_string(i) + ".ZIP", "1", "https://x.example/"));
    for (int i = 0; i < 50; i++) {
        std::string n = "G" + std::to_string(i) + ".ZIP";
        mixed.push_back(source(n, "1", fileUrl(n)));
    }
    Built fifty(array(mixed));
    EXPECT_EQ(fifty.files.entryCount, 50u);
    // Exactly 50 sources is not over the limit, so nothing is reported.
    EXPECT_FALSE(fifty.logged("install sources are cut"));

    // At most 1,024 entries; elements that are not objects are skipped.
    std::vector<std::string> many = {"1", "\"x\"", "null", "[]"};
    // Together with the four elements that are not objects this makes 1,034. S0 in slot 0 shows
    // that the skipped ones take no slot, and S1023 in the last slot shows that the order is kept
    // and the surplus is cut from the end.
    for (int i = 0; i < 1030; i++) many.push_back(element("save", "S" + std::to_string(i)));
    Built full(array(many));
    EXPECT_EQ(full.files.entryCount, 1024u);
    EXPECT_STREQ(full.files.entries[0].name, "S0");
    EXPECT_STREQ(full.files.entries[1023].name, "S1023");

    Built empty("[]");
    // An empty array is a successful build and must not return null: with no earlier entries, null
    // would look like the failed allocation tested at the end.
    ASSERT_NE(empty.result, nullptr);
    EXPECT_EQ(empty.files.entryCount, 0u);
}

TEST(FilesBuild, ReplacesOldEntriesAndIgnoresNonArrays) {
    Arena* doc = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    std::string first = array({element("readme", "A.TXT"), element("readme", "B.TXT")});
    std::string second = array({element("readme", "C.TXT")});
    JsonValue* one = jsonParse(doc, first.data(), first.size(), error);
    JsonValue* two = jsonParse(doc, second.data(), second.size(), error);
    // 12 is the exact length of the text {"files":[]}. An object is no valid input even when it
    // contains an array; the caller has to pass the array itself.
    JsonValue* object = jsonParse(doc, "{\"files\":[]}", 12, error);
    ASSERT_TRUE(one && two && object);
    GameFiles files = {};
    files.gameId = 3;
    files.arena = arenaCreate(0);
    FileEntry* a = filesBuild(&files, one);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(files.entryCount, 2u);
    // Input that is not an array, or null, leaves the record alone and returns the array it
    // already holds. A caller can therefore not tell from the pointer alone that nothing was
    // built.
    EXPECT_EQ(filesBuild(&files, object), a);
    EXPECT_EQ(filesBuild(&files, nullptr), a);
    EXPECT_EQ(files.entryCount, 2u);
    // A second build replaces the entries and does not append to them. From here on a must not be
    // used; the record refers to the new array, and that is the one freed below.
    FileEntry* b = filesBuild(&files, two);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(files.entries, b);
    EXPECT_EQ(files.entryCount, 1u);
    EXPECT_STREQ(files.entries[0].name, "C.TXT");
    free(files.entries);
    arenaFree(files.arena);
    arenaFree(doc);
}

// A whole reply mixing good entries with every kind of attack: only the
// good ones are kept, and the installer keeps nothing of its bad settings.
TEST(FilesBuild, AHostileReply) {
    std::string reply = readFile(std::string(RUVVA_FIXTURE_DIR) + "/game_files/hostile_reply.json");
    ASSERT_FALSE(reply.empty());
    Arena* doc = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(doc, reply.data(), reply.size(), error);
    ASSERT_NE(root, nullptr) << error;
    GameFiles files = {};
    files.gameId = 77;
    files.arena = arenaCreate(0);
    StderrCapture capture;
    // The array sits at data.files in the reply. If a member were absent, the build would get no
    // array and return the null entries of this fresh record, which the assertion catches.
    ASSERT_NE(filesBuild(&files, jsonMember(jsonMember(root, "data"), "files")), nullptr);
    std::string log = capture.take();
    std::vector<std::string> kept;
    for (uint32_t i = 0; i < files.entryCount; i++) kept.push_back(files.entries[i].name);
    // Compares names and order in one step, and prints the log on a mismatch to show which entry
    // was refused and why.
    EXPECT_EQ(kept, (std::vector<std::string>{"PELI/PELI.EXE", "PELI/OHJE.TXT", "peli-1.0.zip", "ASENNA.EXE"}))
        << log;
    const FileEntry& installer = files.entries[3];
    EXPECT_STREQ(installer.workdir, "");
    EXPECT_STREQ(installer.mount, "");
    EXPECT_STREQ(installer.cpuCycles, "");
    EXPECT_STREQ(files.entries[2].url, "https://files.test.example/VNT/77/peli-1.0.zip");
    // One warning per refused entry or setting, each naming the game.
    size_t lines = 0;
    // Stepping at past the start of the match is needed, or find would return the same place
    // forever.
    for (size_t at = 0; (at = log.find("files: game 77: ", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 17u) << log;
    free(files.entries);
    arenaFree(files.arena);
    arenaFree(doc);
}

// g_failAt is the number of the allocation that should fail, counted from 1, and g_allocs counts
// the calls since it was last reset. failNth returns true for that one call. They are globals
// because the hook is a plain function and carries no state of its own.
int g_failAt = 0;
int g_allocs = 0;
bool failNth() { return ++g_allocs == g_failAt; }

// Fails the first allocation, then the second, and so on until a build gets through. After each
// failure the record must still hold the entries of the earlier build. The input has steps, labels
// and addresses, so there are texts to store as well as the array.
TEST(FilesBuild, AllocationFailureKeepsTheOldEntries) {
    Arena* doc = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    std::string text = array({element("game", "G.EXE", "\"platform\":\"windows\",\"runtime\":[\"needs win16\"],"
                                                       "\"label\":\"Pelaa\",\"wine_dll\":\"ddraw=n\""),
                              source("G.ZIP", "1.0", fileUrl("g.zip")), element("readme", "R.TXT")});
    JsonValue* root = jsonParse(doc, text.data(), text.size(), error);
    ASSERT_NE(root, nullptr);
    GameFiles files = {};
    files.gameId = 9;
    files.arena = arenaCreate(0);
    std::string old = array({element("readme", "OLD.TXT")});
    JsonValue* oldRoot = jsonParse(doc, old.data(), old.size(), error);
    // Built before the hook is set, so there is something to lose when a later build fails.
    FileEntry* kept = filesBuild(&files, oldRoot);
    ASSERT_NE(kept, nullptr);

    int failures = 0;
    // No end condition: the loop stops when g_failAt lies beyond the number of allocations a full
    // build makes, as the hook then fails none of them. The bound of 200 ends the test if that
    // does not happen.
    for (g_failAt = 1;; g_failAt++) {
        ASSERT_LT(g_failAt, 200);
        // Must be reset for each run, or the count would carry on from the last build and the
        // chosen allocation would not be the one that fails.
        g_allocs = 0;
        filesSetAllocHook(failNth);
        FileEntry* result = filesBuild(&files, root);
        // Taken off before anything else runs, so the hook sees just the allocations of this one
        // build.
        filesSetAllocHook(nullptr);
        if (result) {
            EXPECT_EQ(files.entryCount, 3u);
            break;
        }
        failures++;
        // The pointer must be unchanged, not just the content: the new array may replace the old
        // one only once the whole build has succeeded.
        EXPECT_EQ(files.entries, kept);
        ASSERT_EQ(files.entryCount, 1u);
        EXPECT_STREQ(files.entries[0].name, "OLD.TXT");
    }
    // Guards against a hook that is not consulted. The first build would then succeed, the loop
    // would end with no failures, and the checks above would not have run.
    EXPECT_GT(failures, 3);
    free(files.entries);
    arenaFree(files.arena);
    arenaFree(doc);
}

}  // namespace
