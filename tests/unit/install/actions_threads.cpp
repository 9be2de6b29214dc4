// Mandatory actions: the plan built from a file array, the DOS steps run
// through a stand-in of the play operations that starts real shell-script
// setup programs, the Windows steps with a stand-in Wine that records its
// arguments and environment, and what a setup left in drive_c collected.
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "catalog/game_files.h"
#include "install/install.h"
#include "install/actions.h"
#include "wine/runtime.h"
#include "library/library.h"
#include "test_util.h"
#include "wine_runtime_fixtures.h"
#include "wine/proc.h"

namespace {

// ---- file arrays ----

struct EntrySpec {
    // Borrowed, like the other strings here: Files::add copies the pointer, so the text must
    // outlive the planning call.
    const char* name;
    uint32_t role;
    // Mandatory actions run by rising order. Several may have 0, but a positive number may be used
    // once.
    int32_t order;
    bool mandatory = true;
    // The default matches the version most tests plan for; another value takes the entry out of
    // that plan.
    const char* version = "1.0";
    bool firstRun = false;
    const char* installer = "";
    const char* arguments = "";
    const char* label = "";
    const char* workdir = "";
    bool windows = false;
};

// Builds the array the plan reads. Tests also reach into entries by index to set rarer fields, so
// the order of the add() calls matters to them.
struct Files {
    std::vector<FileEntry> entries;
    GameFiles record{};
    void add(const EntrySpec& s) {
        // The strings become "" instead of the null that value-initialising leaves, and the spec's
        // values then replace some of them.
        FileEntry e{};
        e.version = e.name = e.label = e.arguments = e.workdir = e.format = e.encoding = e.language = e.mount =
            e.note = e.url = e.sha256 = e.requiresVersion = e.reason = e.cpuCycles = e.cpuCyclesProtected =
                e.installer = e.runtimeSteps = e.wineDesktop = e.wineDll = "";
        e.name = s.name;
        e.role = s.role;
        e.order = s.order;
        e.mandatory = s.mandatory;
        e.version = s.version;
        e.firstRun = s.firstRun;
        e.installer = s.installer;
        e.arguments = s.arguments;
        e.label = s.label;
        e.workdir = s.workdir;
        e.windows = s.windows;
        entries.push_back(e);
    }
    // Call this after the last add(), since a growing vector can move its storage and leave the
    // record pointing at freed memory. Field changes made in place need no new call to be visible.
    const GameFiles* get() {
        record.entries = entries.data();
        record.entryCount = (uint32_t)entries.size();
        return &record;
    }
};

// The caller frees the result. The id 77 matches the folders the fixtures create, the title shows
// up in the expected log lines, and the short name is the folder under C:\VNT in the Windows
// tests.
InstallJob* newJob() {
    InstallJob* job = (InstallJob*)calloc(1, sizeof(InstallJob));
    job->gameId = 77;
    snprintf(job->title, sizeof job->title, "Testipeli");
    snprintf(job->shortName, sizeof job->shortName, "Peli");
    job->state = INSTALL_ACTIONS;
    return job;
}

// Gives the planned files in the order they would run, which is the order of the records.
std::vector<std::string> actionFiles(InstallJob* job) {
    std::vector<std::string> out;
    const InstallActionRecord* r = installActionRecords(job);
    for (uint32_t i = 0; i < job->actionCount; i++) out.push_back(r[i].file);
    return out;
}

TEST(ActionPlan, LimitsAndOrders) {
    struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        const char* error;
        std::vector<std::string> order;
    };
    std::vector<EntrySpec> seventeen;
    for (int i = 1; i <= 17; i++) {
        // Static because each spec stores only a pointer; the names have to stay in place until
        // the plans below are made.
        static char names[17][16];
        snprintf(names[i - 1], sizeof names[0], "S%d.EXE", i);
        seventeen.push_back({names[i - 1], FILE_ROLE_INSTALLER, i});
    }
    // Sixteen installers of version 1.0 plus one of 2.0. The array has 17 entries, yet the limit
    // counts just the planned version, so this passes.
    std::vector<EntrySpec> sixteen(seventeen.begin(), seventeen.end() - 1);
    sixteen.push_back({"OTHER.EXE", FILE_ROLE_INSTALLER, 99, true, "2.0"});
    // Entries with order 0 come first and sort by path ignoring case: install.exe precedes
    // SETUP2.EXE, though a plain byte comparison would put the capital S first. Paths equal apart
    // from case keep their array order. Version 1.01 must not match 1.0 as a prefix.
    const Case cases[] = {
        {"seventeen installers", seventeen, "The version has more than 16 mandatory actions", {}},
        {"sixteen and one of another version", sixteen, "", {}},
        {"two with order 3",
         {{"A.EXE", FILE_ROLE_INSTALLER, 3}, {"B.EXE", FILE_ROLE_CONFIGURATOR, 3}},
         "Two mandatory actions share order 3",
         {}},
        {"order 0 shared, then 5 shared",
         {{"A.EXE", FILE_ROLE_INSTALLER, 0},
          {"B.EXE", FILE_ROLE_INSTALLER, 0},
          {"C.EXE", FILE_ROLE_INSTALLER, 5},
          {"D.EXE", FILE_ROLE_INSTALLER, 5}},
         "Two mandatory actions share order 5",
         {}},
        {"a shared negative order",
         {{"A.EXE", FILE_ROLE_INSTALLER, -2}, {"B.EXE", FILE_ROLE_INSTALLER, -2}},
         "The version has more than 16 mandatory actions",
         {}},
        {"orders 2, 0, 0",
         {{"LAST.EXE", FILE_ROLE_INSTALLER, 2},
          {"SETUP2.EXE", FILE_ROLE_INSTALLER, 0},
          {"install.exe", FILE_ROLE_CONFIGURATOR, 0}},
         "",
         {"install.exe", "SETUP2.EXE", "LAST.EXE"}},
        {"equal paths keep array order, others are left out",
         {{"X.EXE", FILE_ROLE_INSTALLER, 0, true, "1.0", false, "first"},
          {"x.exe", FILE_ROLE_CONFIGURATOR, 0},
          {"OPT.EXE", FILE_ROLE_INSTALLER, 1, false},
          {"GAME.EXE", FILE_ROLE_GAME, 0},
          {"EDIT.EXE", FILE_ROLE_EDITOR, 0},
          {"NEWER.EXE", FILE_ROLE_INSTALLER, 0, true, "1.01"}},
         "",
         {"X.EXE", "x.exe"}},
    };
    for (const Case& c : cases) {
        Files files;
        for (const EntrySpec& e : c.entries) files.add(e);
        InstallJob* job = newJob();
        installActionPlan(job, 1994, files.get(), "1.0");
        EXPECT_STREQ(job->planError, c.error) << c.what;
        EXPECT_EQ(job->year, 1994) << c.what;
        // An empty list means the case does not state an order, not that no action is expected;
        // the case with sixteen installers checks its count separately below.
        if (!c.order.empty()) {
            EXPECT_EQ(actionFiles(job), c.order) << c.what;
        }
        // A plan error leaves no partial plan behind.
        if (c.error[0]) {
            EXPECT_EQ(job->actionCount, 0u) << c.what;
        }
        if (!strcmp(c.what, "sixteen and one of another version")) {
            EXPECT_EQ(job->actionCount, 16u);
        }
        // The plan can hold heap memory such as runtimeSteps, which freeing the job alone would
        // leak.
        installActionPlanReset(job);
        free(job);
    }
}

TEST(ActionPlan, StartEntryRecordsAndReset) {
    Files files;
    files.add({"SETUP.EXE", FILE_ROLE_INSTALLER, 1, true, "1.0", false, "inno", "/x", "Asennus", "BIN"});
    files.add({"SLOW.EXE", FILE_ROLE_GAME, 4});
    files.add({"FAST.EXE", FILE_ROLE_GAME, 2, false, "1.0", false, "", "", "", "", true});
    // FAST.EXE and TIE.EXE share order 2 and the earlier one is expected to win. SLOW.EXE loses
    // with 4, and OLD.EXE has the lowest order but belongs to version 0.9. FAST.EXE also shows
    // that a start entry need not be mandatory.
    files.add({"TIE.EXE", FILE_ROLE_GAME, 2});
    files.add({"OLD.EXE", FILE_ROLE_GAME, 0, false, "0.9"});
    // Index 2 is FAST.EXE. Only that entry gets these settings, so finding them in the job shows
    // that they come from the chosen start entry.
    files.entries[2].cpuCycles = "max";
    files.entries[2].memsize = 16;
    files.entries[2].runtimeSteps = "needs win16\nfont arial";
    InstallJob* job = newJob();
    installActionPlan(job, 1990, files.get(), "1.0");
    // The mandatory game entries are not actions; only the installer counts.
    ASSERT_EQ(job->actionCount, 1u);
    const InstallActionRecord* r = installActionRecords(job);
    EXPECT_STREQ(r[0].kind, "inno");
    EXPECT_STREQ(r[0].arguments, "/x");
    EXPECT_STREQ(r[0].label, "Asennus");
    EXPECT_STREQ(r[0].workdir, "BIN");
    EXPECT_EQ(r[0].order, 1);
    EXPECT_TRUE(job->startKnown);
    EXPECT_STREQ(job->startFile, "FAST.EXE");
    EXPECT_STREQ(job->cpuCycles, "max");
    EXPECT_EQ(job->memsize, 16u);
    ASSERT_NE(job->runtimeSteps, nullptr);
    EXPECT_STREQ(job->runtimeSteps, "needs win16\nfont arial");
    // An empty version or no array only resets.
    snprintf(job->firstRunList, sizeof job->firstRunList, "OLD");
    // Leftovers from an imagined earlier run, set so that the reset has something to clear.
    job->soundDone = 1;
    installActionPlan(job, 1991, files.get(), "");
    EXPECT_EQ(job->actionCount, 0u);
    EXPECT_FALSE(job->startKnown);
    EXPECT_EQ(job->runtimeSteps, nullptr);
    EXPECT_STREQ(job->firstRunList, "");
    EXPECT_EQ(job->soundDone, 0u);
    installActionPlan(job, 1991, nullptr, "1.0");
    EXPECT_EQ(job->actionCount, 0u);
    // A plain free is enough here, because the last two plans left runtimeSteps null.
    free(job);
}

TEST(ActionPlan, OverlongPathIsAPlanErrorNotACutPath) {
    std::string longName(200, 'A');
    // Swaps the last four characters for .EXE, so the name stays 200 long and still looks like a
    // program. The length alone must cause the error.
    longName.replace(196, 4, ".EXE");
    Files files;
    files.add({longName.c_str(), FILE_ROLE_INSTALLER, 1});
    InstallJob* job = newJob();
    installActionPlan(job, 1990, files.get(), "1.0");
    EXPECT_NE(std::string(job->planError).find("has a setting too long"), std::string::npos) << job->planError;
    EXPECT_EQ(job->actionCount, 0u);
    free(job);
}

// ---- the stand-in play operations ----

struct Standin {
    // Zero means no child is waiting to be reaped. Both start functions set it, while poll and
    // stop clear it.
    pid_t pid = 0;
    // Counts refused starts too, so 0 proves that the installer code never reached the start
    // operation.
    int starts = 0;
    int stops = 0;
    bool refuse = false;
    // May be empty, which imitates a start that fails without giving a reason.
    std::string refuseText;
    std::string dosCall;       // the arguments of the last DOS start, one per line
    WineStartRequest wine{};   // the last Windows start
};

// Global because the operations are plain functions and ignore their context argument. The fixture
// replaces it before each test.
Standin g_standin;

// Blocks until the child ends. The status is written only when the caller wants it and the child
// was really reaped; death by a signal counts as 128. The pid is then cleared so it cannot be
// signalled again.
void reap(int* status) {
    int st = 0;
    if (g_standin.pid > 0 && waitpid(g_standin.pid, &st, 0) == g_standin.pid && status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    g_standin.pid = 0;
}

// DOSBox stand-in: runs the program file (a shell script here) with the
// command's words as its arguments, in the working folder.
bool standinDos(void*, int32_t gameId, const char* folder, const char* command, int32_t year, uint32_t memsize,
                const char* cycles, const char* cyclesProtected, const char* workdir, const char* mount,
                const char* title, char* error, size_t errorSize) {
    g_standin.starts++;
    char line[4096];
    // Records the arguments one per line before a refusal is considered, so a test can compare the
    // complete call with a single string.
    snprintf(line, sizeof line, "%d\n%s\n%s\n%d\n%u\n%s\n%s\n%s\n%s\n%s", gameId, folder, command, year, memsize,
             cycles, cyclesProtected, workdir, mount, title);
    g_standin.dosCall = line;
    if (g_standin.refuse) {
        snprintf(error, errorSize, "%s", g_standin.refuseText.c_str());
        return false;
    }
    std::vector<std::string> words;
    std::string cmd = command;
    size_t at = 0;
    // Splits at spaces and drops empty words from doubled spaces. The command needs at least one
    // word, because words[0] is used below without a check.
    while (at < cmd.size()) {
        size_t end = cmd.find(' ', at);
        if (end == std::string::npos) end = cmd.size();
        if (end > at) words.push_back(cmd.substr(at, end - at));
        at = end + 1;
    }
    // DOS paths take either slash.
    for (char& ch : words[0])
        if (ch == '\\') ch = '/';
    std::string program = std::string(folder) + "/" + words[0];
    // The working folder is joined unchanged, without the slash conversion that the program name
    // gets.
    std::string cwd = workdir[0] ? std::string(folder) + "/" + workdir : std::string(folder);
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit so that it does not run the test program's exit handlers or
        // flush its buffers. The codes 120 and 127 reach the poll like any exit status of a setup
        // program.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        std::vector<char*> argv;
        argv.push_back((char*)"/bin/sh");
        argv.push_back(program.data());
        for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].data());
        argv.push_back(nullptr);
        // The shell is given the file as a script, so setup files need no execute permission.
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    g_standin.pid = pid;
    return pid > 0;
}

// True means nothing is running any more. Without a child the status is left as it was; a running
// child makes waitpid return 0 because of WNOHANG, and the answer is false.
bool standinPoll(void*, int* status) {
    if (g_standin.pid <= 0) return true;
    int st = 0;
    pid_t r = waitpid(g_standin.pid, &st, WNOHANG);
    if (r == 0) return false;
    if (r == g_standin.pid) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    g_standin.pid = 0;
    return true;
}

// May be called when nothing runs: the call is counted and no signal is sent. A live child is
// killed and then waited for, so no zombie stays behind for the next test.
void standinStop(void*) {
    g_standin.stops++;
    if (g_standin.pid > 0) {
        kill(g_standin.pid, SIGKILL);
        reap(nullptr);
    }
}

// Wine stand-in: the build's bin/wine started with the request's argument
// list through the launcher's own Wine process start.
bool standinWindows(void*, int32_t, const WineStartRequest* request, const char*, char* error, size_t errorSize) {
    g_standin.starts++;
    // Kept before the refusal check, so that the request can be examined after the step has
    // returned.
    g_standin.wine = *request;
    if (g_standin.refuse) {
        snprintf(error, errorSize, "%s", g_standin.refuseText.c_str());
        return false;
    }
    // The request's arguments start with the Windows program, not with Wine, so the build's own
    // binary goes in front as argv[0].
    std::string wine = std::string(request->wineBuild) + "/bin/wine";
    std::vector<const char*> argv{wine.c_str()};
    for (int i = 0; i < request->argCount; i++) argv.push_back(request->args[i]);
    argv.push_back(nullptr);
    WineCommand command{};
    command.argv = argv.data();
    command.workdir = request->workdir;
    command.prefix = request->prefix;
    command.dllOverrides = request->dllOverrides;
    command.logPath = request->logPath;
    // The pid goes to the same field as a DOS child, which lets one poll and one stop operation
    // serve both kinds of start.
    g_standin.pid = wineSpawn(&command, nullptr, 0);
    return g_standin.pid > 0;
}

// Gives each test a data folder of its own and replaces two globals, the install queue and the
// play operations. The XDG variables point into the temporary folder as well, which keeps the
// user's real settings and library out of the tests.
class Actions : public ::testing::Test {
protected:
    TempDir tmp;
    EnvGuard env;
    std::string game, data, record;
    InstallJob* job = nullptr;
    InstallQueue savedQueue{};

    void SetUp() override {
        logSetLevel(LOG_INFO);
        data = tmp.file("data");
        game = data + "/games/77";
        // Outside the game folder, so the notes the scripts write there never count as files of
        // the game.
        record = tmp.file("record");
        mkdir(record.c_str(), 0700);
        mkdirs(game);
        mkdirs(data + "/library");
        env.set("XDG_DATA_HOME", tmp.path.c_str());
        env.set("XDG_STATE_HOME", tmp.file("state").c_str());
        env.set("XDG_CONFIG_HOME", tmp.file("config").c_str());
        env.set("XDG_CACHE_HOME", tmp.file("cache").c_str());
        // Saved before dataDir is overwritten; TearDown puts the whole structure back.
        savedQueue = g_installQueue;
        snprintf(g_installQueue.dataDir, sizeof g_installQueue.dataDir, "%s", data.c_str());
        g_standin = Standin{};
        g_playBackend = PlayBackend{nullptr, standinDos, standinPoll, standinStop, standinWindows};
        job = newJob();
        snprintf(job->gameFolder, sizeof job->gameFolder, "%s", game.c_str());
        snprintf(job->manifestPath, sizeof job->manifestPath, "%s/library/77.manifest", data.c_str());
    }
    void TearDown() override {
        // A test that ended early may leave a child running, and it has to be gone before its
        // folders are removed.
        if (g_standin.pid > 0) standinStop(nullptr);
        g_playBackend = PlayBackend{};
        // The snapshot and the runtime steps belong to the job, so they are released before the
        // job itself.
        installPathListFree(&job->driveSnapshot);
        free(job->runtimeSteps);
        free(job);
        g_installQueue = savedQueue;
    }
    static void mkdirs(const std::string& path) {
        // Makes every leading part in turn: for /a/b first /a, then /a/b. Starting at 1 skips the
        // root slash, and failures for folders that already exist are ignored.
        for (size_t i = 1; i <= path.size(); i++)
            if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    void put(const std::string& path, const std::string& text) {
        mkdirs(path.substr(0, path.rfind('/')));
        ASSERT_TRUE(writeFile(path, text)) << path;
    }
    // A setup program: records its arguments and folder, exits as told.
    void setupScript(const std::string& rel, int exitCode, const std::string& extra = "") {
        // The extra text runs after the arguments and folder are recorded, with paths relative to
        // the working folder. The closing exit fixes the status whatever the extra commands
        // returned.
        put(game + "/" + rel,
            "printf '%s\\n' \"$@\" > '" + record + "/argv'\npwd > '" + record + "/pwd'\n" + extra + "exit " +
                std::to_string(exitCode) + "\n");
    }
    // Steps the DOS actions until the job leaves state 5 (bounded).
    void runDos() {
        // If the time runs out this simply returns, and the caller's check of the state reports
        // the failure.
        waitFor(30000, [&] {
            if (job->state == INSTALL_ACTIONS) installActionStepDos(job);
            return job->state != INSTALL_ACTIONS;
        }, 5);
    }
};

TEST_F(Actions, DosInstallerRunsThenConfiguratorsAreSkipped) {
    // The extra line writes to ../NEW.DAT, which lands in the game folder only if the setup really
    // runs inside INSTALL.
    setupScript("INSTALL/SETUP.EXE", 0, "echo installed > ../NEW.DAT\n");
    put(game + "/GAME.EXE", "MZ");
    // The length of 8 is given because the content holds zero bytes that would otherwise end the
    // string.
    put(game + "/SOUND.CFG", std::string("\x04\x00\x20\x02\x00\x00\x00\x00", 8));
    Files files;
    files.add({"INSTALL\\SETUP.EXE", FILE_ROLE_INSTALLER, 1, true, "1.0", false, "", "/q C:\\GAME", "Asennus",
               "INSTALL"});
    files.add({"SETSOUND.EXE", FILE_ROLE_CONFIGURATOR, 2, true, "1.0", true});
    files.add({"SETUP2.EXE", FILE_ROLE_CONFIGURATOR, 3, true, "1.0", true});
    files.add({"OPTIONS.EXE", FILE_ROLE_CONFIGURATOR, 4});
    files.add({"GAME.EXE", FILE_ROLE_GAME, 0});
    // Index 4 is GAME.EXE. Its cycles setting is also what the installer is started with, as the
    // recorded call below shows.
    files.entries[4].cpuCycles = "3000";
    installActionPlan(job, 1993, files.get(), "1.0");
    ASSERT_STREQ(job->planError, "");
    ASSERT_EQ(job->actionCount, 4u);
    // The colon of the argument fails the start-command check; without it
    // the installer starts.
    StderrCapture capture;
    installActionStepDos(job);
    EXPECT_EQ(job->state, INSTALL_FAILED);
    EXPECT_EQ(job->failure, INSTALL_FAIL_SETUP_START);
    EXPECT_STREQ(job->failureDetail, "INSTALL\\SETUP.EXE");
    // The command was turned down before the start operation was reached.
    EXPECT_EQ(g_standin.starts, 0);

    files.entries[0].arguments = "/q /d";
    installActionPlan(job, 1993, files.get(), "1.0");
    // The first attempt left the job failed, so its state and failure code are put back by hand
    // before stepping again.
    job->state = INSTALL_ACTIONS;
    job->failure = 0;
    installActionStepDos(job);
    // One step only starts the program and returns; later steps poll for its end.
    ASSERT_TRUE(job->setupRunning);
    EXPECT_STREQ(job->actionLabel, "Asennus");
    EXPECT_EQ(g_standin.dosCall,
              "77\n" + game + "\nINSTALL\\SETUP.EXE /q /d\n1993\n0\n3000\n\nINSTALL\n\nTestipeli");
    runDos();
    std::string log = capture.take();
    EXPECT_EQ(job->state, INSTALL_INSTALLED) << job->failureDetail << log;
    EXPECT_EQ(readFile(record + "/argv"), "/q\n/d\n");
    EXPECT_EQ(readFile(record + "/pwd"), game + "/INSTALL\n");
    EXPECT_EQ(readFile(game + "/NEW.DAT"), "installed\n");
    // OPTIONS.EXE is skipped as well, but it lacks the first-run flag and so is not kept for
    // later. Names are joined by a newline with none after the last.
    EXPECT_EQ(job->firstRunList, std::string("SETSOUND.EXE\nSETUP2.EXE"));
    EXPECT_TRUE(job->soundDone);
    EXPECT_TRUE(job->soundChanged);
    EXPECT_EQ(readFile(game + "/SOUND.CFG"), std::string("\x03\x00\x20\x02\x07\x01\x00\x00", 8));
    // The manifest was written after the installer and before the first
    // configurator, so it lists what the installer made.
    EXPECT_NE(readFile(job->manifestPath).find("NEW.DAT"), std::string::npos);
    EXPECT_NE(log.find("install: Testipeli: action 1/4 INSTALL\\SETUP.EXE"), std::string::npos) << log;
    EXPECT_NE(log.find("install: Testipeli: SETSOUND.EXE skipped, a setup program is never run during the download"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("install: Testipeli: OPTIONS.EXE skipped"), std::string::npos) << log;
    // The stop operation is called even though the setup ended by itself. Only a lower bound is
    // checked, because further calls do no harm.
    EXPECT_GE(g_standin.stops, 1);
    const LibraryEntry* entry = libraryFind(&g_library, 77);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->firstRun, "SETSOUND.EXE\nSETUP2.EXE");
}

// SETUP.EXE is never created on disk. A skipped configurator is not looked up, so its absence must
// not fail the job, and the sound and mouse files are still taken care of without any start.
TEST_F(Actions, OnlyAFirstRunConfigurator) {
    put(game + "/GAME.EXE", "MZ");
    put(game + "/DRV/MOUSE.MSE", "x");
    Files files;
    files.add({"SETUP.EXE", FILE_ROLE_CONFIGURATOR, 0, true, "1.0", true});
    files.add({"GAME.EXE", FILE_ROLE_GAME, 0});
    installActionPlan(job, 1992, files.get(), "1.0");
    StderrCapture quiet;
    runDos();
    EXPECT_EQ(job->state, INSTALL_INSTALLED) << job->failureDetail;
    EXPECT_STREQ(job->firstRunList, "SETUP.EXE");
    EXPECT_TRUE(job->soundDone);
    EXPECT_TRUE(job->soundChanged);
    EXPECT_TRUE(pathExists(game + "/DRV/MSE.CFG"));
    EXPECT_EQ(g_standin.starts, 0);
}

TEST_F(Actions, DosFailures) {
    struct Case {
        const char* what;
        const char* file;
        const char* arguments;
        int exitCode;
        bool refuse;
        const char* refuseText;
        bool noStart;
        uint32_t failure;
        const char* detail;
    };
    // Only a program that ran and returned non-zero gives SETUP_CLOSED; whatever prevents the
    // start gives SETUP_START. The detail is the start operation's own text, or the action's file
    // name when that text is empty.
    const Case cases[] = {
        {"exit status 1", "SETUP.EXE", "", 1, false, "", false, INSTALL_FAIL_SETUP_CLOSED, "SETUP.EXE"},
        {"missing program", "NOPE.EXE", "", 0, false, "", false, INSTALL_FAIL_SETUP_START, "NOPE.EXE"},
        {"not a program", "SETUP.TXT", "", 0, false, "", false, INSTALL_FAIL_SETUP_START, "SETUP.TXT"},
        {"shell text in the arguments", "SETUP.EXE", "a;rm", 0, false, "", false, INSTALL_FAIL_SETUP_START,
         "SETUP.EXE"},
        {"a start that fails with a text", "SETUP.EXE", "", 0, true, "no display", false, INSTALL_FAIL_SETUP_START,
         "no display"},
        {"a start that fails silently", "SETUP.EXE", "", 0, true, "", false, INSTALL_FAIL_SETUP_START, "SETUP.EXE"},
        {"no start operation", "SETUP.EXE", "", 0, false, "", true, INSTALL_FAIL_SETUP_START, "SETUP.EXE"},
    };
    for (const Case& c : cases) {
        setupScript("SETUP.EXE", c.exitCode);
        put(game + "/SETUP.TXT", "x");
        Files files;
        files.add({c.file, FILE_ROLE_INSTALLER, 0, true, "1.0", false, "", c.arguments});
        installActionPlan(job, 1990, files.get(), "1.0");
        job->state = INSTALL_ACTIONS;
        job->failure = 0;
        g_standin = Standin{};
        g_standin.refuse = c.refuse;
        g_standin.refuseText = c.refuseText;
        g_playBackend.startDos = c.noStart ? nullptr : standinDos;
        StderrCapture quiet;
        runDos();
        EXPECT_EQ(job->state, INSTALL_FAILED) << c.what;
        EXPECT_EQ(job->failure, c.failure) << c.what;
        EXPECT_STREQ(job->failureDetail, c.detail) << c.what;
        EXPECT_FALSE(job->setupRunning) << c.what;
        EXPECT_STREQ(installFailureWord(job->failure),
                     c.failure == INSTALL_FAIL_SETUP_CLOSED ? "setup-closed" : "setup-start");
    }
}

TEST_F(Actions, CommandCheckAndStartResolve) {
    put(game + "/GAME.EXE", "MZ");
    put(game + "/BIN/RUN.BAT", "x");
    put(tmp.file("outside/EVIL.EXE"), "x");
    // One link is the program itself and the other a folder on the way to it. Both point to files
    // that exist, so a refusal can only be due to leaving the game folder.
    ASSERT_EQ(symlink(tmp.file("outside/EVIL.EXE").c_str(), (game + "/LINK.EXE").c_str()), 0);
    ASSERT_EQ(symlink(tmp.file("outside").c_str(), (game + "/OUT").c_str()), 0);
    // Names match ignoring case and with either slash. Absolute paths, any .. part, quotes, tabs,
    // a leading space and the characters > | % are refused; BIN/../GAME.EXE fails even though it
    // stays inside the folder. BIN fails for being a folder.
    const struct {
        const char* command;
        bool ok;
    } cases[] = {
        {"GAME.EXE", true},        {"game.exe", true},        {"GAME.EXE -x 1", true},
        {"BIN\\RUN.BAT /y", true}, {"BIN/RUN.BAT", true},      {"/GAME.EXE", false},
        {"\\GAME.EXE", false},     {"BIN/../GAME.EXE", false}, {"GAME.EXE a>b", false},
        {"GAME.EXE %1", false},    {"GAME.EXE a|b", false},    {"GAME.EXE \"a\"", false},
        {"GAME.EXE a\tb", false},  {"LINK.EXE", false},        {"OUT/EVIL.EXE", false},
        {"", false},               {" GAME.EXE", false},       {"BIN", false},
    };
    for (const auto& c : cases) EXPECT_EQ(installCommandCheck(game.c_str(), c.command), c.ok) << c.command;
    // The start file may carry arguments; only the program part has to exist.
    snprintf(job->startFile, sizeof job->startFile, "GAME.EXE -nosound");
    EXPECT_TRUE(installActionStartResolves(job));
    // DOS names are found ignoring case, as DOSBox finds them.
    snprintf(job->startFile, sizeof job->startFile, "bin\\run.bat");
    EXPECT_TRUE(installActionStartResolves(job));
    snprintf(job->startFile, sizeof job->startFile, "BIN\\NONE.BAT");
    EXPECT_FALSE(installActionStartResolves(job));
    snprintf(job->startFile, sizeof job->startFile, "OUT\\EVIL.EXE");
    EXPECT_FALSE(installActionStartResolves(job));
    snprintf(job->startFile, sizeof job->startFile, "..\\games\\77\\GAME.EXE");
    EXPECT_FALSE(installActionStartResolves(job));
}

TEST(ActionArguments, SilentSwitchesByKind) {
    // The setup and its target as Windows sees them. The Windows fixture links C:\VNT\Peli to the
    // game folder, so installing there writes straight into it.
    const char* P = "C:\\VNT\\Peli\\SETUP.EXE";
    const char* T = "C:\\VNT\\Peli";
    // For msi the program is msiexec and the package becomes its argument. NSIS requires /D= to
    // come last and without quotes, so its position matters. A kind that is empty or not known
    // gets the bare program with no switches.
    const struct {
        const char* kind;
        std::vector<std::string> args;
    } cases[] = {
        {"msi", {"msiexec", "/qn", "/i", P}},
        {"inno", {P, "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/DIR=C:\\VNT\\Peli"}},
        {"nsis", {P, "/S", "/D=C:\\VNT\\Peli"}},
        {"installshield", {P, "-s"}},
        {"wise", {P, "/s"}},
        {"createinstall", {P, "/s"}},
        {"setupfactory", {P, "/S"}},
        {"none", {P}},
        {"", {P}},
        {"unknown", {P}},
    };
    for (const auto& c : cases) {
        char args[WINE_START_ARGS_MAX][WINE_START_ARG_SIZE];
        int n = installSetupArguments(c.kind, P, T, args, WINE_START_ARGS_MAX);
        // The guard keeps a negative count from forming a backwards range.
        std::vector<std::string> got(args, args + (n > 0 ? n : 0));
        EXPECT_EQ(got, c.args) << c.kind;
    }
    char args[WINE_START_ARGS_MAX][WINE_START_ARG_SIZE];
    // This target alone fills a whole argument slot, leaving no room for /DIR= or the closing
    // zero. The result must be 0 arguments, not a list with a shortened path.
    std::string longTarget(WINE_START_ARG_SIZE, 'x');
    EXPECT_EQ(installSetupArguments("inno", P, longTarget.c_str(), args, WINE_START_ARGS_MAX), 0);
}

// Adds a Wine folder whose drive_c holds a link to the game folder, and places the job where its
// Windows actions are due. Tests call the step themselves and join the worker thread in place of
// the pump.
class WindowsActions : public Actions {
protected:
    std::string prefix, runtime;
    WineRuntime wine{};
    void SetUp() override {
        // First, because the base creates the data folder and the job that the lines below use.
        Actions::SetUp();
        wineRuntimeInit(&wine, data.c_str(), nullptr);
        job->runtime = &wine;
        job->state = INSTALL_WINDOWS;
        job->windows = 1;
        job->winState = 2;
        prefix = data + "/prefixes/77";
        runtime = data + "/runtime";
        snprintf(job->prefixPath, sizeof job->prefixPath, "%s", prefix.c_str());
        snprintf(job->installLog, sizeof job->installLog, "%s/install.log", runtime.c_str());
        mkdirs(prefix + "/drive_c/windows");
        mkdirs(prefix + "/drive_c/VNT");
        put(prefix + "/drive_c/windows/system.ini", "old");
        ASSERT_EQ(symlink(game.c_str(), (prefix + "/drive_c/VNT/Peli").c_str()), 0);
    }
    // The stand-in Wine of a build: records argv, its folder and the
    // environment, installs a few files into drive_c and exits as told.
    void wineScript(const std::string& build, int exitCode) {
        // Each thing the script writes tests one collection rule: a new tree under Program Files,
        // a new folder inside the existing VNT, a shortcut, and a file that was already there.
        std::string path = runtime + "/" + build + "/bin/wine";
        put(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "/argv'\npwd > '" + record +
                      "/pwd'\necho \"$WINEPREFIX|$WINEDLLOVERRIDES|$WINEDEBUG\" > '" + record +
                      "/env'\nmkdir -p \"$WINEPREFIX/drive_c/Program Files/Peli\" \"$WINEPREFIX/drive_c/VNT/Extra\"\n"
                      "echo data > \"$WINEPREFIX/drive_c/Program Files/Peli/peli.dat\"\n"
                      "echo x > \"$WINEPREFIX/drive_c/VNT/Extra/a.txt\"\n"
                      "echo link > \"$WINEPREFIX/drive_c/Peli.lnk\"\n"
                      "echo new > \"$WINEPREFIX/drive_c/windows/system.ini\"\n"
                      "exit " +
                      std::to_string(exitCode) + "\n");
        // Wine is started by its path and not through /bin/sh, so the script needs execute
        // permission.
        chmod(path.c_str(), 0755);
    }
    void stepUntilWorker() {
        // Ends when a worker thread has started or the job has left the Windows state. The step is
        // not called while a worker is running.
        waitFor(30000, [&] {
            if (job->state == INSTALL_WINDOWS && !job->workerRunning) installActionStepWindows(job);
            return !(job->state == INSTALL_WINDOWS && !job->workerRunning);
        }, 5);
    }
    void joinWorker() {
        // Without a running worker the thread handle is not valid to join. After the join, the
        // worker's results can be read without a race, and the flag is cleared as the next step
        // expects.
        if (!job->workerRunning) return;
        pthread_join(job->thread, nullptr);
        job->workerRunning = 0;
    }
};

TEST_F(WindowsActions, InnoSetupRunsSilentlyAndItsFilesAreCollected) {
    wineScript("wine-11.22-wow64", 0);
    put(game + "/SETUP/SETUP.EXE", "MZ");
    Files files;
    // The arguments /ignored do not appear in the recorded call: for a known kind the silent
    // switches take the place of the entry's own arguments.
    files.add({"SETUP/SETUP.EXE", FILE_ROLE_INSTALLER, 1, true, "1.0", false, "inno", "/ignored"});
    files.add({"CONFIG.EXE", FILE_ROLE_CONFIGURATOR, 0, true, "1.0", true});
    installActionPlan(job, 1999, files.get(), "1.0");
    StderrCapture capture;
    // The configurator (order 0) is skipped first.
    EXPECT_FALSE(installActionStepWindows(job));
    // Order 0 sorts the configurator ahead of the installer, although it was added second. In a
    // Windows job it is not noted for the first run, despite its flag.
    EXPECT_EQ(job->actionPos, 1u);
    EXPECT_STREQ(job->firstRunList, "");
    stepUntilWorker();
    ASSERT_EQ(job->state, INSTALL_WINDOWS) << job->failureDetail;
    // The setup has ended and its files are being collected; the next action waits until this
    // returns to 2.
    EXPECT_EQ(job->winState, 3u);
    // The Wine folder worker collects what the setup installed.
    joinWorker();
    EXPECT_TRUE(job->workerOk) << job->workerError;
    std::vector<std::string> want = {"C:\\VNT\\Peli\\SETUP\\SETUP.EXE", "/VERYSILENT", "/SUPPRESSMSGBOXES",
                                     "/NORESTART", "/SP-", "/DIR=C:\\VNT\\Peli"};
    std::string argv;
    for (auto& a : want) argv += a + "\n";
    EXPECT_EQ(readFile(record + "/argv"), argv);
    // The entry names no working folder, so the setup runs in the folder that holds it.
    EXPECT_EQ(readFile(record + "/pwd"), game + "/SETUP\n");
    EXPECT_EQ(readFile(record + "/env"), prefix + "|mshtml=;winemenubuilder.exe=d|err+all,fixme-all\n");
    EXPECT_STREQ(g_standin.wine.wineBuild, (runtime + "/wine-11.22-wow64").c_str());
    EXPECT_STREQ(g_standin.wine.packFolder, (runtime + "/pack").c_str());
    EXPECT_STREQ(g_standin.wine.logPath, job->installLog);
    // What stood in drive_c before the setup (its snapshot) stays; the
    // rest moved into the game folder.
    std::string log = capture.take();
    // Collected files keep their path below drive_c, now under _installed in the game folder.
    EXPECT_EQ(readFile(game + "/_installed/Program Files/Peli/peli.dat"), "data\n");
    EXPECT_EQ(readFile(game + "/_installed/VNT/Extra/a.txt"), "x\n");
    // The shortcut is new but is not collected, and system.ini stays because the snapshot already
    // had it.
    EXPECT_FALSE(pathExists(game + "/_installed/Peli.lnk"));
    EXPECT_FALSE(pathExists(game + "/_installed/windows/system.ini"));
    EXPECT_TRUE(pathExists(prefix + "/drive_c/Peli.lnk"));
    EXPECT_TRUE(pathExists(game + "/SETUP/SETUP.EXE"));
    // The snapshot serves one setup and is released once its files are collected.
    EXPECT_EQ(job->driveSnapshot.count, 0u);
    EXPECT_NE(log.find("install: Testipeli: Windows action 2/2 SETUP/SETUP.EXE (inno)"), std::string::npos) << log;
    EXPECT_NE(log.find("install: Testipeli: CONFIG.EXE skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("wine: 2 installed entries moved into the game folder"), std::string::npos) << log;

    // The pump moves on (winState 3 to 2, next action) and the step then
    // reports the runtime steps due.
    job->winState = 2;
    job->actionPos++;
    job->setupRunning = 0;
    // True tells the caller that no action is left; the earlier calls returned false because there
    // was still work.
    EXPECT_TRUE(installActionStepWindows(job));
}

TEST_F(WindowsActions, SixteenBitBuildAndFailures) {
    wineScript("wine-11.22-full", 1);
    put(game + "/INSTALL.EXE", "MZ");
    Files files;
    files.add({"INSTALL.EXE", FILE_ROLE_INSTALLER, 1, true, "1.0", false, "nsis"});
    installActionPlan(job, 1995, files.get(), "1.0");
    job->needsWin16 = 1;
    StderrCapture quiet;
    stepUntilWorker();
    EXPECT_EQ(job->state, INSTALL_FAILED);
    EXPECT_EQ(job->failure, INSTALL_FAIL_SETUP_CLOSED);
    // A failed setup must also release the snapshot taken before it.
    EXPECT_EQ(job->driveSnapshot.count, 0u);
    EXPECT_STREQ(g_standin.wine.wineBuild, (runtime + "/wine-11.22-full").c_str());
    EXPECT_EQ(readFile(record + "/argv"), "C:\\VNT\\Peli\\INSTALL.EXE\n/S\n/D=C:\\VNT\\Peli\n");

    const struct {
        const char* what;
        const char* file;
        bool refuse;
        const char* text;
        bool noStart;
        const char* detail;
    } cases[] = {
        {"missing setup", "GONE.EXE", false, "", false, "GONE.EXE"},
        {"refused with a text", "INSTALL.EXE", true, "Xvfb did not start", false, "Xvfb did not start"},
        {"refused silently", "INSTALL.EXE", true, "", false, "INSTALL.EXE"},
        {"no start operation", "INSTALL.EXE", false, "", true, "INSTALL.EXE"},
        {"a link out of the game folder", "LINK.EXE", false, "", false, "LINK.EXE"},
    };
    put(tmp.file("outside/EVIL.EXE"), "MZ");
    ASSERT_EQ(symlink(tmp.file("outside/EVIL.EXE").c_str(), (game + "/LINK.EXE").c_str()), 0);
    for (const auto& c : cases) {
        Files f;
        f.add({c.file, FILE_ROLE_INSTALLER, 1, true, "1.0", false, "wise"});
        installActionPlan(job, 1995, f.get(), "1.0");
        job->state = INSTALL_WINDOWS;
        g_standin = Standin{};
        g_standin.refuse = c.refuse;
        g_standin.refuseText = c.text;
        g_playBackend.startWindows = c.noStart ? nullptr : standinWindows;
        // One step is enough, because each of these cases fails before a child process exists.
        installActionStepWindows(job);
        EXPECT_EQ(job->state, INSTALL_FAILED) << c.what;
        EXPECT_EQ(job->failure, INSTALL_FAIL_SETUP_START) << c.what;
        EXPECT_STREQ(job->failureDetail, c.detail) << c.what;
        // No snapshot may remain when the start itself fails, whichever check stopped it.
        EXPECT_EQ(job->driveSnapshot.count, 0u) << c.what;
    }
}

TEST_F(WindowsActions, SelfExtractingSetupGoesToTheWorkerAndIsNeverRun) {
    // A program with a zip of the game's files after it.
    std::string zip = wineFixtureZip(data, {{"PELI.EXE", "MZ game"}});
    ASSERT_FALSE(zip.empty());
    // Two stub bytes and then the zip, so its signature is at offset 2.
    put(game + "/SETUP.EXE", "MZ" + zip);
    Files files;
    files.add({"SETUP.EXE", FILE_ROLE_INSTALLER, 1, true, "1.0", false, "sfx", "", "Puretaan"});
    installActionPlan(job, 1997, files.get(), "1.0");
    EXPECT_FALSE(installActionStepWindows(job));
    // Marked as running although no process exists: unpacking happens in the worker thread, and
    // the label is shown meanwhile.
    EXPECT_TRUE(job->setupRunning);
    EXPECT_TRUE(job->workerRunning);
    EXPECT_STREQ(job->actionLabel, "Puretaan");
    joinWorker();
    EXPECT_TRUE(job->workerOk) << job->workerError;
    EXPECT_EQ(readFile(game + "/PELI.EXE"), "MZ game");
    // This step takes in the worker's result and moves to the next position. Only the step after
    // it finds no action left and returns true.
    EXPECT_FALSE(installActionStepWindows(job));
    EXPECT_EQ(job->actionPos, 1u);
    EXPECT_FALSE(job->setupRunning);
    EXPECT_TRUE(installActionStepWindows(job));
    EXPECT_EQ(g_standin.starts, 0);
}

TEST_F(WindowsActions, LeftoverInstallerPackagesRunBeforeCollecting) {
    // A setup that only unpacked an installer package: the start file is not
    // in the game folder, so the new .msi is installed with msiexec.
    std::string build = runtime + "/wine-11.22-full";
    // Both scripts append to one file, so its text also shows the order of the calls. Only the
    // full build is laid out here, so the collection has to pick it for this Wine folder.
    put(build + "/bin/wine",
        "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record + "/msi'\necho \"$DISPLAY\" >> '" + record +
            "/msi'\nmkdir -p \"$WINEPREFIX/drive_c/Games\"\necho g > \"$WINEPREFIX/drive_c/Games/GAME.EXE\"\n");
    put(build + "/bin/wineserver", "#!/bin/sh\necho stop >> '" + record + "/msi'\n");
    chmod((build + "/bin/wine").c_str(), 0755);
    chmod((build + "/bin/wineserver").c_str(), 0755);
    put(prefix + "/vnt-wine16", "");
    // Taken by hand, as no setup is started here. It must come before the package is written, or
    // Setup.MSI would count as old and be left alone.
    installPathListMake((prefix + "/drive_c").c_str(), &job->driveSnapshot);
    // The capital extension checks that packages are found ignoring case.
    put(prefix + "/drive_c/temp/Setup.MSI", "msi");
    job->startKnown = 1;
    // This file exists only after msiexec has run and its output has been moved to _installed. Its
    // absence is what makes the collection look for packages.
    snprintf(job->startFile, sizeof job->startFile, "_installed\\Games\\GAME.EXE");
    struct Display {
        int starts = 0, stops = 0;
    } display;
    // The lambdas capture nothing, so they convert to plain function pointers and reach the
    // counters through the context pointer. The name :97 must turn up as DISPLAY in the script's
    // record.
    SetupDisplay ops{&display,
                     [](void* c, char* name, size_t n, char* xauth, size_t) {
                         ((Display*)c)->starts++;
                         snprintf(name, n, ":97");
                         xauth[0] = 0;
                         return true;
                     },
                     [](void* c) { ((Display*)c)->stops++; }};
    StderrCapture capture;
    // Called directly on the test's own thread, so there is no worker to join before checking.
    installSetupCollect(job, &ops);
    std::string log = capture.take();
    EXPECT_EQ(display.starts, 1);
    // The display must be stopped as often as it was started.
    EXPECT_EQ(display.stops, 1);
    // msiexec gets the package by its Windows path, with the switches used for the msi kind, and
    // wineserver is called after it.
    EXPECT_EQ(readFile(record + "/msi"), "msiexec|/qn|/i|C:\\temp\\Setup.MSI|:97\nstop\n");
    EXPECT_NE(log.find("wine: msiexec temp/Setup.MSI ended with 0"), std::string::npos) << log;
    EXPECT_EQ(readFile(game + "/_installed/Games/GAME.EXE"), "g\n");
    // The package was new in drive_c too, so it is moved along with what it installed.
    EXPECT_TRUE(pathExists(game + "/_installed/temp/Setup.MSI"));
}

}  // namespace
