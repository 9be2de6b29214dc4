// The firewall check over a system tree of the test's own (the root seam),
// and the opening through a stand-in pkexec script at /usr/bin/pkexec of
// that tree that notes its arguments and ends as told: exit 0, 1, 126, 127,
// a signal, or waits for the test; programs named pkexec on PATH never run.
// No real firewall file or pkexec is ever touched.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/state.h"
#include "core/files.h"
#include "firewall/firewall.h"
#include "base/folders.h"
#include "base/status.h"
#include "test_util.h"

namespace {

// The tests compare these status texts in full, both with the status line and with the log, where
// the same text follows "launcher: ".
const char* const TEXT_NOT_ADDED = "Palomuurisääntöä ei lisätty. Chat ei toimi ennen sitä.";
const char* const TEXT_PROMPT_OPEN = "Salasanakysely on auki. Yritä uudelleen, kun se on hyväksytty.";
const char* const TEXT_OPENED = "Palomuuri on auki. Chat toimii.";

// Compared as a whole with the last argument pkexec receives. The script ends in "exit 0" whether
// or not a rule was added, so exit code 0 alone does not prove an opening; the rule files have to
// be read back afterwards.
const char* const EXPECTED_SCRIPT =
    "if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q 'Status: active'; then ufw allow "
    "47800/udp >/dev/null 2>&1; ufw allow 47830/udp >/dev/null 2>&1; fi; if command -v firewall-cmd >/dev/null "
    "2>&1 && systemctl is-active --quiet firewalld; then firewall-cmd --permanent --add-port=47800/udp "
    "--add-port=47830/udp >/dev/null 2>&1; firewall-cmd --reload >/dev/null 2>&1; fi; exit 0";

// ufw's own rule lines for the four pairs, as "ufw allow" leaves them (or
// the two udp ones alone).
std::string ufwRules(bool withChatUdp = true, bool udpOnly = false) {
    std::string text = "*filter\n:ufw-user-input - [0:0]\n### RULES ###\n";
    const char* pairs[4][2] = {{"tcp", "47800"}, {"udp", "47800"}, {"tcp", "47830"}, {"udp", "47830"}};
    // Without withChatUdp the loop stops after the third pair, so udp 47830 is the one left out.
    for (int i = 0; i < (withChatUdp ? 4 : 3); i++) {
        // The even entries are the tcp ones, so udpOnly keeps indexes 1 and 3: udp 47800 and udp
        // 47830.
        if (udpOnly && i % 2 == 0) continue;
        text += std::string("### tuple ### allow ") + pairs[i][0] + " " + pairs[i][1] +
                " 0.0.0.0/0 any 0.0.0.0/0 in\n-A ufw-user-input -p " + pairs[i][0] + " --dport " + pairs[i][1] +
                " -j ACCEPT\n\n";
    }
    return text + "### END RULES ###\nCOMMIT\n";
}

// A zone file as firewalld keeps it: one element per port.
std::string zoneFile(bool withGameUdp = true) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<zone>\n  <short>Public</short>\n";
    text += "  <service name=\"ssh\"/>\n  <port port=\"47800\" protocol=\"tcp\"/>\n";
    if (withGameUdp) text += "  <port port=\"47800\" protocol=\"udp\"/>\n";
    // The last element names the protocol before the port, so a complete zone passes only if the
    // check accepts both attribute orders.
    text += "  <port port=\"47830\" protocol=\"tcp\"/>\n  <port protocol=\"udp\" port=\"47830\"/>\n</zone>\n";
    return text;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Gives each test a temporary system tree as the firewall module's root. The usual order is
// closedUfw for a closed state, standin for the program to run, firewallOpen, then tickUntilEnded.
// The module's state is global, so TearDown has to end a running child and reset the root for the
// next test.
class FirewallTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        // An empty path would leave the root empty, the same value TearDown sets when the test's
        // tree is no longer wanted, so the test must stop here.
        ASSERT_FALSE(dir.path.empty());
        firewallSetRoot(dir.path.c_str());
        dirMakeAll(dir.file("bin").c_str());
    }

    void TearDown() override {
        // A script left running is ended by its own id.
        const Firewall* fw = firewallGet();
        // The id must be above zero, because kill with 0 signals the whole process group of the
        // test run. The wait afterwards collects the killed child so that no zombie stays behind.
        if (fw->child > 0) {
            kill(fw->child, SIGKILL);
            waitpid(fw->child, nullptr, 0);
        }
        // The state is set up anew while the root still names the test's tree. Resetting the root
        // first would make this call look at the machine's own firewall files.
        firewallInit(nullptr);
        firewallSetRoot("");
    }

    // The relative path must begin with a slash, as it is glued straight to the tree's path. For
    // "/etc/ufw/ufw.conf" the part before the last slash, "/etc/ufw" in the tree, is created
    // first.
    void put(const std::string& relative, const std::string& text) {
        std::string full = dir.path + relative;
        dirMakeAll(full.substr(0, full.rfind('/')).c_str());
        ASSERT_TRUE(writeFile(full, text)) << full;
    }

    // The stand-in at /usr/bin/pkexec of the test's tree: notes its
    // arguments NUL-separated in "args" and one line per run in "runs"; then
    // writes ufw's udp rules when told, waits for the file "release" when
    // told (at most 30 s), and ends with the code, or by SIGKILL when code
    // is -1.
    void standin(int code, bool writeRules, bool wait) {
        std::string d = dir.path;
        std::string s = "#!/bin/sh\n";
        s += "echo run >> '" + d + "/runs'\n";
        // The arguments are collected under a temporary name and renamed when complete. A test
        // that polls for "args" therefore never reads a half-written list.
        s += ": > '" + d + "/args.tmp'\n";
        // The NUL after each argument keeps spaces, quotes and semicolons inside an argument
        // intact, which the long script text needs.
        s += "for a in \"$@\"; do printf '%s\\000' \"$a\" >> '" + d + "/args.tmp'; done\n";
        s += "mv '" + d + "/args.tmp' '" + d + "/args'\n";
        if (writeRules) {
            std::string rules = ufwRules(true, true);
            // The quoted 'RULES' mark stops the shell from expanding anything in the text. The
            // rules end in a newline, so the closing mark stands on a line of its own as a
            // here-document requires.
            s += "mkdir -p '" + d + "/etc/ufw'\ncat > '" + d + "/etc/ufw/user.rules' <<'RULES'\n" + rules + "RULES\n";
        }
        if (wait) {
            // 600 rounds of 0.05 s make the 30 s limit, so a script whose test failed before
            // writing "release" still ends by itself.
            s += "i=0\nwhile [ ! -e '" + d + "/release' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
        }
        // $$ is the script's own process id, so the parent sees a death by signal and no exit
        // code.
        s += code < 0 ? "kill -KILL $$\n" : "exit " + std::to_string(code) + "\n";
        dirMakeAll(dir.file("usr/bin").c_str());
        std::string path = dir.file("usr/bin/pkexec");
        ASSERT_TRUE(writeFile(path, s));
        // Without the execute bit the script could not be started, and the cases that expect a run
        // would look like a missing pkexec.
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    // A program named pkexec elsewhere, which must never run: it notes a run
    // in "rogue".
    void rogue(const std::string& path) {
        // The folder must exist already: SetUp makes "bin", and the other caller uses a temporary
        // folder itself.
        ASSERT_TRUE(writeFile(path, "#!/bin/sh\necho run >> '" + dir.file("rogue") + "'\nexit 0\n"));
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    // Ticks until the script's end is collected: true when it was, within 30 s.
    bool tickUntilEnded() {
        // A non-zero tick is the one that collects the child, and the new state is already set by
        // then. The next tick returns 0 again, so a test may wait for an end only once per
        // opening.
        return waitFor(30000, [&] { return firewallTick() != 0; }, 10);
    }

    std::vector<std::string> recordedArgs() {
        std::string raw = readFile(dir.file("args"));
        std::vector<std::string> args;
        size_t start = 0;
        // Each NUL closes one argument, so an empty argument gives an empty string, and bytes
        // after the last NUL are dropped. "-c" followed by a NUL gives one entry, "-c".
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == 0) {
                args.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }

    // An active ufw without the rules: state 1 after the check.
    void closedUfw() {
        // No user.rules file is written, and one left from an earlier step would make the
        // assertion below fail. Callers wrap this in ASSERT_NO_FATAL_FAILURE, since a failed
        // ASSERT returns from this helper alone and not from the test.
        put("/etc/ufw/ufw.conf", "# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n");
        firewallInit(nullptr);
        ASSERT_EQ(firewallState(), FIREWALL_CLOSED);
    }
};

// One start-up situation: which files the tree holds, what the state store says, and the state
// expected from firewallInit, 0 for open and 1 for closed.
struct InitCase {
    const char* name;
    const char* ufwConf;  // null: no file
    bool firewalldRunning;
    const char* userRules;  // null: no file
    const char* zone;       // null: no file
    int storedFlag;         // -1: no state store
    int32_t state;
};

TEST_F(FirewallTest, InitTable) {
    // These strings must live as long as the table below, which keeps bare pointers into them.
    std::string rules = ufwRules(), rulesLacking = ufwRules(false), rulesUdp = ufwRules(true, true);
    std::string zone = zoneFile(), zoneLacking = zoneFile(false);
    // Text past the bytes that are read counts as absent: the last pair or
    // the "ENABLED=yes" ending on the last byte read, or one byte later.
    auto endingAt = [](std::string body, const std::string& last, size_t end) {
        // Pads so that the last text ends exactly at the given byte: for 4,095 and the 11
        // characters of "ENABLED=yes" that is 4,084 signs. The end must not be smaller than the
        // two texts together, or the unsigned subtraction wraps round.
        body.append(end - body.size() - last.size(), '#');
        return body + last + "\n";
    };
    std::string rulesAtLimit = endingAt(rulesLacking, "-p udp --dport 47830", 65535);
    // One byte further, and the final 0 of "47830" lies outside the 65,535 bytes read, so the pair
    // appears as "--dport 4783" and does not count.
    std::string rulesLate = endingAt(rulesLacking, "-p udp --dport 47830", 65536);
    std::string confAtLimit = endingAt("", "ENABLED=yes", 4095);
    std::string confLate = endingAt("", "ENABLED=yes", 4096);
    // The order of evidence the rows fix: without an active firewall the state is open whatever
    // the rules say; with one, either rule file listing the ports is enough; the stored flag
    // counts only when neither file can be read, and a readable file that lacks a port outweighs
    // it.
    const InitCase cases[] = {
        {"no firewall at all", nullptr, false, nullptr, nullptr, 0, 0},
        {"ufw installed, not enabled", "ENABLED=no\n", false, rulesLacking.c_str(), nullptr, 0, 0},
        {"ufw enabled, no rules file", "ENABLED=yes\n", false, nullptr, nullptr, 0, 1},
        {"ufw enabled, all four rules", "ENABLED=yes\n", false, rules.c_str(), nullptr, 0, 0},
        {"ufw enabled, the two udp rules", "ENABLED=yes\n", false, rulesUdp.c_str(), nullptr, 0, 0},
        {"ufw enabled, one pair missing", "ENABLED=yes\n", false, rulesLacking.c_str(), nullptr, 0, 1},
        {"ufw rules past 65,535 bytes", "ENABLED=yes\n", false, rulesLate.c_str(), nullptr, 0, 1},
        {"ufw rules ending at 65,535 bytes", "ENABLED=yes\n", false, rulesAtLimit.c_str(), nullptr, 0, 0},
        {"ENABLED=yes past 4,095 bytes", confLate.c_str(), false, nullptr, nullptr, 0, 0},
        {"ENABLED=yes ending at 4,095 bytes", confAtLimit.c_str(), false, nullptr, nullptr, 0, 1},
        {"firewalld running, zone lists all four", nullptr, true, nullptr, zone.c_str(), 0, 0},
        {"firewalld running, zone lacks one", nullptr, true, nullptr, zoneLacking.c_str(), 0, 1},
        {"ufw rules lacking, zone complete", "ENABLED=yes\n", false, rulesLacking.c_str(), zone.c_str(), 0, 0},
        {"flag set, both rule files unreadable", "ENABLED=yes\n", true, nullptr, nullptr, 1, 0},
        {"flag set, readable rules lack a port", "ENABLED=yes\n", false, rulesLacking.c_str(), nullptr, 1, 1},
        {"flag set, readable zone lacks a port", nullptr, true, nullptr, zoneLacking.c_str(), 1, 1},
        {"flag not set, rule files unreadable", "ENABLED=yes\n", true, nullptr, nullptr, 0, 1},
        {"no store, rule files unreadable", "ENABLED=yes\n", false, nullptr, nullptr, -1, 1},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each row, so no file of an earlier row can influence the next one.
        TempDir tree;
        firewallSetRoot(tree.path.c_str());
        auto place = [&](const char* relative, const char* text) {
            if (!text) return;
            std::string full = tree.path + relative;
            dirMakeAll(full.substr(0, full.rfind('/')).c_str());
            ASSERT_TRUE(writeFile(full, text));
        };
        place("/etc/ufw/ufw.conf", c.ufwConf);
        place("/etc/ufw/user.rules", c.userRules);
        place("/etc/firewalld/zones/public.xml", c.zone);
        // An existing /run/firewalld folder is what marks firewalld as running; no service is
        // asked.
        if (c.firewalldRunning) dirMakeAll((tree.path + "/run/firewalld").c_str());

        StateStore* store = nullptr;
        // Flag 0 opens a store without the key, while -1 passes no document at all, so both ways
        // of having no flag are covered.
        if (c.storedFlag >= 0) {
            store = stateOpenAt(0, tree.file("state.toml").c_str());
            ASSERT_NE(store, nullptr);
            if (c.storedFlag) stateSetInt(store, "firewall.ok", 1);
        }
        StderrCapture capture;
        firewallInit(store ? stateRootDocument(store) : nullptr);
        std::string log = capture.take();

        EXPECT_EQ(firewallState(), c.state);
        EXPECT_EQ(firewallGet()->child, 0);
        // The warning must appear exactly when the state is closed; an open firewall that logs it
        // fails as well.
        EXPECT_EQ(log.find("firewall: the game and chat ports are not open") != std::string::npos, c.state == 1)
            << log;
        if (store) stateClose(store);
        // The root moves back before this row's tree goes out of scope, so it does not keep
        // pointing into it.
        firewallSetRoot(dir.path.c_str());
    }
}

TEST_F(FirewallTest, RulesPresentFollowsTheFiles) {
    EXPECT_EQ(firewallRulesPresent(), 0);
    put("/etc/ufw/user.rules", ufwRules(false));
    EXPECT_EQ(firewallRulesPresent(), 0);
    put("/etc/firewalld/zones/public.xml", zoneFile());
    EXPECT_EQ(firewallRulesPresent(), 1);
    put("/etc/firewalld/zones/public.xml", zoneFile(false));
    EXPECT_EQ(firewallRulesPresent(), 0);
    // The short "port/protocol" spelling counts in this file just like the port elements.
    put("/etc/firewalld/zones/public.xml", "47800/tcp 47800/udp 47830/tcp 47830/udp\n");
    EXPECT_EQ(firewallRulesPresent(), 1);
    // 478000 begins with 47800, so a plain prefix search would wrongly take it for the game port.
    put("/etc/firewalld/zones/public.xml", "<port port=\"47800\" protocol=\"tcp\"/>\n"
                                           "<port port=\"478000\" protocol=\"udp\"/>\n"
                                           "47830/tcp 47830/udp\n");
    EXPECT_EQ(firewallRulesPresent(), 0);
    // The zone file still lacks a port here, so the result comes from the ufw file alone.
    put("/etc/ufw/user.rules", ufwRules());
    EXPECT_EQ(firewallRulesPresent(), 1);
    // Tcp alone is not enough: each text names its own protocol.
    put("/etc/ufw/user.rules", "-p tcp --dport 47800\n-p tcp --dport 47830\n-p udp --dport 47800\n");
    EXPECT_EQ(firewallRulesPresent(), 0);
    // Udp is all that is used, so udp alone is enough, in either file.
    put("/etc/ufw/user.rules", "-p udp --dport 47800\n-p udp --dport 47830\n");
    EXPECT_EQ(firewallRulesPresent(), 1);
    // With the ufw file gone, the zone file alone decides the remaining checks. The two ports are
    // spelled in different ways to show that the spellings may be mixed.
    pathRemoveIfPresent(dir.file("etc/ufw/user.rules").c_str());
    put("/etc/firewalld/zones/public.xml", "<port port=\"47800\" protocol=\"udp\"/>\n47830/udp\n");
    EXPECT_EQ(firewallRulesPresent(), 1);
    put("/etc/firewalld/zones/public.xml", "<port port=\"47800\" protocol=\"udp\"/>\n47830/tcp\n");
    EXPECT_EQ(firewallRulesPresent(), 0);
}

TEST_F(FirewallTest, OpenRunsTheFixedScriptThroughPkexec) {
    ASSERT_NO_FATAL_FAILURE(closedUfw());
    // The script waits for "release", which holds the opening state still while it is examined.
    standin(0, false, true);
    StderrCapture capture;
    firewallOpen();
    std::string log = capture.take();

    // The pointer refers to the module's live state, so the later reads through it see the changes
    // made by the ticks.
    const Firewall* fw = firewallGet();
    EXPECT_EQ(fw->state, FIREWALL_OPENING);
    EXPECT_GT(fw->child, 0);
    EXPECT_STREQ(statusLine()->text, TEXT_PROMPT_OPEN);
    EXPECT_NE(log.find(std::string("launcher: ") + TEXT_PROMPT_OPEN + "\n"), std::string::npos) << log;

    // While the prompt is open the tick changes nothing.
    waitFor(30000, [&] {
        if (pathExists(dir.file("args"))) return true;
        EXPECT_EQ(firewallTick(), 0);
        return pathExists(dir.file("args"));
    }, 10);
    EXPECT_EQ(firewallTick(), 0);
    EXPECT_EQ(fw->state, FIREWALL_OPENING);
    std::vector<std::string> args = recordedArgs();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "/bin/sh");  // not looked up on PATH by pkexec either
    EXPECT_EQ(args[1], "-c");
    EXPECT_EQ(args[2], EXPECTED_SCRIPT);

    ASSERT_TRUE(writeFile(dir.file("release"), ""));
    ASSERT_TRUE(tickUntilEnded());
    EXPECT_EQ(fw->child, 0);
    EXPECT_EQ(firewallTick(), 0);  // nothing more to collect
}

TEST_F(FirewallTest, SecondOpenWhilePromptIsOpenStartsNothing) {
    ASSERT_NO_FATAL_FAILURE(closedUfw());
    // The rules are written before the wait, yet the state must stay at opening until a tick has
    // collected the script's end.
    standin(0, true, true);
    firewallOpen();
    pid_t first = firewallGet()->child;
    ASSERT_GT(first, 0);

    StderrCapture capture;
    // The refused call reports that no rule was added but leaves the running child and the opening
    // state alone.
    firewallOpen();
    std::string log = capture.take();
    EXPECT_EQ(firewallGet()->child, first);
    EXPECT_EQ(firewallState(), FIREWALL_OPENING);
    EXPECT_STREQ(statusLine()->text, TEXT_NOT_ADDED);
    EXPECT_NE(log.find(std::string("launcher: ") + TEXT_NOT_ADDED + "\n"), std::string::npos) << log;

    ASSERT_TRUE(writeFile(dir.file("release"), ""));
    ASSERT_TRUE(tickUntilEnded());
    EXPECT_EQ(firewallState(), FIREWALL_OPEN);
    EXPECT_EQ(countOf(readFile(dir.file("runs")), "run\n"), 1u);
}

TEST_F(FirewallTest, OpenWhenAlreadyOpenStartsNothing) {
    firewallInit(nullptr);  // no firewall: state 0
    // The script is in place and would leave "runs" behind, so the missing file below proves that
    // nothing was started.
    standin(0, false, false);
    firewallOpen();
    EXPECT_EQ(firewallState(), FIREWALL_OPEN);
    EXPECT_EQ(firewallGet()->child, 0);
    EXPECT_STREQ(statusLine()->text, TEXT_NOT_ADDED);
    EXPECT_FALSE(pathExists(dir.file("runs")));
}

struct OutcomeCase {
    const char* name;
    int code;         // exit status; -1 killed by a signal
    bool writeRules;  // the stand-in leaves the udp rules behind
    bool pkexecPresent;
    bool withStore;
    bool rulesMeanwhile;  // the rules appear while the script runs
    int32_t state;
};

TEST_F(FirewallTest, TickOutcomes) {
    // Only exit code 0 together with rules that can be read back gives the open state. The rows
    // with 126 and with the signal leave valid rules in the file and must still end closed, as
    // must the row where the rules appear without a pkexec.
    const OutcomeCase cases[] = {
        {"success, rules read back", 0, true, true, true, false, 0},
        {"success without a store", 0, true, true, false, false, 0},
        {"exit 0 but the rules cannot be read back", 0, false, true, true, false, 1},
        {"script failure", 1, false, true, true, false, 1},
        {"prompt cancelled, rules ignored", 126, true, true, true, false, 1},
        {"not authorised", 127, false, true, true, false, 1},
        {"killed", -1, true, true, true, false, 1},
        {"no /usr/bin/pkexec", 0, false, false, true, true, 1},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the previous row would spoil this one: rules still in place would make
        // closedUfw find an open firewall, and old runs would be taken for new ones.
        pathRemoveIfPresent(dir.file("etc/ufw/user.rules").c_str());
        pathRemoveIfPresent(dir.file("runs").c_str());
        pathRemoveIfPresent(dir.file("state.toml").c_str());
        ASSERT_NO_FATAL_FAILURE(closedUfw());
        standin(c.code, c.writeRules, false);
        if (!c.pkexecPresent) pathRemoveIfPresent(dir.file("usr/bin/pkexec").c_str());
        StateStore* store = c.withStore ? stateOpenAt(0, dir.file("state.toml").c_str()) : nullptr;
        // The second init hands over the store's document, which is where a successful opening
        // later sets "firewall.ok".
        firewallInit(store ? stateRootDocument(store) : nullptr);
        ASSERT_EQ(firewallState(), FIREWALL_CLOSED);

        firewallOpen();
        // The state is opening even without a pkexec to run; that failure shows only when the
        // child's end is collected.
        ASSERT_EQ(firewallState(), FIREWALL_OPENING);
        if (c.rulesMeanwhile) put("/etc/ufw/user.rules", ufwRules());
        // The capture begins after firewallOpen, whose own "launcher: " line would otherwise be
        // the first hit in the order check below.
        StderrCapture capture;
        ASSERT_TRUE(tickUntilEnded());
        std::string log = capture.take();

        EXPECT_EQ(firewallState(), c.state);
        EXPECT_EQ(firewallGet()->child, 0);
        const char* result = c.state == 0 ? "the rules in place" : "no change";
        const char* status = c.state == 0 ? TEXT_OPENED : TEXT_NOT_ADDED;
        EXPECT_NE(log.find(std::string("firewall: the rule update ended with ") + result + "\n"), std::string::npos)
            << log;
        EXPECT_STREQ(statusLine()->text, status);
        EXPECT_NE(log.find(std::string("launcher: ") + status + "\n"), std::string::npos) << log;
        EXPECT_LT(log.find("firewall: the rule update ended"), log.find("launcher: ")) << log;
        EXPECT_EQ(pathExists(dir.file("runs")), c.pkexecPresent);
        if (store) {
            EXPECT_EQ(stateGetInt(store, "firewall.ok", 0), c.state == 0 ? 1 : 0);
            // The store may be marked as changed only by a success, so a failed opening causes no
            // needless save.
            EXPECT_EQ(store->dirty != 0, c.state == 0);
            stateClose(store);
            if (c.state == 0) {
                // Saved with the store, it makes the next start trust the opening.
                StateStore* again = stateOpenAt(0, dir.file("state.toml").c_str());
                ASSERT_NE(again, nullptr);
                EXPECT_EQ(stateGetInt(again, "firewall.ok", 0), 1);
                stateClose(again);
            }
        }
    }
}

TEST_F(FirewallTest, PkexecIsNeverLookedUpOnPath) {
    ASSERT_NO_FATAL_FAILURE(closedUfw());
    // Programs named pkexec first on PATH and in the working folder, which
    // an empty PATH entry names.
    TempDir working;
    ASSERT_NO_FATAL_FAILURE(rogue(dir.file("bin/pkexec")));
    ASSERT_NO_FATAL_FAILURE(rogue(working.file("pkexec")));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(working.path.c_str()), 0);
    EnvGuard path;
    path.set("PATH", (":" + dir.file("bin") + ":/usr/bin:/bin").c_str());
    // The run without pkexec must come first. The second run leaves the rules and an open state
    // behind, and firewallOpen starts nothing when the firewall is already open.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "with /usr/bin/pkexec" : "without /usr/bin/pkexec");
        pathRemoveIfPresent(dir.file("runs").c_str());
        if (present) standin(0, true, false);
        firewallOpen();
        ASSERT_EQ(firewallState(), FIREWALL_OPENING);
        ASSERT_TRUE(tickUntilEnded());
        EXPECT_EQ(firewallState(), present ? FIREWALL_OPEN : FIREWALL_CLOSED);
        EXPECT_EQ(pathExists(dir.file("runs")), present);
        EXPECT_FALSE(pathExists(dir.file("rogue")));
    }
    // The process leaves the temporary folder before that folder goes out of scope.
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(FirewallTest, FailedOpeningCanBeTriedAgain) {
    ASSERT_NO_FATAL_FAILURE(closedUfw());
    standin(126, false, false);
    firewallOpen();
    ASSERT_TRUE(tickUntilEnded());
    ASSERT_EQ(firewallState(), FIREWALL_CLOSED);

    standin(0, true, false);
    firewallOpen();
    EXPECT_EQ(firewallState(), FIREWALL_OPENING);
    ASSERT_TRUE(tickUntilEnded());
    EXPECT_EQ(firewallState(), FIREWALL_OPEN);
    // "runs" is appended to, so the cancelled attempt and the successful one both count.
    EXPECT_EQ(countOf(readFile(dir.file("runs")), "run\n"), 2u);
}

}  // namespace
