#pragma once
// Whether the desktop's firewall lets the game (47800) and chat (47830)
// UDP ports through, and opening them once through the administrator prompt.
// Main thread only; the opening script runs as a child process that the
// service pump collects without waiting.
#include <cstddef>
#include <cstdint>

struct StateDoc;

constexpr int FIREWALL_GAME_PORT = 47800;
constexpr int FIREWALL_CHAT_PORT = 47830;
constexpr size_t FIREWALL_UFW_CONF_MAX = 4095;   // bytes of ufw.conf looked at
constexpr size_t FIREWALL_RULES_MAX = 65535;     // bytes of a rules file looked at
constexpr size_t FIREWALL_ROOT_MAX = 1024;       // the test root prefix
constexpr size_t FIREWALL_PATH_MAX = FIREWALL_ROOT_MAX + 64;

enum FirewallState : int32_t {
    FIREWALL_OPEN = 0,     // open, or no firewall found that would close them
    FIREWALL_CLOSED = 1,   // an active firewall without the rules
    FIREWALL_OPENING = 2,  // the opening script runs
};

struct Firewall {
    int32_t state;
    int32_t child;  // process id of the running script, 0 when none
};

// 1 when the rules of either firewall open udp on both ports.
int firewallRulesPresent();
// Start-up check; the root document of the state store, or null without
// a store. The document is kept for storing "firewall.ok" after an opening.
void firewallInit(StateDoc* root);
// Starts the opening script through /usr/bin/pkexec while the state is not 0.
void firewallOpen();
// Service pump step: 1 when the script ended on this call; the pump counts
// it as a change, which asks the main window for a frame.
int firewallTick();
// The record the views and the chat read.
const Firewall* firewallGet();
inline int32_t firewallState() { return firewallGet()->state; }

// Test seam: a folder put in front of every system file read and of the
// pkexec program ("" in the program), so a test can give the module a tree
// of its own.
void firewallSetRoot(const char* prefix);
