// The one test of a game's end, as the game window, the main window's end
// check and its join check ask it: the player's own game counts only while
// it is not a run of the play table, a failed shared session only while no
// own game is alive, and each caller gets only the ends it asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/end.h"
#include "game/run.h"
#include "net/session.h"
#include "play/current.h"

namespace {

// A first program that runs until the test ends it.
struct RunningChild {
    pid_t pid = -1;
    RunningChild() {
        pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~RunningChild() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The records the test sets, put back as an idle launcher has them.
struct Records {
    ~Records() {
        g_play.state = PLAY_IDLE;
        g_play.isWindows = 0;
        g_play.firstPid = 0;
        g_playRun.backendRunning = 0;
        g_session.state.store(NET_STATE_IDLE);
    }
};

}  // namespace

TEST(GameEnded, EachAskedEndWhenItHasCome) {
    struct Case {
        const char* what;
        bool running;   // the own game's session runs
        bool alive;     // its first program still runs
        bool backend;   // it is a run of the play table
        bool failed;    // the shared session failed
        uint32_t asked;
        uint32_t ended;
    };
    const uint32_t both = GAME_ENDED_OWN | GAME_ENDED_SESSION;
    const Case cases[] = {
        {"idle", false, false, false, false, both, 0},
        {"own game still runs", true, true, false, false, both, 0},
        {"own game ended", true, false, false, false, both, GAME_ENDED_OWN},
        {"own game ended, only the session asked", true, false, false, false, GAME_ENDED_SESSION, 0},
        {"the play table's run ended", true, false, true, false, both, 0},
        {"session failed, no game", false, false, false, true, both, GAME_ENDED_SESSION},
        {"session failed, own game alive", true, true, false, true, both, 0},
        {"session failed, only the own game asked", false, false, false, true, GAME_ENDED_OWN, 0},
        {"own game ended and session failed", true, false, false, true, both, both},
        {"nothing asked", true, false, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        Records records;
        RunningChild child;
        ASSERT_GT(child.pid, 0);
        g_play.state = c.running ? PLAY_RUNNING : PLAY_IDLE;
        g_play.isWindows = 0;
        g_play.firstPid = c.alive ? child.pid : 0;
        g_playRun.backendRunning = c.backend ? 1 : 0;
        g_session.state.store(c.failed ? NET_STATE_FAILED : NET_STATE_IDLE);
        EXPECT_EQ(gameEnded(c.asked), c.ended) << c.what;
        if (c.alive) {
            EXPECT_EQ(g_play.firstPid, child.pid) << c.what << ": a running game is not reaped";
        }
    }
}
