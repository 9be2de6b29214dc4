// Join signalling: the hosting publication, the guest's join signal and the
// host's poll for join requests, their hand-over to the session's join table
// and the hole punch toward the guest.
#include "net/join_signal.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "base/json.h"
#include "base/text.h"
#include "net/stun.h"

// Copies at most size - 1 bytes and always writes the terminator, so longer text is cut without
// notice: with size 4, "abcdef" becomes "abc". The size must be at least 1, because size - 1 would
// wrap around for 0.
static void copyText(char* out, size_t size, const char* text) {
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// Accepts exactly NET_JOIN_TICKET - 1 lowercase hex digits. Uppercase digits are refused, which
// keeps one spelling per ticket for the strcmp in handOne.
static bool ticketValid(const char* ticket) {
    if (strlen(ticket) != NET_JOIN_TICKET - 1) return false;
    for (const char* p = ticket; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

// A name from the service, fit for one log line.
static void logSafe(char* out, size_t size, const char* text) {
    size_t n = 0;
    // The test n + 1 < size keeps the last byte for the terminator. The cast to unsigned lets
    // bytes from 128 up, as in UTF-8 names, pass unchanged; as signed chars they would be negative
    // and turn into question marks.
    for (const char* p = text; *p && n + 1 < size; p++) out[n++] = ((unsigned char)*p < 32 || *p == 127) ? '?' : *p;
    out[n] = 0;
}

// Copies the session's hosting state into the account and raises presenceChanged when hosting
// starts or stops. While hosting, a new player count, player limit or address list raises it too;
// while not hosting, those differences are stored silently.
void joinPublish(Account* account, NetSession* session, int playRunning, int gameId) {
    int32_t state = session->state.load();
    int32_t hosting = playRunning && (state == NET_STATE_HOSTING || state == NET_STATE_HOSTING_GUESTS) ? 1 : 0;
    // The host counts as a player, so no guests gives 1 and three guests give 4.
    int32_t players = session->guestCount + 1;
    int32_t maxPlayers = session->maxPlayers > 0 ? session->maxPlayers : 2;
    char addresses[ACCOUNT_ADDRESSES_MAX];
    {
        // The lock covers only this copy; the comparison and the writes to the account below use
        // the local text.
        std::lock_guard<std::mutex> hold(session->lock);
        copyText(addresses, sizeof addresses, session->ownAddresses);
    }
    // The comparisons must come before the assignments below, which overwrite the previously
    // published values.
    bool changed = hosting != account->hosting;
    if (hosting && (players != account->hostPlayers || maxPlayers != account->hostMaxPlayers ||
                    strcmp(addresses, account->hostAddresses) != 0))
        changed = true;
    account->hosting = hosting;
    account->hostGameId = gameId;
    account->hostPort = session->port;
    account->hostPlayers = players;
    account->hostMaxPlayers = maxPlayers;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        // Each key byte becomes two hex digits, high half first: 0xA7 gives 'a' then '7'. The 32
        // bytes fill indexes 0 to 63 and the terminator goes to 64.
        account->hostKey[2 * i] = digits[session->publicKey[i] >> 4];
        account->hostKey[2 * i + 1] = digits[session->publicKey[i] & 15];
    }
    account->hostKey[64] = 0;
    memcpy(account->hostAddresses, addresses, sizeof addresses);
    // The flag is only raised here, never cleared, so a change still waiting to be sent survives
    // later calls that find nothing new.
    if (changed) account->presenceChanged = 1;
}

// Up to max addresses of a comma list; entries that do not parse are skipped.
static int addressListParse(const char* text, sockaddr_in* out, int max) {
    int count = 0;
    const char* p = text;
    while (*p && count < max) {
        const char* end = strchr(p, ',');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        // The count moves on only after a successful parse, so a bad entry's slot is reused by the
        // next one. An empty entry, as between the commas of "a,,b", is skipped without a parse.
        if (n > 0 && stunAddressParse(p, n, &out[count])) count++;
        if (!end) break;
        p = end + 1;
    }
    return count;
}

// Both address and port must match, so two ports on one machine count as different addresses. The
// fields are compared in network order, which is enough for equality.
static bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool netAddressUnusable(const sockaddr_in& a) {
    uint32_t ip = ntohl(a.sin_addr.s_addr);
    if (a.sin_port == 0 || ip == 0 || ip == 0xFFFFFFFFu) return true;
    if ((ip >> 24) == 127) return true;           // 127.0.0.0/8
    if ((ip >> 28) == 0xE) return true;           // 224.0.0.0/4
    if ((ip >> 16) == 0xA9FE) return true;        // 169.254.0.0/16
    return false;
}

// Filters a guest's address list down to the ones worth punching, in their given order, and
// returns how many were kept. It takes session->lock itself, so the caller must not hold it. At
// most NET_PUNCH_MAX entries are parsed before filtering, so refused ones use up places too.
int joinPunchTargets(NetSession* session, const char* text, sockaddr_in out[NET_PUNCH_MAX]) {
    sockaddr_in candidates[NET_PUNCH_MAX];
    int count = addressListParse(text, candidates, NET_PUNCH_MAX);
    // The session's own lists hold at most 256 bytes, so at most 32 entries each.
    constexpr int OWN_MAX = 2 * (NET_SESSION_ADDRESSES / 8);
    sockaddr_in own[OWN_MAX];
    int ownCount = 0;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        ownCount = addressListParse(session->ownAddresses, own, OWN_MAX / 2);
        // The second list goes right behind the entries parsed from the first. Each is limited to
        // half the array, so together they cannot overrun it.
        ownCount += addressListParse(session->localList, own + ownCount, OWN_MAX / 2);
    }
    int kept = 0;
    for (int i = 0; i < count; i++) {
        bool refused = netAddressUnusable(candidates[i]);
        for (int j = 0; !refused && j < ownCount; j++) refused = sameAddress(candidates[i], own[j]);
        // Comparing with what is already kept drops repeats: the list A, B, A gives A, B and a
        // result of 2.
        for (int j = 0; !refused && j < kept; j++) refused = sameAddress(candidates[i], out[j]);
        if (!refused) out[kept++] = candidates[i];
    }
    return kept;
}

// Looks the user up in the account's online list. If the user is absent or listed with an empty
// name, a text built from the id is used instead. The result is raw, so callers pass it through
// logSafe before logging.
static void requestName(const Account* account, int32_t userId, char out[NET_JOIN_NAME]) {
    for (uint32_t i = 0; account->online && i < account->onlineCount; i++) {
        if (account->online[i].userId != userId) continue;
        if (account->online[i].name[0]) {
            copyText(out, NET_JOIN_NAME, account->online[i].name);
            return;
        }
        break;
    }
    // The interface text serves as the format string, so every version of it needs exactly one
    // conversion that takes an int.
    snprintf(out, NET_JOIN_NAME, uiText(491), userId);
}

static void handOne(Account* account, NetSession* session, const AccountJoinHeld* held) {
    // A request names a guest by its service user id and the ticket its
    // knock will carry; anything else cannot be matched and is dropped.
    if (held->userId <= 0 || !ticketValid(held->ticket)) return;
    char name[NET_JOIN_NAME];
    requestName(account, held->userId, name);
    // One time reading serves all expiry tests, the new expiry and the punch deadline, so an entry
    // cannot count as live in one step and expired in the next.
    uint64_t now = clockNowNs();
    {
        // The search for a slot and the write to it happen under one hold, so no other holder of
        // the lock can change the table in between.
        std::lock_guard<std::mutex> hold(session->lock);
        for (int i = 0; i < session->kickedCount; i++)
            if (session->kickedUsers[i] == held->userId) {
                char shown[NET_JOIN_NAME];
                logSafe(shown, sizeof shown, name);
                LOGF(LOG_INFO, "net: join request from %s refused: removed from this game", shown);
                return;
            }
        int chosen = -1;
        for (int i = 0; i < NET_JOIN_TABLE && chosen < 0; i++) {
            const NetJoinEntry& e = session->joins[i];
            // Only live entries match. A ticket whose entry has expired is treated as a new
            // request and loses what was bound to it.
            if (e.inUse && e.expiresNs > now && strcmp(e.ticket, held->ticket) == 0) chosen = i;
        }
        bool renewed = chosen >= 0;  // the same ticket again keeps the key it is bound to
        if (renewed && session->joins[chosen].userId != held->userId) {
            // A live ticket is its requester's; another user cannot take it.
            char shown[NET_JOIN_NAME];
            logSafe(shown, sizeof shown, name);
            LOGF(LOG_INFO, "net: join request from %s refused: its ticket is another user's", shown);
            return;
        }
        // The requester's own live requests, and the oldest of them.
        int own = 0, oldest = -1;
        for (int i = 0; i < NET_JOIN_TABLE; i++) {
            const NetJoinEntry& e = session->joins[i];
            if (!e.inUse || e.expiresNs <= now || e.userId != held->userId) continue;
            own++;
            // The earliest expiry marks the oldest request, because every request gets the same
            // lifetime when it is entered or renewed.
            if (oldest < 0 || e.expiresNs < session->joins[oldest].expiresNs) oldest = i;
        }
        // One user holds at most JOIN_PER_USER requests: a further one takes
        // the place of their oldest, so no user can fill the table.
        if (!renewed && own >= JOIN_PER_USER) chosen = oldest;
        for (int i = 0; i < NET_JOIN_TABLE && chosen < 0; i++) {
            const NetJoinEntry& e = session->joins[i];
            // Expired entries count as free here; nothing has to clear them first.
            if (!e.inUse || e.expiresNs <= now) chosen = i;
        }
        // A full table gives way only to the same requester, in place of
        // their oldest request: another user's live request is never lost.
        if (chosen < 0) chosen = oldest;
        // Reaching this means every slot holds another user's live request and this user has none
        // to give up.
        if (chosen < 0) {
            char shown[NET_JOIN_NAME];
            logSafe(shown, sizeof shown, name);
            LOGF(LOG_INFO, "net: join request from %s refused: the table of join requests is full", shown);
            return;
        }
        NetJoinEntry& e = session->joins[chosen];
        if (!renewed) {
            // A new request's key work starts with a small share.
            e = {};
            // Both shares get their own starting amount, stamped with the current time. A renewal
            // skips this block, so repeating a ticket does not refill them.
            e.work = e.elsewhere = NetKeyWorkBucket{NET_KEY_WORK_START, now};
        }
        e.inUse = 1;
        e.userId = held->userId;
        copyText(e.name, sizeof e.name, name);
        copyText(e.addresses, sizeof e.addresses, held->addresses);
        copyText(e.ticket, sizeof e.ticket, held->ticket);
        // A renewal also gets the full lifetime again, counted from now.
        e.expiresNs = now + JOIN_ENTRY_LIFE_NS;
        sockaddr_in candidates[NET_PUNCH_MAX];
        e.candidateCount = addressListParse(held->addresses, candidates, NET_PUNCH_MAX);
        // Only the host part is stored, without the port. These come from the unfiltered list, so
        // they can include addresses that joinPunchTargets refuses.
        for (int i = 0; i < e.candidateCount; i++) e.candidateHosts[i] = candidates[i].sin_addr.s_addr;
    }
    char shown[NET_JOIN_NAME];
    logSafe(shown, sizeof shown, name);
    LOGF(LOG_INFO, "net: join request from %s", shown);

    // The request is already in the table at this point. Without addresses, or in any state but
    // NET_STATE_HOSTING, it stays there and no punch is started.
    if (!held->addresses[0] || session->state.load() != NET_STATE_HOSTING) return;
    sockaddr_in targets[NET_PUNCH_MAX];
    // This call locks the session itself, so it has to sit between the two locked blocks.
    int kept = joinPunchTargets(session, held->addresses, targets);
    bool busy = false;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        // One punch runs at a time. A request arriving meanwhile is not queued for punching, but
        // its table entry remains.
        if (session->punch.running) {
            busy = true;
        } else if (kept > 0) {
            memcpy(session->punch.addresses, targets, sizeof(sockaddr_in) * (size_t)kept);
            session->punch.count = kept;
            session->punch.deadlineNs = now + JOIN_PUNCH_NS;
            copyText(session->punch.ticket, sizeof session->punch.ticket, held->ticket);
            // The running mark is set together with the targets, deadline and ticket under one
            // hold, so a reader holding the lock sees a complete job.
            session->punch.running = 1;
        }
    }
    if (busy || kept == 0) {
        // Both messages share one quiet period. It limits only the logging and does not delay a
        // later punch.
        if (now >= account->punchQuietUntilNs) {
            if (busy)
                LOGF(LOG_INFO, "net: a punch request was ignored while another ran");
            else
                LOGF(LOG_WARN, "net: every address in a punch request was refused");
            account->punchQuietUntilNs = now + JOIN_REFUSAL_QUIET_NS;
        }
        return;
    }
    LOGF(LOG_INFO, "net: punching toward %d address(es) for %d ms", kept, (int)(JOIN_PUNCH_NS / 1000000));
}

// Requests are handled in arrival order, so a repeated ticket renews the entry made just before
// it. The list is emptied whether they were accepted or refused, so a refused one is not tried
// again.
void joinHandOver(Account* account, NetSession* session) {
    int count = account->joinHeldCount;
    if (count > ACCOUNT_JOIN_HELD_MAX) count = ACCOUNT_JOIN_HELD_MAX;
    for (int i = 0; i < count; i++) handOne(account, session, &account->joinHeld[i]);
    account->joinHeldCount = 0;
}

// Meant to be called repeatedly: it does nothing until the session is joining, its addresses are
// ready, and a host and ticket are set. After that it acts at most once per JOIN_SIGNAL_EVERY_NS.
void joinSignalSend(Account* account, NetSession* session) {
    if (session->state.load() != NET_STATE_JOINING || !session->addressesReady.load()) return;
    if (session->hostUserId <= 0 || !session->ticket[0]) return;
    uint64_t now = clockNowNs();
    if (now < account->signalNextNs) return;
    // A signal still in flight blocks a new one until joinSignalPoll releases it.
    if (!account->signal && account->loggedIn) {
        char own[NET_SESSION_ADDRESSES];
        {
            std::lock_guard<std::mutex> hold(session->lock);
            copyText(own, sizeof own, session->ownAddresses);
        }
        char quoted[JOIN_QUOTED_MAX];
        netAddressListQuote(quoted, sizeof quoted, own);
        char ticket[NET_JOIN_TICKET];
        copyText(ticket, sizeof ticket, session->ticket);
        char body[JOIN_SIGNAL_BODY_MAX];
        int n = snprintf(body, sizeof body, "{\"user_id\":%d,\"ticket\":\"%s\",\"candidates\":[%s]}",
                         session->hostUserId, ticket, quoted);
        // snprintf returns the length the full text needs, so a value of sizeof body or more means
        // it was cut. Such a body is not sent, as it would be broken JSON.
        if (n > 0 && (size_t)n < sizeof body) {
            ApiCall call = {};
            call.method = 1;
            call.endpoint = "signal";
            call.contentType = "application/json";
            call.body = body;
            call.bodyLength = (uint64_t)n;
            call.timeoutSeconds = JOIN_REQUEST_SECONDS;
            account->signal = apiRequest(account, &call);
            account->signalSentNs = now;
        }
    }
    // The next time is set even when nothing was sent, so a skipped attempt also waits a full
    // interval.
    account->signalNextNs = now + JOIN_SIGNAL_EVERY_NS;
}

// Returns 1 once the request has finished, whether it succeeded or failed, and 0 when there is
// none or it is still running. A null from apiReplyError means no result yet, so on success the
// pointer is not null either.
int joinSignalPoll(Account* account, Arena* arena) {
    if (!account->signal) return 0;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(account->signal, &status, arena, &reply);
    if (!error) return 0;
    double seconds = (double)(clockNowNs() - account->signalSentNs) / 1e9;
    if (status == 200) {
        LOGF(LOG_INFO, "account: join signal delivered in %.1f s", seconds);
    } else {
        char shown[ACCOUNT_ERROR_MAX];
        logSafe(shown, sizeof shown, error);
        LOGF(LOG_WARN, "account: join signal failed with status %d: %s", status, shown);
    }
    httpRelease(account->signal);
    // Clearing the pointer is what allows joinSignalSend to start the next signal.
    account->signal = nullptr;
    return 1;
}

// Relies on the hosting flag that joinPublish sets, so polling starts only after hosting has been
// published to the account.
void joinPollSend(Account* account) {
    if (!account->loggedIn || !account->hosting || account->signalPoll) return;
    uint64_t now = clockNowNs();
    if (now < account->pollNextNs) return;
    account->pollSentNs = now;
    ApiCall call = {};
    call.method = 0;
    call.endpoint = "signal";
    call.contentType = "application/json";
    call.timeoutSeconds = JOIN_REQUEST_SECONDS;
    account->signalPoll = apiRequest(account, &call);
    // The interval counts from the start of this poll, so a reply slower than the interval lets
    // the next poll start as soon as it has been handled.
    account->pollNextNs = now + JOIN_POLL_EVERY_NS;
}

// Appends requests behind those already held and returns how many were added. Once the list is
// full, the rest of the reply is dropped. Ticket form and user id are checked later, in handOne.
int joinRequestsRead(Account* account, const JsonValue* reply) {
    const JsonValue* requests = jsonMember(reply, "requests");
    if (!requests || requests->type != JSON_ARRAY) return 0;
    int added = 0;
    for (uint32_t i = 0; i < requests->count && account->joinHeldCount < ACCOUNT_JOIN_HELD_MAX; i++) {
        const JsonValue* entry = requests->values[i];
        AccountJoinHeld* held = &account->joinHeld[account->joinHeldCount];
        // The slot may hold an earlier request or an entry that was just rejected. Clearing it
        // also makes the address list start empty.
        memset(held, 0, sizeof *held);
        held->userId = jsonMemberInt(entry, "from");
        copyText(held->ticket, sizeof held->ticket, jsonMemberText(entry, "ticket"));
        const JsonValue* candidates = jsonMember(entry, "candidates");
        size_t used = 0;
        for (uint32_t j = 0; candidates && candidates->type == JSON_ARRAY && j < candidates->count; j++) {
            const JsonValue* c = candidates->values[j];
            if (c->type != JSON_STRING) continue;
            size_t n = strlen(c->text);
            size_t join = used ? 1 : 0;
            // The comma counts toward the room: with 20 bytes used, a 10-byte candidate needs 31.
            // One that does not fit is skipped whole, and a shorter one after it may still be
            // taken.
            if (n == 0 || used + join + n > JOIN_CANDIDATES_ROOM) continue;
            if (join) held->addresses[used++] = ',';
            memcpy(held->addresses + used, c->text, n);
            used += n;
            held->addresses[used] = 0;
        }
        if (held->addresses[0] && held->ticket[0]) {
            // The slot is claimed only here, so an entry without addresses or a ticket is
            // overwritten by the next one.
            account->joinHeldCount++;
            added++;
        }
    }
    return added;
}

int joinPollReply(Account* account, Arena* arena) {
    if (!account->signalPoll) return 0;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(account->signalPoll, &status, arena, &reply);
    if (!error) return 0;
    // The time runs until this call notices the reply, so it includes any wait between calls.
    uint64_t took = clockNowNs() - account->pollSentNs;
    if (took > JOIN_POLL_SLOW_NS) LOGF(LOG_WARN, "account: the join request poll took %.1f s", (double)took / 1e9);
    const JsonValue* requests = jsonMember(reply, "requests");
    if (requests && requests->type == JSON_ARRAY && requests->count > 0)
        LOGF(LOG_INFO, "account: %u join request(s) received", requests->count);
    // Only a reply with status 200 adds requests; any other finished poll is just released, and
    // polling continues.
    if (status == 200) joinRequestsRead(account, reply);
    httpRelease(account->signalPoll);
    account->signalPoll = nullptr;
    return 1;
}

// Releases both requests if present and clears the pointers, so a second call does nothing.
// Requests already held for the session stay in the account.
void joinFree(Account* account) {
    if (account->signal) httpRelease(account->signal);
    if (account->signalPoll) httpRelease(account->signalPoll);
    account->signal = nullptr;
    account->signalPoll = nullptr;
}
