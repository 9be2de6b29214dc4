// The chat window's operations: sending a typed line (the pending limit, a
// closed socket), opening a conversation (the compose text kept for the same
// user), the names cleaned of control bytes, and the line layout cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "chat/net.h"
#include "chat/pump.h"
#include "views/chat_window.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui_harness.h"
#include "views/kit.h"
#include "../views/kit_probe.h"

namespace {

// Drives the chat state and its window directly and checks the records they leave: lines, pending
// messages, names, compose text and layout counts. Most tests build this fixture, a zeroed
// ChatState with or without a real socket, add a peer with chatPeerGet and then send or draw.
// Without a socket it is set to -1, because the zero from calloc would pass for an open
// descriptor, and the destructor then frees the peers itself instead of calling chatFree. The
// window tests also use the globals g_chatWindow and g_chat, which outlive a test, so they reset
// what they depend on.
struct Chat {
    ChatState* chat = (ChatState*)calloc(1, sizeof(ChatState));
    ChatLinks links = {};
    explicit Chat(bool socket) {
        if (socket) chatInitFor(chat, &links, 0);
        else chat->socket = -1;
        chat->ownUserId = 7;
    }
    ~Chat() {
        if (chat->socket >= 0) chatFree(chat);
        else for (int i = 0; i < chat->peerCount; i++) chatPeerFree(&chat->peers[i]);
        free(chat);
    }
};

TEST(ChatSend, TheSeventeenthUnacknowledgedFailsAtOnceTheSixteenStay) {
    Chat c(true);
    ASSERT_GE(c.chat->socket, 0);
    ChatPeer* peer = chatPeerGet(c.chat, 12, "Aino", nullptr);
    ASSERT_NE(peer, nullptr);
    for (int i = 1; i <= CHAT_PENDING_MAX; i++) {
        ASSERT_EQ(chatMessageSendFor(c.chat, 12, ("viesti " + std::to_string(i)).c_str()), 1) << i;
        // The first transmission counts as a try, so tries is 1 right after the send.
        EXPECT_EQ(peer->pending[i - 1].tries, 1);
        EXPECT_EQ(peer->lines[i - 1].state, CHAT_LINE_SENDING);
    }
    EXPECT_EQ(chatMessageSendFor(c.chat, 12, "liikaa"), 0);
    EXPECT_EQ(peer->sendStatus, CHAT_STATUS_TOO_MANY);
    EXPECT_EQ(peer->pendingCount, CHAT_PENDING_MAX);
    ASSERT_EQ(peer->lineCount, CHAT_PENDING_MAX + 1);
    EXPECT_EQ(peer->lines[CHAT_PENDING_MAX].state, CHAT_LINE_FAILED);
    EXPECT_EQ(peer->lastSent, (uint64_t)CHAT_PENDING_MAX + 1) << "the counter is used up";
    for (int i = 0; i < CHAT_PENDING_MAX; i++) EXPECT_EQ(peer->lines[i].state, CHAT_LINE_SENDING);
}

// These refusals come before anything is recorded, unlike a send over the pending limit, which
// keeps a failed line and uses up a counter value. A closed socket is reported in the peer's
// sendStatus; an unknown user has no peer to hold a status.
TEST(ChatSend, RefusalsStoreNothing) {
    Chat closed(false);
    ChatPeer* peer = chatPeerGet(closed.chat, 12, "Aino", nullptr);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(chatMessageSendFor(closed.chat, 12, "hei"), 0);
    EXPECT_EQ(peer->sendStatus, CHAT_STATUS_NO_SOCKET);
    EXPECT_EQ(peer->lineCount, 0);
    EXPECT_EQ(peer->lastSent, 0u);
    Chat open(true);
    EXPECT_EQ(chatMessageSendFor(open.chat, 99, "hei"), 0) << "no conversation";
    chatPeerGet(open.chat, 12, "Aino", nullptr);
    EXPECT_EQ(chatMessageSendFor(open.chat, 12, ""), 0);
    EXPECT_EQ(open.chat->peers[0].lineCount, 0);
}

TEST(ChatSend, AHistoryThatCannotGrowMarksNothingPending) {
    Chat c(true);
    ChatPeer* peer = chatPeerGet(c.chat, 12, "Aino", nullptr);
    // Switched on after the peer exists, so the failure hits the growth of the history during the
    // send. It is switched off again at once because the setting is global.
    chatTestFailGrowths(1);
    EXPECT_EQ(chatMessageSendFor(c.chat, 12, "hei"), 0);
    chatTestFailGrowths(0);
    // The status is the same as for too many pending messages, so the two cases are told apart by
    // lineCount: here no failed line is stored.
    EXPECT_EQ(peer->sendStatus, CHAT_STATUS_TOO_MANY);
    EXPECT_EQ(peer->pendingCount, 0);
    EXPECT_EQ(peer->lineCount, 0);
}

// Cleaning drops the control bytes themselves, not whole escape sequences: of "\x1b[31m" only the
// first byte goes and "[31m" stays as plain text. Bytes from 0x80 up are kept, since UTF-8 letters
// are made of them; "Ä" is C3 84.
TEST(ChatNames, ControlBytesAreRemoved) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Aino", "Aino"},
        {"A\x1b[31mino", "A[31mino"},
        {"rivi\nvaihto\r\t", "rivivaihto"},
        {"\x7f\x01", ""},
        {"Äiti Öljy", "Äiti Öljy"},  // UTF-8 stays
    };
    for (const Case& c : cases) {
        char text[64];
        // chatTextClean edits its argument in place, so the literal is first copied to a writable
        // buffer.
        snprintf(text, sizeof text, "%s", c.in);
        chatTextClean(text);
        EXPECT_STREQ(text, c.out);
    }
    Chat chat(false);
    ChatPeer* peer = chatPeerGet(chat.chat, 5, "Pa\x1b]0;x\x07ha", nullptr);
    ASSERT_NE(peer, nullptr);
    EXPECT_STREQ(peer->name, "Pa]0;xha");
    // Asking for a known user id with a new name renames the existing record, and the new name is
    // cleaned the same way. The old pointer shows the change.
    chatPeerGet(chat.chat, 5, "uusi\n", nullptr);
    EXPECT_STREQ(peer->name, "uusi");
}

TEST(ChatWindowOpen, TheSameUserKeepsTheComposeTextAnotherEmptiesIt) {
    memset(&g_chatWindow, 0, sizeof g_chatWindow);
    chatWindowOpenWith(12);
    ASSERT_EQ(g_chatWindow.currentPeer, 12);
    snprintf(g_chatWindow.compose, sizeof g_chatWindow.compose, "kesken");
    snprintf(g_chatWindow.search, sizeof g_chatWindow.search, "ai");
    chatWindowOpenWith(12);
    EXPECT_STREQ(g_chatWindow.compose, "kesken");
    chatWindowOpenWith(13);
    EXPECT_EQ(g_chatWindow.currentPeer, 13);
    EXPECT_STREQ(g_chatWindow.compose, "");
    EXPECT_STREQ(g_chatWindow.search, "");
    // User id 0 opens nothing, and the conversation with 13 stays current.
    chatWindowOpenWith(0);
    EXPECT_EQ(g_chatWindow.currentPeer, 13);
    for (int i = 0; i < g_chat.peerCount; i++) {
        EXPECT_EQ(g_chat.peers[i].tabOpen, 1);
        chatPeerFree(&g_chat.peers[i]);
    }
    // The peers were just freed, so the count must drop to 0 before another test walks the global
    // list.
    g_chat.peerCount = 0;
}

// A line's layout is cached per width. Thirty lines give 30 measurements at 500 and 30 more at
// 300; switching between those two adds none, so at least two widths must be remembered for each
// line. A third width, 400, costs another 30.
TEST(ChatWindowDraw, WidthsGoingBackAndForthMeasureNothingNew) {
    uitest::Harness h(800, 600);
    Chat c(false);
    ChatPeer* peer = chatPeerGet(c.chat, 12, "Aino", nullptr);
    for (int i = 0; i < 30; i++) chatLineAdd(peer, i % 2, "Hei, pelataanko tänään vähän jotakin vanhaa peliä?", i + 1, 0);
    auto draw = [&](float width) {
        h.frame([&](UiContext* ctx) {
            layoutPush(ctx);
            containerSetWidth(ctx, width);
            chatWindowDraw(ctx, peer, false, 0, 0, width, 600);
            layoutPop(ctx);
        });
    };
    g_chatWindow.measures = 0;
    draw(500);
    EXPECT_EQ(g_chatWindow.measures, 30);
    draw(300);
    EXPECT_EQ(g_chatWindow.measures, 60);
    draw(500);
    draw(300);
    draw(500);
    EXPECT_EQ(g_chatWindow.measures, 60) << "a width seen before was measured again";
    draw(400);
    EXPECT_EQ(g_chatWindow.measures, 90);
}

}  // namespace

// The tab is the name plus the margins plus the badge, held between CHAT_TAB_MIN and CHAT_TAB_MAX.
// The room for the name is the name's own width when it fits, and is worked out by subtraction
// only when the tab is capped. The comparisons are exact on purpose: a tolerance would hide the
// rounding loss that makes a fitting name get cut.
TEST(ChatTabs, ANameThatFitsKeepsItsWholeWidth) {
    // Widths whose sum with the margins rounds up, so that taking the margins
    // off again lands just below the name (93.4497 + 52 - 52 < 93.4497).
    struct Case {
        float name, badge, tab, room;
    } cases[] = {
        {93.44971466f, 0, 93.44971466f + CHAT_TAB_MARGINS, 93.44971466f},
        {25.7552433f, 26, 25.7552433f + CHAT_TAB_MARGINS + 26, 25.7552433f},
        {10, 0, CHAT_TAB_MIN, 10},                                     // short: the least tab, the whole name
        {400, 0, CHAT_TAB_MAX, CHAT_TAB_MAX - CHAT_TAB_MARGINS},       // long: cut to the widest tab
        {400, 26, CHAT_TAB_MAX, CHAT_TAB_MAX - CHAT_TAB_MARGINS - 26},  // and the badge's room
    };
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so a call that leaves room unwritten fails.
        float room = -1;
        EXPECT_EQ(chatTabWidth(c.name, c.badge, &room), c.tab) << c.name;
        EXPECT_EQ(room, c.room) << c.name;
    }
    // The name measured again fits the room it was given.
    uitest::Harness h(800, 600);
    h.frame([&](UiContext* ctx) {
        UiFont* font = contextFont(ctx);
        ASSERT_NE(font, nullptr);
        for (const char* name : {"Veikko", "Aino", "Hanna-Maija", "Ilmari"}) {
            float room = 0;
            chatTabWidth(textWidthStr(font, name), 0, &room);
            char shown[64];
            textTruncate(font, name, shown, sizeof shown, 1.0f, room);
            EXPECT_STREQ(shown, name);
        }
    });
}

// With nobody to list, the people list says so in a box: the whole text,
// wrapped to the box and centred in it, at any window width.
TEST(ChatPeopleList, NobodyAroundShowsTheWholeTextInABox) {
    const char* text = "Muita käyttäjiä ei ole paikalla.";
    int glyphs = 0;
    for (const char* p = text; *p; p++)
        if (*p != ' ' && ((unsigned char)*p & 0xC0) != 0x80) glyphs++;
    float oneLine = 0;
    // The wide window must come first, because its text height is the one-line measure that the
    // narrow window is compared with.
    for (int width : {900, 200}) {
        uitest::Harness h(width, 600);
        memset(&g_chatWindow, 0, sizeof g_chatWindow);
        ASSERT_EQ(g_chat.keyCount, 0);
        // The box is found by this exact colour, so it has to match the fill that the list draws
        // with.
        const float fill[4] = {1, 1, 1, 0.05f};
        kittest::Box box, letters;
        int dim = 0;
        h.frame([&](UiContext* ctx) {
            kittest::Probe probe(ctx);
            chatFrame(ctx);
            box = probe.shapeBox(fill);
            for (int i = 0; i < probe.quads(); i++) {
                const TexVertex* q = probe.quad(i);
                if (!kittest::sameColour(&q->r, g_themeColors.textDim)) continue;
                // Corners 0 and 2 are the opposite corners of a letter. One that sticks out of the
                // box is skipped, which makes the count fall short of glyphs and fails the test.
                if (q->y < box.y0 || q[2].y > box.y1 || q->x < box.x0 || q[2].x > box.x1) continue;
                letters.add(q->x, q->y);
                letters.add(q[2].x, q[2].y);
                dim++;
            }
        });
        ASSERT_GT(box.count, 0) << width << ": no box";
        EXPECT_GE(box.h(), 60.0f) << width;
        EXPECT_EQ(dim, glyphs) << width << ": every letter inside the box";
        EXPECT_NEAR((letters.x0 + letters.x1) / 2, (box.x0 + box.x1) / 2, 2.0f) << width << ": centred across";
        EXPECT_NEAR((letters.y0 + letters.y1) / 2, (box.y0 + box.y1) / 2, 6.0f) << width << ": centred down";
        if (width == 900) oneLine = letters.h();
        else EXPECT_GT(letters.h(), 1.5f * oneLine) << "a narrow list wraps the text";
    }
}
