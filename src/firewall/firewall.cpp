#include "firewall/firewall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/state.h"
#include "core/log.h"
#include "base/status.h"
#include "base/text.h"

static const char* const UFW_CONF = "/etc/ufw/ufw.conf";
static const char* const UFW_RULES = "/etc/ufw/user.rules";
static const char* const FIREWALLD_ZONE = "/etc/firewalld/zones/public.xml";
static const char* const FIREWALLD_RUN = "/run/firewalld";

constexpr int32_t TEXT_NOT_ADDED = 388;    // "Palomuurisääntöä ei lisätty. Chat ei toimi ennen sitä."
constexpr int32_t TEXT_PROMPT_OPEN = 387;  // "Salasanakysely on auki. Yritä uudelleen, kun se on hyväksytty."
constexpr int32_t TEXT_OPENED = 389;       // "Palomuuri on auki. Chat toimii."

// Fixed text, never built from outside input: it goes to sh -c as it is.
// Both the session and the chat speak UDP only, so no TCP port is opened.
static const char* const OPEN_SCRIPT =
    "if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q 'Status: active'; then "
    "ufw allow 47800/udp >/dev/null 2>&1; ufw allow 47830/udp >/dev/null 2>&1; fi; "
    "if command -v firewall-cmd >/dev/null 2>&1 && systemctl is-active --quiet firewalld; then "
    "firewall-cmd --permanent --add-port=47800/udp --add-port=47830/udp >/dev/null 2>&1; "
    "firewall-cmd --reload >/dev/null 2>&1; fi; exit 0";

// Both named by their full paths: a PATH search could find another program
// of the name (an empty entry names the working folder), one that would be
// given the administrator's password or run with administrator rights.
static const char* const PKEXEC = "/usr/bin/pkexec";
static const char* const SHELL = "/bin/sh";

static Firewall g_firewall;
static StateDoc* g_root;  // the store's root document, or null
static char g_prefix[FIREWALL_ROOT_MAX];
// One file at a time is searched, and only on the main thread.
static char g_fileBuffer[FIREWALL_RULES_MAX + 1];

void firewallSetRoot(const char* prefix) {
    snprintf(g_prefix, sizeof g_prefix, "%s", prefix ? prefix : "");
}

const Firewall* firewallGet() { return &g_firewall; }

static void systemPath(char out[FIREWALL_PATH_MAX], const char* path) {
    snprintf(out, FIREWALL_PATH_MAX, "%s%s", g_prefix, path);
}

// Reads at most limit bytes of the file into the shared buffer; -1 when it
// cannot be opened or read.
static ssize_t fileReadHead(const char* path, size_t limit) {
    char full[FIREWALL_PATH_MAX];
    systemPath(full, path);
    int fd = open(full, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t have = 0;
    while (have < limit) {
        ssize_t got = read(fd, g_fileBuffer + have, limit - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0) break;
        have += (size_t)got;
    }
    close(fd);
    g_fileBuffer[have] = 0;
    return (ssize_t)have;
}

static bool bufferHas(size_t length, const char* text) {
    return memmem(g_fileBuffer, length, text, strlen(text)) != nullptr;
}

static bool systemPathAccess(const char* path, int mode) {
    char full[FIREWALL_PATH_MAX];
    systemPath(full, path);
    return access(full, mode) == 0;
}

constexpr int RULE_COUNT = 2;
static const int RULE_PORTS[RULE_COUNT] = {FIREWALL_GAME_PORT, FIREWALL_CHAT_PORT};
static const char* const RULE_PROTOCOL = "udp";

int firewallRulesPresent() {
    ssize_t length = fileReadHead(UFW_RULES, FIREWALL_RULES_MAX);
    if (length >= 0) {
        bool all = true;
        for (int i = 0; i < RULE_COUNT && all; i++) {
            char text[64];
            snprintf(text, sizeof text, "-p %s --dport %d", RULE_PROTOCOL, RULE_PORTS[i]);
            all = bufferHas((size_t)length, text);
        }
        if (all) return 1;
    }
    length = fileReadHead(FIREWALLD_ZONE, FIREWALL_RULES_MAX);
    if (length >= 0) {
        bool all = true;
        for (int i = 0; i < RULE_COUNT && all; i++) {
            // The zone file itself keeps a port as an element with two
            // attributes; "port/protocol" is how the command line spells it.
            char text[64], portFirst[64], protocolFirst[64];
            snprintf(text, sizeof text, "%d/%s", RULE_PORTS[i], RULE_PROTOCOL);
            snprintf(portFirst, sizeof portFirst, "port=\"%d\" protocol=\"%s\"", RULE_PORTS[i], RULE_PROTOCOL);
            snprintf(protocolFirst, sizeof protocolFirst, "protocol=\"%s\" port=\"%d\"", RULE_PROTOCOL,
                     RULE_PORTS[i]);
            all = bufferHas((size_t)length, text) || bufferHas((size_t)length, portFirst) ||
                  bufferHas((size_t)length, protocolFirst);
        }
        if (all) return 1;
    }
    return 0;
}

void firewallInit(StateDoc* root) {
    memset(&g_firewall, 0, sizeof g_firewall);
    g_root = root;
    int stored = root ? stateGetInt(root, "firewall.ok", 0) : 0;

    ssize_t length = fileReadHead(UFW_CONF, FIREWALL_UFW_CONF_MAX);
    bool active = (length >= 0 && bufferHas((size_t)length, "ENABLED=yes")) || systemPathAccess(FIREWALLD_RUN, F_OK);
    if (!active || firewallRulesPresent()) return;
    // Rules we may not read cannot be checked: trust the earlier opening.
    if (stored && !systemPathAccess(UFW_RULES, R_OK) && !systemPathAccess(FIREWALLD_ZONE, R_OK)) return;
    g_firewall.state = FIREWALL_CLOSED;
    LOGF(LOG_INFO, "firewall: the game and chat ports are not open");
}

void firewallOpen() {
    // A running prompt is not asked twice; an open firewall needs nothing.
    if (g_firewall.child > 0 || g_firewall.state == FIREWALL_OPEN) {
        statusSet("%s", uiText(TEXT_NOT_ADDED));
        return;
    }
    // Formed before the fork: the child of a threaded program should do no
    // more than exec.
    char program[FIREWALL_PATH_MAX];
    systemPath(program, PKEXEC);
    char* const argv[] = {(char*)"pkexec", (char*)SHELL, (char*)"-c", (char*)OPEN_SCRIPT, nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        LOGF(LOG_WARN, "firewall: fork: %s", strerror(errno));
        statusSet("%s", uiText(TEXT_NOT_ADDED));
        return;
    }
    if (pid == 0) {
        execv(program, argv);
        _exit(127);
    }
    g_firewall.child = (int32_t)pid;
    g_firewall.state = FIREWALL_OPENING;
    statusSet("%s", uiText(TEXT_PROMPT_OPEN));
}

int firewallTick() {
    if (g_firewall.child <= 0) return 0;
    int status = 0;
    pid_t got = waitpid((pid_t)g_firewall.child, &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) return 0;
    bool clean = false;
    if (got < 0) {
        // Reaped elsewhere or gone: its outcome is unknown, so nothing changed.
        LOGF(LOG_WARN, "firewall: waitpid: %s", strerror(errno));
    } else {
        clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    g_firewall.child = 0;
    const char* result = "no change";
    if (clean && firewallRulesPresent()) {
        g_firewall.state = FIREWALL_OPEN;
        result = "the rules in place";
    } else {
        g_firewall.state = FIREWALL_CLOSED;
    }
    LOGF(LOG_INFO, "firewall: the rule update ended with %s", result);
    if (g_firewall.state != FIREWALL_OPEN) {
        statusSet("%s", uiText(TEXT_NOT_ADDED));
    } else {
        if (g_root) stateSetInt(g_root, "firewall.ok", 1);
        statusSet("%s", uiText(TEXT_OPENED));
    }
    return 1;
}
