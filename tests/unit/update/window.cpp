// What the update window shows: the sizes in megabytes and the progress
// label, and the text of each mode for a record read from a real manifest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "update/update.h"
#include "views/update_window.h"
#include "version.h"

namespace {

// Halves round up: 499999 gives 0 and 500000 gives 1. Near the top, adding the half first would
// wrap: UINT64_MAX + 500000 becomes 499999 in 64 bits and would show 0, where the largest count is
// expected.
TEST(UpdateWindowPieces, MegabytesRoundToTheNearest) {
    struct Case {
        uint64_t bytes;
        uint32_t mb;
    } cases[] = {
        {0, 0},
        {499999, 0},
        {500000, 1},
        {1000000, 1},
        {1499999, 1},
        {1500000, 2},
        {100663296, 101},  // the download limit, 96 MiB
        {2147483647ull, 2147},
        {4294967295499999ull, 4294967295u},
        // Past what the label can count: the largest count, not a wrapped one.
        {4294967295500000ull, UINT32_MAX},
        {UINT64_MAX, UINT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(updateMegabytes(c.bytes), c.mb) << c.bytes;
}

// The two counts are rounded separately while the fill uses the exact bytes. 500000 of 1499999
// therefore reads "1 / 1 Mt" with the bar a third full. With nothing expected the fill is 0
// whatever has arrived, which avoids a division by zero.
TEST(UpdateWindowPieces, TheProgressLabelAndFill) {
    struct Case {
        uint64_t received, expected;
        const char* label;
        float fill;
    } cases[] = {
        {0, 0, "0 / 0 Mt", 0},  // nothing expected yet: an empty bar
        {499999, 1500000, "0 / 2 Mt", 499999.0f / 1500000.0f},
        {500000, 1499999, "1 / 1 Mt", 500000.0f / 1499999.0f},
        {25000000, 50000000, "25 / 50 Mt", 0.5f},
        {50000000, 50000000, "50 / 50 Mt", 1},
        {1234, 0, "0 / 0 Mt", 0},
    };
    for (const Case& c : cases) {
        // The label function is given no length, so the caller's buffer must have this full size.
        // The widest label, checked below, takes 26 characters and the closing zero.
        char label[UPDATE_PROGRESS_LABEL_MAX];
        updateProgressLabel(c.received, c.expected, label);
        EXPECT_STREQ(label, c.label) << c.received << " of " << c.expected;
        EXPECT_FLOAT_EQ(updateProgressFraction(c.received, c.expected), c.fill) << c.received;
    }
    // The widest counts still fit the label.
    char label[UPDATE_PROGRESS_LABEL_MAX];
    updateProgressLabel(UINT64_MAX, UINT64_MAX, label);
    EXPECT_STREQ(label, "4294967295 / 4294967295 Mt");
}

// A record with the offer of a manifest, read by the update's own reader.
void offerFrom(UpdateState* s, const std::string& manifest) {
    // Callers pass records that are uninitialised or used before. Since this clears everything,
    // canInstall and reason must be set after the call, not before.
    memset(s, 0, sizeof *s);
    ASSERT_EQ(updateManifestParse(s, manifest.data(), manifest.size()), 1);
    s->state = UPDATE_OFFER;
}

const std::string kManifest =
    "{\"version\":\"v98.1.2+build\",\"notes\":[\"Uusi kirjasto\",\"\",\"Nopeampi lataus\",\"Korjauksia\"],"
    "\"files\":[{\"name\":\"VNT_Ruvva-x86_64.AppImage\",\"size\":2499999,\"sha256\":\"" +
    std::string(64, 'a') + "\"}]}";

TEST(UpdateWindowPieces, AnOfferTellsVersionsSizeAndNotes) {
    UpdateState s;
    offerFrom(&s, kManifest);
    s.canInstall = 1;
    UpdateWindowBody body;
    updateWindowBody(UPDATE_WINDOW_OFFER, &s, &body);
    // One text with the versions, one heading with the size and three notes. The offered version
    // is shown as the manifest wrote it, with its "v" and "+build".
    ASSERT_EQ(body.count, 5);
    EXPECT_EQ(body.items[0].kind, UPDATE_ITEM_TEXT);
    EXPECT_EQ(body.items[0].spaceBefore, 0);
    EXPECT_EQ(std::string(body.items[0].text), std::string("VNT Ruvan uusi versio v98.1.2+build on saatavilla. "
                                                           "Käytössä on ") +
                                                   RUVVA_VERSION + ".");
    EXPECT_EQ(body.items[1].kind, UPDATE_ITEM_HEADING);
    EXPECT_EQ(body.items[1].spaceBefore, 1);
    EXPECT_STREQ(body.items[1].text, "Lataus 2 Mt");
    // A space before the notes, half a space between them, in order.
    const char* notes[3] = {"- Uusi kirjasto", "- Nopeampi lataus", "- Korjauksia"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(body.items[2 + i].kind, UPDATE_ITEM_TEXT);
        EXPECT_EQ(body.items[2 + i].spaceBefore, i == 0 ? 1.0f : 0.5f);
        EXPECT_STREQ(body.items[2 + i].text, notes[i]);
    }

    // Without notes the heading ends the text.
    offerFrom(&s, "{\"version\":\"98.0.0\",\"files\":[]}");
    s.canInstall = 1;
    updateWindowBody(UPDATE_WINDOW_OFFER, &s, &body);
    ASSERT_EQ(body.count, 2);
    EXPECT_STREQ(body.items[1].text, "Lataus 0 Mt");
}

// canInstall decides first and the reason second. A reason without a text of its own, such as 77,
// adds no line, so the window shows no empty row.
TEST(UpdateWindowPieces, AnOfferThatCannotBeInstalledEndsWithItsReason) {
    struct Case {
        int32_t canInstall, reason;
        const char* text;  // null: no reason line
    } cases[] = {
        {0, UPDATE_REASON_UNWRITABLE, "Asennuskansioon ei voi kirjoittaa."},
        {0, UPDATE_REASON_SPACE, "Levytilaa ei ole tarpeeksi."},
        {0, UPDATE_REASON_NO_FILE, "Tälle järjestelmälle ei ole päivitystä."},
        {0, UPDATE_REASON_NONE, nullptr},
        {0, 77, nullptr},
        // Installable: a reason left from the probe is not shown.
        {1, UPDATE_REASON_SPACE, nullptr},
    };
    for (const Case& c : cases) {
        UpdateState s;
        offerFrom(&s, kManifest);
        s.canInstall = c.canInstall;
        s.reason = c.reason;
        UpdateWindowBody body;
        updateWindowBody(UPDATE_WINDOW_OFFER, &s, &body);
        // The manifest gives five items, so a reason line is the sixth, at index 5.
        ASSERT_EQ(body.count, c.text ? 6 : 5) << c.reason;
        if (!c.text) continue;
        EXPECT_STREQ(body.items[5].text, c.text);
        EXPECT_EQ(body.items[5].spaceBefore, 1);
        EXPECT_EQ(body.items[5].kind, UPDATE_ITEM_TEXT);
    }
}

TEST(UpdateWindowPieces, TenLongNotesAndTheReasonAllFit) {
    std::string notes;
    // Note i is 300 copies of the letter 'a' + i. Ten of the twelve are kept, so the last one
    // shown is made of 'j', the tenth letter.
    for (int i = 0; i < 12; i++) notes += (i ? ",\"" : "\"") + std::string(300, (char)('a' + i)) + "\"";
    UpdateState s;
    offerFrom(&s, "{\"version\":\"99.0.0+" + std::string(40, 'x') + "\",\"notes\":[" + notes + "]}");
    ASSERT_EQ(s.noteCount, UPDATE_NOTES);
    s.canInstall = 0;
    s.reason = UPDATE_REASON_NO_FILE;
    UpdateWindowBody body;
    updateWindowBody(UPDATE_WINDOW_OFFER, &s, &body);
    ASSERT_EQ(body.count, 2 + UPDATE_NOTES + 1);
    // The "- " in front takes nothing from the note: an item must have room for those two
    // characters and the longest stored note.
    EXPECT_EQ(std::string(body.items[2].text), "- " + std::string(UPDATE_NOTE_MAX - 1, 'a'));
    EXPECT_EQ(std::string(body.items[11].text), "- " + std::string(UPDATE_NOTE_MAX - 1, 'j'));
    EXPECT_STREQ(body.items[12].text, "Tälle järjestelmälle ei ole päivitystä.");
    // The version has 47 characters and is cut when it is stored. The sentence must contain the
    // whole of that stored text.
    EXPECT_NE(strstr(body.items[0].text, s.offered), nullptr);
}

// These modes give a single line even though the record holds notes and a file. In progress mode
// the state picks the text, and UPDATE_OFFER already reads as downloading.
TEST(UpdateWindowPieces, TheOtherModesTellWhereTheUpdateIs) {
    struct Case {
        int32_t mode, state;
        const char* text;
    } cases[] = {
        {UPDATE_WINDOW_PROGRESS, UPDATE_DOWNLOADING, "Ladataan päivitystä…"},
        {UPDATE_WINDOW_PROGRESS, UPDATE_OFFER, "Ladataan päivitystä…"},
        {UPDATE_WINDOW_PROGRESS, UPDATE_PREPARING, "Asennetaan…"},
        {UPDATE_WINDOW_PROGRESS, UPDATE_READY, "Käynnistetään uudelleen…"},
        {UPDATE_WINDOW_FAILED, UPDATE_FAILED, "Päivitystä ei voitu asentaa. Vanha versio jatkaa."},
        {UPDATE_WINDOW_ROLLED_BACK, UPDATE_NOTHING, "Uusi versio ei käynnistynyt. Edellinen versio palautettiin."},
    };
    for (const Case& c : cases) {
        UpdateState s;
        offerFrom(&s, kManifest);
        s.state = c.state;
        UpdateWindowBody body;
        updateWindowBody(c.mode, &s, &body);
        ASSERT_EQ(body.count, 1) << c.mode << " " << c.state;
        EXPECT_STREQ(body.items[0].text, c.text);
    }
    // The body is uninitialised, so the 0 shows that the count is written even when there is no
    // record to read.
    UpdateWindowBody body;
    updateWindowBody(UPDATE_WINDOW_OFFER, nullptr, &body);
    EXPECT_EQ(body.count, 0);
}

}  // namespace
