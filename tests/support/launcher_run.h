#pragma once
// The real launcher binary in a portable installation of its own (bin/ with
// the themes, res/), with its home and XDG folders in the same temporary
// folder, started against a compositor and the stand-in service.
#include <string>
#include <vector>

#include "test_util.h"
#include "wayland_compositor.h"

struct LauncherInstall {
    TempDir root;
    std::string bin() const { return root.path + "/bin"; }
    std::string log() const { return root.path + "/bin/log.txt"; }
    // Copies the built program, its themes and resources.
    bool make();
    // A saved login: token, user id, presence, name, avatar, admin flag.
    void signIn(const std::string& token, int userId, const std::string& name);
    // The environment for a start against the service at origin.
    std::vector<std::string> env(const WaylandCompositor* compositor, const std::string& origin) const;
    // Waits (bounded) until the log holds text.
    bool waitForLog(const std::string& text, int ms) const;
};

// Mean colour of a region of an RGB picture.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    void mean(int x, int y, int rw, int rh, double out[3]) const;
    bool load(const std::string& png);
};
