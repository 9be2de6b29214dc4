// DOS sound configuration over real game folders: folders unpacked from a
// zip made by the zip tool, the recognised files changed byte for byte, the
// marker's two forms, the depth limit and links left alone.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "install/dos_sound.h"
#include "test_util.h"
#include "archive/unzip.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The ten bytes expected in an MSE.CFG that was empty or missing. Read as little-endian 16-bit
// words they are 3, 0x220, 7, 1 and 0.
const Bytes kMse = {3, 0, 0x20, 2, 7, 0, 1, 0, 0, 0};

// Builds a 28-byte SOUND.CFG whose first little-endian word is 4. With allFf set, bytes 4 to 19
// are 0xFF; otherwise the word at offset 8 is 0x220. The remaining bytes keep the filler 0x11, so
// a fix that writes outside its own bytes shows up in the comparison.
Bytes sound28(bool allFf) {
    Bytes b(28, 0x11);
    b[0] = 4, b[1] = 0, b[2] = 0, b[3] = 0;
    if (allFf) {
        for (int i = 4; i < 20; i++) b[i] = 0xFF;
    } else {
        b[8] = 0x20, b[9] = 2, b[10] = 0, b[11] = 0;
    }
    return b;
}

// Stores 32-bit words low byte first, whatever the host's byte order: 0x220 becomes 20 02 00 00.
Bytes le32s(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(w >> (8 * i)));
    return out;
}

// One call of soundFileFix: what labels a failure and out is the whole content expected
// afterwards. Rows with changed false repeat the input in out, so a call that returns false but
// touched the bytes fails too.
struct FixCase {
    const char* what;
    const char* name;
    Bytes in;
    bool changed;
    Bytes out;
};

TEST(DosSound, RecognisedFilesAndTheirNewBytes) {
    Bytes eight = {4, 0, 0x20, 2, 9, 9, 9, 9};
    // The first byte goes from 4 to 3 and bytes 4 and 5 become 7 and 1; the two trailing 9s must
    // survive.
    Bytes eightOut = {3, 0, 0x20, 2, 7, 1, 9, 9};
    Bytes port = sound28(false), portOut = port;
    // These four words fill bytes 4 to 19 of both 28-byte results. The results differ in the first
    // byte, which stays 4 for the 220h form and becomes 3 for the 0xFF form.
    Bytes words = le32s({3, 0x220, 7, 1});
    std::copy(words.begin(), words.end(), portOut.begin() + 4);
    portOut[0] = 4;
    portOut[24] = 5;
    Bytes ff = sound28(true), ffOut = ff;
    std::copy(words.begin(), words.end(), ffOut.begin() + 4);
    ffOut[0] = 3;
    ffOut[24] = 5;
    Bytes wrongPort = sound28(false);
    // Turns the word at offset 8 from 0x220 into 0x240 and leaves the rest as in the accepted
    // form.
    wrongPort[8] = 0x40;
    Bytes firstWord5 = sound28(false);
    firstWord5[0] = 5;
    Bytes twentyNine = sound28(false);
    twentyNine.push_back(0);
    Bytes eightOther = {4, 0, 0x40, 2, 0, 0, 0, 0};
    const FixCase cases[] = {
        {"8 bytes at 220h", "SOUND.CFG", eight, true, eightOut},
        {"8 bytes, name in lower case", "sound.cfg", eight, true, eightOut},
        {"8 bytes at another port", "SOUND.CFG", eightOther, false, eightOther},
        {"28 bytes at 220h", "SOUND.CFG", port, true, portOut},
        {"28 bytes all 0xFF", "Sound.Cfg", ff, true, ffOut},
        {"28 bytes at another port", "SOUND.CFG", wrongPort, false, wrongPort},
        {"28 bytes of another card word", "SOUND.CFG", firstWord5, false, firstWord5},
        {"29 bytes", "SOUND.CFG", twentyNine, false, twentyNine},
        {"empty MSE.CFG", "mse.cfg", {}, true, kMse},
        {"MSE.CFG with content", "MSE.CFG", {1, 2, 3}, false, {1, 2, 3}},
        {"other name", "SOUND.DAT", eight, false, eight},
    };
    for (const FixCase& c : cases) {
        // The fix works in place and can lengthen the content, as when an empty MSE.CFG grows from
        // 0 to 10 bytes, so the buffer is larger than the input.
        Bytes data(SOUND_READ_MAX, 0);
        std::copy(c.in.begin(), c.in.end(), data.begin());
        size_t length = c.in.size();
        EXPECT_EQ(soundFileFix(c.name, data.data(), &length, false), c.changed) << c.what;
        EXPECT_EQ(Bytes(data.begin(), data.begin() + (long)length), c.out) << c.what;
    }
    // The limited form still fills an empty MSE.CFG and nothing else.
    Bytes data(SOUND_READ_MAX, 0);
    std::copy(eight.begin(), eight.end(), data.begin());
    size_t length = 8;
    // Same name and bytes as the first table row, so the last argument alone turns the change off.
    EXPECT_FALSE(soundFileFix("SOUND.CFG", data.data(), &length, true));
    // The buffer still holds the eight old bytes; the length alone makes the file empty.
    length = 0;
    EXPECT_TRUE(soundFileFix("MSE.CFG", data.data(), &length, true));
    EXPECT_EQ(length, SOUND_MSE_SIZE);
}

class SoundFolder : public ::testing::Test {
protected:
    TempDir tmp;
    std::string game;
    void SetUp() override {
        logSetLevel(LOG_INFO);
        game = tmp.file("game");
        mkdir(game.c_str(), 0700);
    }
    std::string at(const std::string& rel) const { return game + "/" + rel; }
    // Writes a file under the game folder, making its parents first: "A/B/x" needs A, then A/B.
    // The mkdir results are ignored because a folder may already exist. A failed ASSERT here ends
    // the helper, not the calling test.
    void put(const std::string& rel, const Bytes& data) {
        std::string path = at(rel);
        for (size_t i = game.size() + 1; i < path.size(); i++)
            if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
        ASSERT_TRUE(writeFile(path, str(data))) << rel;
    }
    Bytes get(const std::string& rel) const { return bytesOf(readFile(at(rel))); }
    // Returns the number of files changed. If log is given, it receives the stderr text of this
    // one run and loses what it held before.
    int apply(std::string* log = nullptr) {
        StderrCapture capture;
        int n = soundConfigApply(game.c_str());
        std::string text = capture.take();
        if (log) *log = text;
        return n;
    }
};

// A game archive made by the zip tool, unpacked by the launcher's own
// reader, then configured: the full run and the limited runs after it.
TEST_F(SoundFolder, UnpackedGameIsSetOnceThenOnlyMseChecked) {
    std::string src = tmp.file("src");
    auto file = [&](const std::string& rel, const Bytes& data) {
        std::string path = src + "/" + rel;
        for (size_t i = src.size() + 1; i < path.size(); i++)
            if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
        ASSERT_TRUE(writeFile(path, str(data)));
    };
    mkdir(src.c_str(), 0700);
    Bytes eight = {4, 0, 0x20, 2, 0, 0, 0, 0};
    file("GAME.EXE", bytesOf("MZ"));
    file("SOUND.CFG", eight);
    // No MSE.CFG lies beside this driver, which is what makes the run write one there.
    file("DRIVERS/MOUSE.MSE", bytesOf("drv"));
    file("A/B/C/sound.cfg", sound28(true));      // three levels down: looked at
    file("A/B/C/D/SOUND.CFG", eight);            // four levels down: not
    file("EMPTY/MSE.CFG", {});
    file("BIG/SOUND.CFG", Bytes(4097, 4));
    // Zip runs inside src and packs ".", so the stored names are relative and unpack straight
    // under the game folder. The archive lies outside src and so cannot end up inside itself.
    RunResult zip = runProgram({"/usr/bin/zip", "-qr", tmp.file("game.zip"), "."}, {}, 60, src);
    ASSERT_EQ(zip.status, 0) << zip.err;
    std::string archive = readFile(tmp.file("game.zip"));
    char message[256] = "";
    ASSERT_TRUE(zipUnpackAll(archive.data(), archive.size(), game.c_str(), true, nullptr, message, sizeof message))
        << message;

    std::string log;
    // The four are SOUND.CFG, A/B/C/sound.cfg, DRIVERS/MSE.CFG and EMPTY/MSE.CFG.
    EXPECT_EQ(apply(&log), 4);
    EXPECT_EQ(get("SOUND.CFG"), Bytes({3, 0, 0x20, 2, 7, 1, 0, 0}));
    EXPECT_EQ(get("DRIVERS/MSE.CFG"), kMse);
    EXPECT_EQ(get("EMPTY/MSE.CFG"), kMse);
    EXPECT_EQ(get("A/B/C/sound.cfg")[0], 3);
    EXPECT_EQ(get("A/B/C/sound.cfg")[24], 5);
    EXPECT_EQ(get("A/B/C/D/SOUND.CFG"), eight);
    EXPECT_EQ(get("BIG/SOUND.CFG"), Bytes(4097, 4));
    EXPECT_EQ(readFile(at("vnt-sound.done")), "sb2\n");
    EXPECT_NE(log.find("sound: SOUND.CFG was set to a Sound Blaster"), std::string::npos) << log;
    EXPECT_NE(log.find("sound: A/B/C/sound.cfg was set to a Sound Blaster"), std::string::npos) << log;
    EXPECT_NE(log.find("sound: DRIVERS/MSE.CFG was missing and was written for a Sound Blaster"), std::string::npos)
        << log;
    EXPECT_NE(log.find(": 4 config file(s) changed\n"), std::string::npos) << log;

    // Later runs: a SOUND.CFG put back as it was stays; MSE.CFG is still
    // written where it went missing or empty.
    put("SOUND.CFG", eight);
    unlink(at("DRIVERS/MSE.CFG").c_str());
    put("EMPTY/MSE.CFG", {});
    EXPECT_EQ(apply(&log), 2);
    EXPECT_EQ(get("SOUND.CFG"), eight);
    EXPECT_EQ(get("DRIVERS/MSE.CFG"), kMse);
    EXPECT_EQ(get("EMPTY/MSE.CFG"), kMse);
    EXPECT_NE(log.find("2 config file(s) changed (missing or empty MSE.CFG check only)"), std::string::npos) << log;
    EXPECT_EQ(readFile(at("vnt-sound.done")), "sb2\n");
    // The run before repaired both MSE.CFG files, so this one has nothing left to write.
    EXPECT_EQ(apply(), 0);
}

TEST_F(SoundFolder, NothingToChangeLeavesAnEmptyMarker) {
    put("GAME.EXE", bytesOf("MZ"));
    put("SOUND.CFG", Bytes(29, 4));
    EXPECT_EQ(apply(), 0);
    // Existence is checked by itself because the content to compare is empty text.
    ASSERT_TRUE(pathExists(at("vnt-sound.done")));
    EXPECT_EQ(readFile(at("vnt-sound.done")), "");
    // The marker switches to the limited form: a matching SOUND.CFG that
    // shows up later is not changed.
    put("SOUND.CFG", {4, 0, 0x20, 2, 0, 0, 0, 0});
    std::string log;
    EXPECT_EQ(apply(&log), 0);
    EXPECT_EQ(get("SOUND.CFG"), Bytes({4, 0, 0x20, 2, 0, 0, 0, 0}));
    EXPECT_NE(log.find("(missing or empty MSE.CFG check only)"), std::string::npos);
}

TEST_F(SoundFolder, RootMseFileAndMissingGameFolder) {
    put("MOUSE.MSE", bytesOf("x"));
    put(".MSE", bytesOf("too short a name"));
    EXPECT_EQ(apply(), 1);
    EXPECT_EQ(get("MSE.CFG"), kMse);
    // Called directly, since apply() is tied to the game folder, which exists.
    EXPECT_EQ(soundConfigApply(tmp.file("absent").c_str()), 0);
    // A folder with only a too-short ".MSE" name asks for nothing.
    put("S/.MSE", bytesOf("x"));
    // Without the marker the next run is a full one again. The root MSE.CFG is removed too, so it
    // must be the one change counted and the S folder adds none.
    unlink(at("vnt-sound.done").c_str());
    unlink(at("MSE.CFG").c_str());
    EXPECT_EQ(apply(), 1);
    EXPECT_FALSE(pathExists(at("S/MSE.CFG")));
}

// The outside folder holds what would cause changes inside a game: a matching SOUND.CFG and a
// driver without its MSE.CFG. It is reached once through a linked folder and once through a linked
// file.
TEST_F(SoundFolder, LinksAreNotFollowed) {
    std::string outside = tmp.file("outside");
    mkdir(outside.c_str(), 0700);
    Bytes eight = {4, 0, 0x20, 2, 0, 0, 0, 0};
    ASSERT_TRUE(writeFile(outside + "/SOUND.CFG", str(eight)));
    ASSERT_TRUE(writeFile(outside + "/MOUSE.MSE", "x"));
    ASSERT_TRUE(writeFile(outside + "/target.cfg", str(eight)));
    put("GAME.EXE", bytesOf("MZ"));
    // Asserted, because without the links the checks below would pass without testing anything.
    ASSERT_EQ(symlink(outside.c_str(), at("LINKED").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.cfg").c_str(), at("SOUND.CFG").c_str()), 0);
    EXPECT_EQ(apply(), 0);
    EXPECT_EQ(bytesOf(readFile(outside + "/SOUND.CFG")), eight);
    EXPECT_EQ(bytesOf(readFile(outside + "/target.cfg")), eight);
    EXPECT_FALSE(pathExists(outside + "/MSE.CFG"));
}

}  // namespace
