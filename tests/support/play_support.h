#pragma once
// Test helpers of the play session: a private Xvfb started the launcher's
// way, a small X client that paints known colours and records the input
// it receives, and bounded waits.
#include <string>
#include <sys/types.h>

#include "play/session.h"

// Runs the client when this program was started as one (argv[1] is
// "--play-client"); call it from a constructor of the test program.
// Returns only when the arguments are not the client's.
void playClientMaybeRun(int argc, char** argv);

struct PlayClientLook {
    int x = 0, y = 0, width = 720, height = 480;
    unsigned background = 0x000000;   // 0xRRGGBB
    int boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
    unsigned box = 0xFFFFFF;
    bool askFullscreen = false;       // send a _NET_WM_STATE full-screen request once mapped
    bool transient = false;           // not used by the client itself
};

// Starts the client on ":<display>" with the X authority file; it writes
// one line per event into recordPath ("ready" once painted). pid or -1.
pid_t playClientStart(int display, const char* xauthPath, const std::string& recordPath, const PlayClientLook& look);
void playClientStop(pid_t pid);

// Waits up to timeoutMs for a line containing text in the file.
bool playWaitForText(const std::string& path, const std::string& text, int timeoutMs);

// Starts Xvfb the DOS way (720 x 480) in the session with a new X
// authority file under dir; false with session->error.
// exeFolder: where the launcher's own Xvfb would be (a stand-in there is
// taken first).
bool playTestXvfbStart(PlaySession* session, const char* dir, const char* exeFolder = "/nonexistent");
// The Windows screen size, same handshake.
bool playTestXvfbStartWine(PlaySession* session, const char* dir, const char* exeFolder = "/nonexistent");
// Writes <folder>/Xvfb: the real server with the damage extension off.
void playTestXvfbWithoutDamage(const std::string& folder);
// Stops Xvfb by its pid and removes the authority file; true when the
// server process, its socket and its lock file are all gone.
bool playTestXvfbStop(PlaySession* session);

// What a test's server put under /tmp, noted while it runs. Once it is gone
// another test's server may take the same number at once: a socket file
// there is a leftover only when it is still the very file this one made.
struct PlayServerFiles {
    int display = -1;
    pid_t pid = 0;
    bool socketKnown = false;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    long socketChangedSec = 0, socketChangedNsec = 0;
};
// Call while the session's server runs (the start helpers above note it
// for playTestXvfbStop themselves).
PlayServerFiles playServerFilesOf(const PlaySession* session);
// True when the server's own socket file, or a lock file naming it, is
// still there; each is printed as "left: <path>".
bool playServerFilesLeft(const PlayServerFiles& files);
// Removes exactly those, as a killed server cannot.
void playServerFilesRemove(const PlayServerFiles& files);

// A launcher layout under root for a DOS start with the emulator's
// stand-in in its window mode: <root>/bin (the executable folder),
// <root>/res (stand-in, key map), <root>/game (the game folder). look is
// the stand-in client's picture (PLAY_DOS_SPEC), render the game's picture
// size it reports ("720x480").
void playStandInLayout(const std::string& root, const char* look, const char* render);

// The launcher's Windows support over Debian's packaged Wine, made by the
// launcher's own code once in "<folder of the test program>/wine-packaged"
// and kept there; the runtime folder, or false (error says why).
bool playPackagedWineRuntime(std::string* runtime, std::string* error);
