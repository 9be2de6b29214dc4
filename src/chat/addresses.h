#pragma once
// The chat's own addresses and the sending to other people's: the list the
// chat publishes (public address, loopback, local interfaces), its STUN
// round from the chat socket, and a datagram sent to every usable entry
// of a peer's published list. Main thread only.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/stun.h"

struct ChatState;

constexpr int CHAT_LIST_LOCALS = 4;  // local addresses a chat list looks at

// The pure builder behind chatAddressList, for given local addresses; out
// holds CHAT_ADDRESSES_MAX bytes.
void chatAddressListBuild(const StunState* stun, const char (*locals)[NET_LOCAL_TEXT], int localCount, int port,
                          char* out);
// A new transaction id, the resolved servers copied in, and a
// Binding request from the chat socket to each valid server.
void chatStunSend(ChatState* chat, uint64_t now);
// Rebuilds the chat's published address list from its STUN state.
void chatAddressList(ChatState* chat);
// Sends data from the chat socket to every entry of a comma list that may be
// sent to (see chatListTargets).
void chatSendList(const ChatState* chat, const char* list, const void* data, size_t length);
// The entries of such a list that may be sent to (see netAddressUnusable),
// at most max, in list order.
int chatListTargets(const char* list, sockaddr_in* out, int max);
// Test seam: loopback entries count as usable while allow is set (off by
// default: the launcher never sends to what others publish as loopback).
void chatTestAllowLoopback(int allow);
