// The DOS start end to end on a real private Xvfb, with a stand-in for the
// emulator that records its command line, folder, environment and
// configuration and then shows a window: the exact argument list, the "-c"
// lines, the capture of the stand-in's picture, and the failed starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "play/dos.h"
#include "play/session.h"
#include "play/stop.h"
#include "play_support.h"
#include "prefs/prefs.h"
#include "test_util.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

// Uses lstat, so a dangling symbolic link still counts as existing. Any lstat failure, a missing
// parent folder included, reads as absent.
static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What the stand-in saw.
struct Record {
    // Keeps order and duplicates, which the exact comparison needs. In the two maps below, a later
    // line with the same key replaces the earlier one.
    std::vector<std::string> argv;
    std::map<std::string, std::string> env, items;
    std::string conf;
};

// A launcher layout: <root>/bin is the executable folder, <root>/res holds
// the emulator stand-in, the key map and the runtime files; <root>/game is
// the game folder and <root>/run the runtime folder.
struct DosFixture {
    TempDir tmp;
    std::string exe, game, run, record;
    // Owned by the fixture: the destructor stops it before deleting it, so tests must not delete
    // it themselves.
    PlaySession* session = new PlaySession();
    std::string savedRuntime;

    // Each switch leaves one piece out of the layout. Without the emulator or the key map a start
    // fails, while a start without a request works even when the runtime files are absent.
    DosFixture(bool withDosbox = true, bool withMap = true, bool withRuntime = true) {
        session->pictureEvent = {-1, -1};
        session->soundEvent = {-1, -1};
        exe = tmp.file("bin");
        game = tmp.file("game");
        run = tmp.file("run");
        record = tmp.file("record.json");
        mkdir(exe.c_str(), 0700);
        mkdir(game.c_str(), 0700);
        mkdir(run.c_str(), 0700);
        mkdir(tmp.file("res").c_str(), 0700);
        mkdir(tmp.file("res/dosbox-staging").c_str(), 0700);
        mkdir(tmp.file("res/runtime").c_str(), 0700);
        if (withDosbox) {
            std::string stub = tmp.file("res/dosbox-staging/dosbox");
            writeFile(stub, readFile(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_dosbox.py"));
            // The script is launched as a program, so its owner needs the execute bit.
            chmod(stub.c_str(), 0700);
        }
        if (withMap) writeFile(tmp.file("res/host.map"), "key_esc \"key 41\"\n");
        if (withRuntime) writeFile(tmp.file("res/runtime/CWSDPMI.VER"), "r7\n");
        // The value 12345 shows which source won: it reaches the command line when there is no
        // request, and gives way to a request's own cycles.
        writeFile(game + "/dosbox.conf", "[cpu]\ncpu_cycles = 12345\n");
        const char* old = getenv("XDG_RUNTIME_DIR");
        // Copied before setenv, which may invalidate the pointer getenv returned. Unset and empty
        // are both saved as "", and the destructor unsets the variable in both cases.
        savedRuntime = old ? old : "";
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("PLAY_DOS_RECORD", record.c_str(), 1);
        setenv("PLAY_DOS_MODE", "window", 1);
        char self[1200];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink does not terminate its result, so one byte was kept spare for this. On failure
        // n is -1 and the path becomes the empty string.
        self[n > 0 ? n : 0] = 0;
        setenv("PLAY_DOS_CLIENT", self, 1);
    }
    ~DosFixture() {
        // Runs while the temporary folder still exists, since tmp is destroyed only after this
        // body. A test may already have stopped the session, so a second stop has to be harmless.
        playStop(session);
        if (savedRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        delete session;
    }
    bool start(const DosStartRequest* request) {
        return playStartIn(session, game.c_str(), request, exe.c_str());
    }
    // Reads lines of the form key, tab, value and skips those without a tab. An env value is split
    // at its first equals sign, so "A=b=c" gives A the value "b=c". The output is meaningful only
    // when this returns true.
    bool waitRecord(Record* out) {
        if (!playWaitForText(record, "end", 10000)) return false;
        std::istringstream in(readFile(record));
        std::string line;
        while (std::getline(in, line)) {
            size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            std::string key = line.substr(0, tab), value = line.substr(tab + 1);
            if (key == "argv") out->argv.push_back(value);
            else if (key == "env") out->env[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
            else out->items[key] = value;
        }
        out->conf = readFile(record + ".conf");
        return true;
    }
};

TEST(PlayDosStart, RunsTheEmulatorWithTheExactCommandLine) {
    DosFixture f;
    mkdir((f.game + "/GAME").c_str(), 0700);
    writeFile(f.game + "/GAME/PLAY.EXE", "MZ");
    // The request has no field set for the sound card; the "sb2" in this file is what appears as
    // sbtype=sb2 below.
    writeFile(f.game + "/vnt-sound.done", "sb2\n");
    writeFile(f.game + "/vnt.toml", "mouse_interval_ms = 50\n");
    // Differs from the 50 in the game's vnt.toml, so the later check shows that the game's value
    // wins over the preference.
    g_prefs.mouseInterval = 8;
    DosStartRequest request = {};
    // The folder part is split off: the expected lines hold "cd GAME" and then "PLAY.EXE -x".
    request.command = "GAME/PLAY.EXE -x";
    request.year = 1993;
    request.memsizeMb = 32;
    request.runDpmiHost = 1;
    request.cycles = "3000";
    request.codePage = "850";
    ASSERT_TRUE(f.start(&request)) << f.session->error;
    EXPECT_EQ(f.session->state, PLAY_RUNNING);
    EXPECT_EQ(f.session->launched, 1);
    EXPECT_EQ(f.session->mouseIntervalMs, 50);
    EXPECT_GT(f.session->firstPid, 0);
    EXPECT_NE(f.session->inputDisplay, nullptr);

    Record doc;
    ASSERT_TRUE(f.waitRecord(&doc));
    const std::string runtime = f.run;
    const std::string pid = std::to_string(getpid());
    const std::string res = f.exe + "/../res";
    // Order is part of the check. The mounts have to precede -securemode, which disables further
    // mounting in DOSBox, and "exit" comes last so that the emulator closes when the game returns.
    std::vector<std::string> expected = {
        "--noprimaryconf", "--nolocalconf", "--noautoexec", "--conf", f.game + "/dosbox.conf",
        "--set", "mapperfile=" + runtime + "/vnt-ruvva-" + pid + ".map",
        "--set", "output=texturenb", "--set", "aspect=off", "--set", "integer_scaling=vertical",
        "--set", "cpu_cycles=3000", "--set", "cpu_cycles_protected=3000", "--set", "sbtype=sb2",
        "--set", "rate=44100", "--set", "blocksize=1024", "--set", "prebuffer=20", "--set", "shader=nearest",
        "--set", "deinterlacing=off", "--set", "dedithering=off", "--set", "vsync=off",
        "--set", "memsize=32",
        "--set", "fullscreen=false", "--set", "window_size=720x480", "--set", "window_position=0,0",
        "--set", "window_decorations=false", "--set", "mouse_capture=onstart", "--set", "mouse_middle_release=off",
        "--set", "keyboard_layout=us 850",
        "--set", "capture_dir=" + runtime + "/vnt-ruvva-" + pid + ".shots",
        "-c", "mount c .",
        "-c", "mount r \"" + res + "/runtime\"",
        "-c", "set PATH=%PATH%;R:\\",
        "-c", "R:\\CWSDPMI.EXE -p -x",
        "-c", "c:",
        "-c", "Z:\\CONFIG.COM -securemode",
        "-c", "cd GAME",
        "-c", "PLAY.EXE -x",
        "-c", "exit",
    };
    EXPECT_EQ(doc.argv, expected);
    EXPECT_EQ(doc.items["cwd"], f.game);
    EXPECT_EQ(doc.env["DISPLAY"], ":" + std::to_string(f.session->display));
    EXPECT_EQ(doc.env["XAUTHORITY"], std::string(f.session->xauthPath));
    EXPECT_EQ(doc.env["SDL_AUDIODRIVER"], "disk");
    EXPECT_EQ(doc.env["SDL_DISKAUDIOFILE"], std::string(f.session->fifoPath));
    EXPECT_EQ(doc.items["sound_is_fifo"], "1");
    EXPECT_EQ(doc.items["fds"], "0") << "descriptors leaked into the emulator";
    EXPECT_EQ(doc.conf, "[cpu]\ncpu_cycles = 12345\n");
    EXPECT_EQ(readFile(f.session->mapPath), "key_esc \"key 41\"\n");

    // The stand-in's window reaches the frame through the capture thread.
    bool seen = waitFor(
        10000,
        [&] {
            // The capture thread writes the frame, so its pixels are read only under this lock.
            std::lock_guard<std::mutex> lock(f.session->frameMutex);
            const uint8_t* p = f.session->frame + ((size_t)240 * PLAY_FRAME_WIDTH + 360) * 4;
            return p[0] == 0x20 && p[1] == 0x40 && p[2] == 0x80 && p[3] == 255;
        },
        20);
    EXPECT_TRUE(seen);

    // Copied before the stop, so the checks below do not depend on what playStop leaves in these
    // fields.
    std::string map = f.session->mapPath, fifo = f.session->fifoPath, shots = f.session->shotsDir,
                xauth = f.session->xauthPath;
    playStop(f.session);
    for (const std::string& path : {map, fifo, shots, xauth}) EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(f.session->firstPid, 0);
    EXPECT_EQ(f.session->xvfbPid, 0);
}

TEST(PlayDosStart, NoRequestStartsAtThePromptWithoutCommandLines) {
    DosFixture f(true, true, false);
    ASSERT_TRUE(f.start(nullptr)) << f.session->error;
    Record doc;
    ASSERT_TRUE(f.waitRecord(&doc));
    std::vector<std::string> args = doc.argv;
    for (const std::string& a : args) EXPECT_NE(a, "-c");
    // The game's own configuration gives the cycles; no memsize, no sbtype,
    // no keyboard layout.
    std::string joined;
    // The newline after each argument lets a search match a value to its end: "cpu_cycles=12345\n"
    // would not match 123456.
    for (const std::string& a : args) joined += a + "\n";
    EXPECT_NE(joined.find("cpu_cycles=12345\n"), std::string::npos);
    EXPECT_NE(joined.find("cpu_cycles_protected=12345\n"), std::string::npos);
    EXPECT_EQ(joined.find("memsize="), std::string::npos);
    EXPECT_EQ(joined.find("sbtype="), std::string::npos);
    EXPECT_EQ(joined.find("keyboard_layout="), std::string::npos);
}

TEST(PlayDosStart, FailedStartsLeaveTheReasonAndNothingBehind) {
    struct Case {
        bool dosbox, map;
        std::string reasonStart;
    };
    const Case cases[] = {
        {true, false, "the DOSBox key map is missing"},
        {false, true, "DOSBox Staging is missing: "},
    };
    for (const Case& c : cases) {
        DosFixture f(c.dosbox, c.map);
        // Nor a packaged emulator on the PATH to fall back on.
        const char* oldPath = getenv("PATH");
        const std::string savedPath = oldPath ? oldPath : "";
        setenv("PATH", f.tmp.file("res").c_str(), 1);
        DosStartRequest request = {};
        request.command = "GAME.EXE";
        EXPECT_FALSE(f.start(&request));
        // Put back before any check, so the changed PATH lasts only for the start itself.
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(f.session->state, PLAY_FAILED);
        // rfind with position 0 can match only at the beginning, so this tests for a prefix and
        // allows a path to follow the reason.
        EXPECT_EQ(std::string(f.session->error).rfind(c.reasonStart, 0), 0u) << f.session->error;
        if (!c.dosbox) {
            EXPECT_NE(std::string(f.session->error).find("/res/dosbox-staging/dosbox"), std::string::npos);
        }
        EXPECT_EQ(f.session->firstPid, 0);
        EXPECT_EQ(f.session->xvfbPid, 0);
        EXPECT_EQ(f.session->frame, nullptr);
        EXPECT_EQ(f.session->shareRing, nullptr);
        std::string pid = std::to_string(getpid());
        EXPECT_FALSE(exists(f.run + "/vnt-ruvva-" + pid + ".map"));
        EXPECT_FALSE(exists(f.run + "/vnt-ruvva-" + pid + ".audio"));
        EXPECT_FALSE(exists(f.record));
    }
}

TEST(PlayDosStart, UnsafeCommandIsRefusedBeforeTheEmulatorRuns) {
    DosFixture f;
    DosStartRequest request = {};
    // The line break would turn one start command into two DOS lines, so the whole command is
    // refused rather than cut at the break.
    request.command = "GAME.EXE\r\nformat c:";
    EXPECT_FALSE(f.start(&request));
    EXPECT_STREQ(f.session->error, "the start command cannot be given to DOS");
    EXPECT_EQ(f.session->state, PLAY_FAILED);
    EXPECT_EQ(f.session->xvfbPid, 0);  // the server made for it is stopped again
    EXPECT_FALSE(exists(f.record));
}
