#pragma once
// One launcher of a test that runs several, each on a headless sway of its
// own: its installation, its compositor, its virtual keyboard and pointer
// and the running program. For the Wayland display tests only (the virtual
// input's protocol code comes with the Wayland layer).
#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "launcher_run.h"
#include "wayland_clients.h"

// The output of the tests' sway configuration, and the left button's code.
constexpr int PLAYER_OUTPUT_W = 1280, PLAYER_OUTPUT_H = 720;
constexpr uint32_t PLAYER_BUTTON_LEFT = 0x110;

struct LauncherPlayer {
    const WaylandCompositor* sway = nullptr;
    LauncherInstall inst;
    TestInputClient input = {};
    BackgroundProgram keyboard, program;
    // What the program printed before its latest start (a start empties the file).
    std::string printed;

    LauncherPlayer() = default;
    LauncherPlayer(const LauncherPlayer&) = delete;
    LauncherPlayer& operator=(const LauncherPlayer&) = delete;
    ~LauncherPlayer() {
        if (input.display) testInputClose(&input);
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
    }
    static void pause(int ms) { poll(nullptr, 0, ms); }

    std::string data() const { return inst.root.path + "/data/vnt-ruvva"; }
    std::string log() const { return readFile(inst.log()); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    bool waitLog(const std::string& text, int ms) const { return inst.waitForLog(text, ms); }
    // Waits until the log holds text at least count times, at most ms
    // (scaled for the build).
    bool waitCount(const std::string& text, int count, int ms) const {
        return waitFor(ms, [&] { return countOf(log(), text) >= count; }, 50);
    }
    // The whole output, kept in the installation as name.png.
    bool shot(const std::string& name, Picture* out) const {
        return compositorScreenshot(sway, inst.root.file(name + ".png"), out);
    }

    void moveTo(int x, int y) {
        testInputMoveTo(&input, (uint32_t)x, (uint32_t)y, PLAYER_OUTPUT_W, PLAYER_OUTPUT_H);
        pause(150);
    }
    void click(int x, int y) {
        moveTo(x, y);
        testInputButton(&input, PLAYER_BUTTON_LEFT, 1);
        pause(80);
        testInputButton(&input, PLAYER_BUTTON_LEFT, 0);
        pause(200);
    }
    void key(uint32_t code) {
        testInputKey(&input, code, 1);
        pause(80);
        testInputKey(&input, code, 0);
        pause(150);
    }
    // A line typed and sent with Return, through wtype.
    void type(const std::string& text) {
        runProgram({"/usr/bin/wtype", text}, compositorEnv(sway), 20);
        runProgram({"/usr/bin/wtype", "-k", "Return"}, compositorEnv(sway), 20);
    }

    // The virtual keyboard and pointer, made before the launcher starts so
    // that its seat has them; they outlive a restart of the program.
    bool startInput() {
        if (!inst.startKeyboard(&keyboard, sway)) return false;
        compositorExport(sway);
        return testInputOpen(&input);
    }
    // The launcher against the service at origin, its output in stdout.txt.
    bool startProgram(const std::string& origin) { return inst.start(&program, sway, origin); }
    // Ends the program as a user's session would (SIGTERM), waiting for it
    // a bounded while; its exit status, -1 when it had to be killed.
    int stop() {
        if (program.pid > 0) kill(program.pid, SIGTERM);
        waitFor(30000, [&] { return backgroundPoll(&program) != 0; }, 50);
        int status = program.pid < 0 ? program.status : -1;
        backgroundKill(&program);
        printed += readFile(inst.root.file("stdout.txt"));
        return status;
    }
};
