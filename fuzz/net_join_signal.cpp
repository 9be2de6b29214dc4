// Join request poll replies on arbitrary bytes, then their hand-over to a
// hosting session. The held requests and the join table stay within their
// sizes and NUL-terminated; a punch only ever targets usable addresses.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "core/arena.h"
#include "core/log.h"
#include "net/join_signal.h"
#include "base/json.h"

// The input is parsed as JSON, read into the account's held join requests and handed to a hosting
// session, with the limits checked after each step. The arena and account start afresh for each
// input, but the session is kept and its join table is not cleared here, so entries left by
// earlier inputs can meet later ones.
static void check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Arena* arena = arenaCreate(0);
    static NetSession* session = new NetSession();
    static bool quiet = (logSetLevel(LOG_FATAL), true);
    (void)quiet;
    arenaReset(arena);
    char error[JSON_ERROR_MAX];
    // The result is passed on without a test, so joinRequestsRead also meets what the parser
    // returns for bytes that are not JSON.
    JsonValue* reply = jsonParse(arena, (const char*)data, size, error);
    static Account account;
    memset(&account, 0, sizeof account);
    account.loggedIn = 1;
    account.userId = 9;
    int added = joinRequestsRead(&account, reply);
    check(added >= 0 && added <= ACCOUNT_JOIN_HELD_MAX && account.joinHeldCount == added);
    for (int i = 0; i < account.joinHeldCount; i++) {
        const AccountJoinHeld& h = account.joinHeld[i];
        check(strnlen(h.addresses, sizeof h.addresses) <= JOIN_CANDIDATES_ROOM);
        // strnlen gives the full array size when there is no NUL, so a smaller result proves the
        // text is terminated.
        check(strnlen(h.ticket, sizeof h.ticket) < sizeof h.ticket);
        check(h.addresses[0] && h.ticket[0]);
    }
    session->state = NET_STATE_HOSTING;
    // Cleared so that a punch found running below was started by this hand-over and not by an
    // earlier input.
    session->punch.running = 0;
    strcpy(session->ownAddresses, "198.51.100.2:5000,127.0.0.1:5000");
    joinHandOver(&account, session);
    check(account.joinHeldCount == 0);
    for (const NetJoinEntry& e : session->joins) {
        check(strnlen(e.name, sizeof e.name) < sizeof e.name);
        check(strnlen(e.addresses, sizeof e.addresses) < sizeof e.addresses);
        check(!e.inUse || strlen(e.ticket) == 32);
    }
    check(session->punch.count >= 0 && session->punch.count <= NET_PUNCH_MAX);
    for (int i = 0; session->punch.running && i < session->punch.count; i++) {
        // In host order the top byte is the first part of the address: loopback is 0x7F000001, and
        // shifting by 24 gives 127.
        uint32_t ip = ntohl(session->punch.addresses[i].sin_addr.s_addr);
        check((ip >> 24) != 127 && session->punch.addresses[i].sin_port != 0);
    }
    return 0;
}
