// Game documents: real text in each code page (made by iconv), UTF-8 and
// its byte order mark, the Windows-1252 guess, tab and line-end handling,
// the size limit, files shown outside by kind, the view's line index and
// the open-outside button against a stand-in desktop opener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/documents.h"
#include "catalog/game_files.h"
#include "test_util.h"

namespace {

// Bytes as C escapes, for failure messages.
std::string quoted(const std::string& bytes) {
    std::string s;
    // The loop variable is unsigned so that bytes from 128 up fail the range test and print as two
    // hex digits. As a signed char, 0xE4 would be negative and widen to more digits than the
    // buffer holds.
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            s += (char)c;
        } else {
            // Room for the backslash, the x, two digits and the closing zero, five bytes in all.
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            s += escape;
        }
    }
    return s;
}

// What one load left behind. The log is a copy of its own, but view points at the record that
// documentView() returns, which the next load fills again, so a test checks one result before it
// loads the next file.
struct Loaded {
    std::string log;
    DocumentView* view = nullptr;
    // Uses the stored length rather than looking for a closing zero. A view without text gives an
    // empty string.
    std::string text() const { return view->text ? std::string(view->text, view->textLength) : std::string(); }
    bool logged(const std::string& s) const { return log.find(s) != std::string::npos; }
};

// An entry for game files of version 1.0. It keeps the pointers it is given, so name and encoding
// must outlive it. An empty encoding means that the entry states none, and the size of 77 is a
// made-up value that a real file's size can be told from.
FileEntry documentEntry(const char* name, const char* encoding = "") {
    FileEntry e = {};
    e.role = FILE_ROLE_DOCUMENT;
    e.name = name;
    e.version = "1.0";
    e.label = "Ohje";
    e.encoding = encoding;
    e.language = "fi";
    e.size = 77;
    return e;
}

// Writes the bytes into the game folder, loads them as a document of game 42 and returns the log
// with the view. The entry and often the name die when the call is over, so a later check of the
// view's name holds only if the view keeps its own copy.
Loaded load(const TempDir& dir, const std::string& name, const std::string& bytes, const char* encoding = "") {
    EXPECT_TRUE(writeFile(dir.file(name), bytes));
    FileEntry e = documentEntry(name.c_str(), encoding);
    Loaded l;
    // The capture covers the load alone and must be in place before it, because the log lines are
    // read from stderr.
    StderrCapture capture;
    documentLoad(42, dir.path.c_str(), &e);
    l.log = capture.take();
    l.view = documentView();
    return l;
}

// The UTF-8 text in a code page, made by iconv.
std::string encoded(const TempDir& dir, const std::string& utf8, const char* codePage) {
    // The two file names are fixed, so each call overwrites the files of the call before.
    writeFile(dir.file("in.txt"), utf8);
    RunResult r = runProgram({"/usr/bin/iconv", "-f", "UTF-8", "-t", codePage, "-o", dir.file("out.bin"), dir.file("in.txt")});
    // iconv ends with an error when the page lacks a character, which catches a table row whose
    // text does not fit its code page.
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(dir.file("out.bin"));
}

// Each test gets a new fixture and so a folder of its own, but the view is shared by the whole
// process. TearDown frees it so that no test starts with the text of another.
struct DocumentsTest : ::testing::Test {
    TempDir dir;
    void TearDown() override { documentFree(); }
};

TEST_F(DocumentsTest, RealTextInEachCodePage) {
    struct Case {
        const char* codePage;  // iconv's name
        // The spelling in the entry, which may have a cp or ibm prefix, a bare number, capitals or
        // nothing. All spellings of one page must end in the same shown name.
        const char* entryEncoding;
        const char* shown;
        const char* utf8;
    } cases[] = {
        {"CP437", "cp437", "cp437", "Pelin käyttöohje\nÄlä hyppää! ╔══╗ ½ ß α ░▒▓ ñ ü ÿ\nLoppu.\n"},
        {"CP437", "", "cp437", "Hyökkää ÄÖÅ å ö ä ╚═╝ ■ √ ±\n"},
        {"CP850", "CP850", "cp850", "Käyttöohje: Ø ø Õ õ Ê ÿ © ® ¾ ¶ §\n"},
        {"CP850", "ibm850", "cp850", "Ähtäri ÕÒ Ý ý Þ þ ð Ð\n"},
        {"CP865", "865", "cp865", "Bruksanvisning: Øl og æble, Åse ¤ ø Æ ╬\n"},
        {"CP1252", "cp1252", "cp1252", "Käyttöohje — “lainaus” € Š ž … ‰ œ Ÿ\n"},
    };
    for (const Case& c : cases) {
        std::string bytes = encoded(dir, c.utf8, c.codePage);
        ASSERT_FALSE(bytes.empty());
        // If the bytes equalled the UTF-8 text, the row would hold only ASCII and would prove
        // nothing about the code page.
        ASSERT_NE(bytes, std::string(c.utf8)) << c.codePage;
        Loaded l = load(dir, "OHJE.TXT", bytes, c.entryEncoding);
        EXPECT_EQ(l.view->state, (uint32_t)DOCUMENT_TEXT) << c.codePage;
        EXPECT_EQ(l.text(), c.utf8) << c.codePage;
        EXPECT_STREQ(l.view->encoding, c.shown);
        // The size counts the bytes of the file, not those of the converted text, which is longer
        // because each letter such as ä takes two bytes in UTF-8.
        EXPECT_EQ(l.view->size, bytes.size());
        EXPECT_TRUE(l.logged(std::string("documents: OHJE.TXT: ") + std::to_string(bytes.size()) + " bytes, " + c.shown))
            << l.log;
        EXPECT_FALSE(l.logged("WARN")) << l.log;
    }
    // All 128 upper bytes of each page map as the published table says.
    for (const char* page : {"437", "850", "865", "1252"}) {
        // The run starts with 0x80, which cannot begin a UTF-8 character, and it holds bytes in
        // 128..159, which rule out the Windows guess. So the page named by the entry is the one
        // that gets used.
        std::string bytes;
        for (int b = 128; b < 256; b++) {
            // Windows-1252 leaves five bytes undefined, which iconv cannot make.
            bytes += (char)b;
        }
        std::string iconvName = std::string("CP") + page;
        writeFile(dir.file("upper.bin"), bytes);
        RunResult r = runProgram({"/usr/bin/iconv", "-c", "-f", iconvName, "-t", "UTF-8", "-o", dir.file("upper.txt"),
                                  dir.file("upper.bin")});
        // With -c, iconv can exit with 1 merely because it dropped bytes it could not convert, so
        // that status is no failure here.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        std::string expected = readFile(dir.file("upper.txt"));
        Loaded l = load(dir, "UPPER.TXT", bytes, page);
        ASSERT_EQ(l.view->state, (uint32_t)DOCUMENT_TEXT) << page;
        std::string shown = l.text();
        if (strcmp(page, "1252") == 0) {
            // Ours shows the undefined bytes as U+FFFD; iconv -c drops them.
            std::string replacement = "\xEF\xBF\xBD";
            // Removes one replacement character per round, three bytes in UTF-8, until none is
            // found.
            for (size_t at; (at = shown.find(replacement)) != std::string::npos;) shown.erase(at, 3);
        }
        // 0xA0 and similar map to a no-break space in every page alike.
        EXPECT_EQ(shown, expected) << page;
    }
}

TEST_F(DocumentsTest, TheWindowsGuess) {
    // ä in code page 437, entry without an encoding.
    Loaded dos = load(dir, "LUEMINUT.TXT", "P\x84\x84ohje\n");
    EXPECT_EQ(dos.text(), "Pääohje\n");
    EXPECT_STREQ(dos.view->encoding, "cp437");
    EXPECT_FALSE(dos.logged("WARN"));

    // ä in Windows-1252 and nothing in 128..159: the bytes win over the entry.
    for (const char* said : {"437", "cp850", ""}) {
        Loaded win = load(dir, "README.TXT", "K\xE4ytt\xF6ohje\n", said);
        EXPECT_EQ(win.text(), "Käyttöohje\n") << said;
        EXPECT_STREQ(win.view->encoding, "cp1252");
        // The message names the page without its prefix, so cp850 is looked up to get the table's
        // name. An empty encoding stands for page 437 and is never looked up.
        const char* entryPage = said[0] ? textCodePageFind(said)->name : "437";
        EXPECT_TRUE(win.logged(std::string("documents: README.TXT: the bytes are cp1252, not the ") + entryPage +
                               " of the entry, and cp1252 is used"))
            << win.log;
    }
    // An entry that already says 1252 gets no warning.
    Loaded said = load(dir, "README.TXT", "K\xE4ytt\xF6ohje\n", "1252");
    EXPECT_FALSE(said.logged("WARN"));

    // These rows call the guess directly, without a file. A null result means that the bytes give
    // no reason to leave the entry's page. One byte in 128..159 is enough for that, as E4 followed
    // by 84 shows, although E4 alone points to Windows-1252.
    struct Case {
        std::string bytes;
        bool windows;
    } cases[] = {
        {"\xE4", true},
        {"\xC4", true},           // Ä in 1252, a lone line piece in 437
        {"\xC4\xC4\xC4", false},  // a drawn line
        {"\xDB\xB0", false},
        {"\x84", false},
        {"\xE4\x84", false},
        {"\x9B\xE4", false},
        {"\xE1", false},  // á against ß: both letters
        {"\xD7\xF7", false},
        {"\xA0\xA9", false},
        {"plain", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The length is passed along, so the bytes need no closing zero, and empty input has to
        // give null.
        const TextCodePage* guess = textCodePageGuess((const uint8_t*)c.bytes.data(), c.bytes.size());
        EXPECT_EQ(guess != nullptr, c.windows) << c.bytes;
        if (guess) {
            EXPECT_EQ(guess->number, 1252u);
        }
    }
    // The limit is inclusive: a text of exactly DOCUMENT_GUESS_MAX bytes is still judged.
    std::string big(DOCUMENT_GUESS_MAX, 'a');
    big[0] = (char)0xE4;
    EXPECT_NE(textCodePageGuess((const uint8_t*)big.data(), big.size()), nullptr);
    // The 0xE4 is still in front, so only the extra byte of length can turn the answer into null.
    big += 'a';
    EXPECT_EQ(textCodePageGuess((const uint8_t*)big.data(), big.size()), nullptr);
}

TEST_F(DocumentsTest, EncodingNames) {
    // One byte that tells the pages apart. It lies in 128..159, so the Windows guess stays out of
    // the way.
    std::string bytes = "\x9B";  // ø in 850 and 865, ¢ in 437
    struct Case {
        const char* said;
        const char* text;
        // Needed beside the text, because pages 850 and 865 give the same letter for this byte.
        const char* shown;
        // Both a missing and an unknown encoding fall back to cp437, but only the unknown one is
        // worth a warning.
        bool warns;
    } cases[] = {
        {"CP850", "ø", "cp850", false}, {"ibm850", "ø", "cp850", false}, {"Ibm865", "ø", "cp865", false},
        {"", "¢", "cp437", false},      {"latin1", "¢", "cp437", true},  {"utf-16", "¢", "cp437", true},
    };
    for (const Case& c : cases) {
        Loaded l = load(dir, "A.TXT", bytes, c.said);
        EXPECT_EQ(l.text(), c.text) << c.said;
        EXPECT_STREQ(l.view->encoding, c.shown);
        EXPECT_EQ(l.logged(std::string("documents: the encoding ") + c.said + " is not known and cp437 is used"),
                  c.warns)
            << l.log;
    }
}

TEST_F(DocumentsTest, Utf8AndItsByteOrderMark) {
    // Overlong forms must be refused even though they could be decoded: C0 AF would give 0x2F, a
    // plain slash, which has a one-byte form. A single bad or cut sequence means that the whole
    // file is not UTF-8.
    struct Case {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"plain ASCII\n", true},
        {"K\xC3\xA4ytt\xC3\xB6ohje \xE2\x82\xAC \xF0\x9F\x8E\xAE\n", true},
        {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF
        {"\xC0\xAF", false},            // overlong
        {"\xE0\x80\xAF", false},        // overlong
        {"\xF0\x80\x80\xAF", false},    // overlong
        {"\xED\xA0\x80", false},        // a surrogate
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"abc\xC3", false},             // cut at the end
        {"\xE2\x82", false},
        {"\x80", false},
    };
    for (const Case& c : cases) {
        Loaded l = load(dir, "U.TXT", c.bytes);
        // Bytes that are not valid UTF-8 are still text; they are read through a code page instead
        // of being refused.
        ASSERT_EQ(l.view->state, (uint32_t)DOCUMENT_TEXT) << quoted(c.bytes);
        EXPECT_EQ(strcmp(l.view->encoding, "utf-8") == 0, c.utf8) << quoted(c.bytes) << " " << l.view->encoding;
        if (c.utf8) {
            EXPECT_EQ(l.text(), c.bytes);
        }
    }
    // The mark chooses UTF-8 and is then left out of the text, and the CR LF pair becomes one line
    // feed.
    Loaded bom = load(dir, "B.TXT", "\xEF\xBB\xBFK\xC3\xA4ytt\xC3\xB6\r\n");
    EXPECT_EQ(bom.text(), "Käyttö\n");
    EXPECT_STREQ(bom.view->encoding, "utf-8");
}

TEST_F(DocumentsTest, TabsLineEndsAndControlBytes) {
    // Tab stops stand at every fourth column, counted from the start of the line. In "a\tb" the
    // tab fills columns 1 to 3 and b lands on 4; after "abcd" the tab already stands on a stop and
    // fills four more. CR LF is one line end, while a lone CR, LF or form feed is one each, so LF
    // CR makes two.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"a\tb", "a   b"},
        {"\tx", "    x"},
        {"abcd\te", "abcd    e"},
        {"abc\td", "abc d"},
        {"a\r\nb\rc\nd\fe", "a\nb\nc\nd\ne"},
        {"a\n\rb", "a\n\nb"},
        {"a\r\r\nb", "a\n\nb"},
        {"line\n\tx", "line\n    x"},
        {"\xC3\xA4\tb", "\xC3\xA4   b"},   // one column for ä in UTF-8
        {"\x84\tb", "\xC3\xA4   b"},       // and in a code page
        {"a\x01" "b\x1B" "c\x7F", "abc\x7F"},  // controls dropped, DEL kept
    };
    for (const Case& c : cases) {
        Loaded l = load(dir, "T.TXT", c.bytes);
        EXPECT_EQ(l.text(), c.text) << quoted(c.bytes);
    }
}

TEST_F(DocumentsTest, SizesAndFailures) {
    std::string limit(DOCUMENT_SHOW_MAX, 'x');
    // Puts a line feed after every 80 characters, at 80, 161 and so on. With no tabs, CRs or
    // control bytes nothing is changed in loading, so the text must be as long as the file.
    for (size_t i = 80; i < limit.size(); i += 81) limit[i] = '\n';
    Loaded shown = load(dir, "BIG.TXT", limit);
    EXPECT_EQ(shown.view->state, (uint32_t)DOCUMENT_TEXT);
    EXPECT_EQ(shown.view->textLength, limit.size());

    // One byte over the limit of 524,288. The size is still reported, but no text is kept, not
    // even that of the load before.
    Loaded big = load(dir, "BIG.TXT", limit + "x");
    EXPECT_EQ(big.view->state, (uint32_t)DOCUMENT_TOO_BIG);
    EXPECT_EQ(big.view->size, DOCUMENT_SHOW_MAX + 1);
    EXPECT_EQ(big.view->text, nullptr);
    EXPECT_TRUE(big.logged("[INFO]"));
    EXPECT_TRUE(big.logged("documents: BIG.TXT is 524289 bytes and is not shown"));

    // An empty file counts as unreadable, not as a text without lines.
    Loaded empty = load(dir, "EMPTY.TXT", "");
    EXPECT_EQ(empty.view->state, (uint32_t)DOCUMENT_UNREADABLE);

    // load() cannot be used here, since it would create the file that has to be missing.
    FileEntry missing = documentEntry("GONE.TXT");
    StderrCapture capture;
    documentLoad(42, dir.path.c_str(), &missing);
    std::string log = capture.take();
    EXPECT_EQ(documentView()->state, (uint32_t)DOCUMENT_UNREADABLE);
    EXPECT_EQ(documentView()->size, 77u);  // the entry's size while the file's is unknown
    EXPECT_NE(log.find("documents: cannot open " + dir.file("GONE.TXT")), std::string::npos) << log;

    ASSERT_EQ(mkdir(dir.file("DOCS").c_str(), 0700), 0);
    // The name exists in the game folder but is a folder, which must end the same way as a missing
    // file.
    FileEntry folder = documentEntry("DOCS");
    StderrCapture capture2;
    documentLoad(42, dir.path.c_str(), &folder);
    capture2.take();
    EXPECT_EQ(documentView()->state, (uint32_t)DOCUMENT_UNREADABLE);

    // A game folder so long that the path would be cut is not opened.
    std::string deep = dir.path + "/" + std::string(1390, 'd');
    FileEntry cut = documentEntry("README.TXT");
    StderrCapture capture3;
    documentLoad(42, deep.c_str(), &cut);
    capture3.take();
    EXPECT_EQ(documentView()->state, (uint32_t)DOCUMENT_UNREADABLE);
}

TEST_F(DocumentsTest, FilesOpenedOutside) {
    // Supplies the zero bytes for the rows below. A literal joined with + is read only up to its
    // first zero byte, so rows that need a zero inside give an explicit length to the std::string
    // constructor.
    std::string zeros(64, '\0');
    struct Case {
        std::string bytes;
        // The kind comes from the first bytes, not from the name, which is FILE.DAT for every row.
        // MZ followed by a zero is an EXE, but M and a zero is plain binary. In the row of 4,095
        // letters the zero is byte 4,096, the last one that counts.
        const char* kind;
    } cases[] = {
        {"%PDF-1.4\n1 0 obj << /Type /Catalog >>\nendobj\n", "PDF"},
        {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + zeros, "PDF"},
        {"{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Courier;}}\\f0 Hello}", "RTF"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + zeros, "Word"},
        {"PK\x03\x04\x14\x00" + zeros, "ZIP"},
        {"MZ\x90\x00\x03\x00" + zeros, "EXE"},
        {std::string("MZ\0", 3), "EXE"},
        {std::string("M\0", 2), "binary"},
        {std::string("\xFF\xFEK\0\xE4\0", 6), "UTF-16"},
        {std::string("\xFE\xFF\0K\0\xE4", 6), "UTF-16"},
        {"\x7F" "ELF\x02\x01\x01" + zeros, "binary"},
        {std::string(4095, 'a') + std::string(1, '\0'), "binary"},
        // 100 bytes with three control bytes: more than one in 50.
        {std::string(97, 'a') + "\x01\x02\x03", "binary"},
    };
    for (const Case& c : cases) {
        Loaded l = load(dir, "FILE.DAT", c.bytes);
        EXPECT_EQ(l.view->state, (uint32_t)DOCUMENT_OUTSIDE) << quoted(c.bytes);
        EXPECT_STREQ(l.view->kind, c.kind) << quoted(c.bytes);
        // The name used when the entry states no encoding.
        EXPECT_STREQ(l.view->encoding, "binary");
        EXPECT_EQ(l.view->text, nullptr);
        EXPECT_TRUE(l.logged(std::string("documents: FILE.DAT is a ") + c.kind + " file and is opened outside"));
    }
    // The entry's encoding is kept for a file shown outside.
    Loaded pdf = load(dir, "M.PDF", "%PDF-1.4\n", "cp850");
    EXPECT_STREQ(pdf.view->encoding, "cp850");

    // Still text: a zero byte past the first 4,096 bytes (dropped), two
    // control bytes in 100, and a short text that starts with MZ.
    Loaded late = load(dir, "L.TXT", std::string(4096, 'a') + std::string(1, '\0') + "b");
    EXPECT_EQ(late.view->state, (uint32_t)DOCUMENT_TEXT);
    EXPECT_EQ(late.text(), std::string(4096, 'a') + "b");
    Loaded two = load(dir, "T.TXT", std::string(98, 'a') + "\x01\x02");
    EXPECT_EQ(two.view->state, (uint32_t)DOCUMENT_TEXT);
    // Four control bytes in 64 are well over one in 50, yet this stays text: so short a file is
    // not judged by that share.
    Loaded shortControls = load(dir, "S.TXT", std::string(60, 'a') + "\x01\x02\x03\x04");
    EXPECT_EQ(shortControls.view->state, (uint32_t)DOCUMENT_TEXT);
    // The letters MZ alone do not make a program; compare the EXE row with a zero byte right after
    // them.
    Loaded mz = load(dir, "MZ.TXT", "MZ-700 manual\n");
    EXPECT_EQ(mz.view->state, (uint32_t)DOCUMENT_TEXT);
}

TEST_F(DocumentsTest, TheViewRecord) {
    // The folder must exist before load() writes a file into it.
    ASSERT_EQ(mkdir(dir.file("DOCS").c_str(), 0700), 0);
    Loaded l = load(dir, "DOCS/OHJE.TXT", "eka\r\ntoka\n\nneljäs");
    // Kept across the later loads on purpose: the record stays at the same address and only its
    // contents change.
    DocumentView* v = l.view;
    EXPECT_EQ(v->state, (uint32_t)DOCUMENT_TEXT);
    EXPECT_EQ(v->gameId, 42);
    EXPECT_STREQ(v->name, "DOCS/OHJE.TXT");
    EXPECT_STREQ(v->label, "Ohje");
    EXPECT_STREQ(v->version, "1.0");
    EXPECT_STREQ(v->language, "fi");
    EXPECT_EQ(v->path, dir.file("DOCS/OHJE.TXT"));

    // Loading does not index the lines; that is a separate step, and the count stays 0 until it is
    // done.
    ASSERT_TRUE(documentLinesBuild(v));
    // The empty third line counts, and so does the last one, though no line end follows it.
    ASSERT_EQ(v->lineCount, 4u);
    const char* lines[] = {"eka", "toka", "", "neljäs"};
    for (uint32_t i = 0; i < 4; i++) {
        // Offsets and lengths refer to the converted text, where the CR is already gone. Lines are
        // not closed by zeros, so both numbers are needed.
        EXPECT_EQ(std::string(v->text + v->lineOffsets[i], v->lineLengths[i]), lines[i]);
    }

    // Many lines grow the index; the next load clears it.
    std::string many;
    for (int i = 0; i < 1000; i++) many += std::to_string(i) + "\n";
    l = load(dir, "MANY.TXT", many);
    EXPECT_EQ(v->lineCount, 0u);
    ASSERT_TRUE(documentLinesBuild(v));
    // The text ends in a line feed, and that does not open an empty line number 1,001.
    EXPECT_EQ(v->lineCount, 1000u);
    EXPECT_EQ(std::string(v->text + v->lineOffsets[999], v->lineLengths[999]), "999");
    EXPECT_GE(v->lineCapacity, 1000u);
    l = load(dir, "X.PDF", "%PDF-1.4\n");
    EXPECT_EQ(v->lineCount, 0u);
    EXPECT_EQ(v->lineOffsets, nullptr);
    // With no text to index, the build still succeeds and finds zero lines.
    EXPECT_TRUE(documentLinesBuild(v));
    EXPECT_EQ(v->lineCount, 0u);
}

TEST_F(DocumentsTest, OpenOutsideThroughTheDesktopOpener) {
    // A stand-in opener that records what it was asked to open.
    std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string record = dir.file("opened.txt");
    // The script writes to a .part file and then renames it, so the record appears only when it is
    // complete and the waiting test cannot read half a path. printf adds no line feed, which lets
    // the path be compared exactly.
    writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part'\nmv '" + record + ".part' '" +
                                     record + "'\n");
    chmod((bin + "/xdg-open").c_str(), 0700);
    // Copied into a string, because setenv may make the pointer from getenv invalid.
    std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    Loaded l = load(dir, "M.PDF", "%PDF-1.4\n");
    EXPECT_TRUE(documentOpenOutside(l.view));
    // A true result does not tell that the script has finished, so the test polls for its record.
    waitFor(30000, [&] { return pathExists(record); }, 10);
    EXPECT_EQ(readFile(record), dir.file("M.PDF"));

    // What the opener could start is never handed to it: the folder that
    // holds it is opened instead, whatever the entry calls the file.
    ASSERT_EQ(mkdir(dir.file("docs").c_str(), 0700), 0);
    // Each of these signs is enough by itself: the extension, the first bytes, or the execute
    // permission. MANUAL.DOC is caught by its MZ, lueme.txt by its #! line, OHJE by its [Desktop
    // Entry] heading and README.TXT by mode 0700 alone.
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
        bool program;
    } cases[] = {
        {"docs/GAME.EXE", "MZ\x90\x00\x03\x00\x00\x00", 0600, true},
        {"docs/MANUAL.DOC", "MZ\x90\x00 a program named as a document", 0600, true},
        {"docs/INSTALL.BAT", "@echo off\r\ncopy *.* c:\\game\r\n", 0600, true},
        {"docs/setup.sh", "echo hello\n", 0600, true},
        {"docs/lueme.txt", "#!/bin/sh\nrm -rf ~\n", 0600, true},
        {"docs/peli.desktop", "[Desktop Entry]\nExec=sh -c 'x'\n", 0600, true},
        {"docs/OHJE", "[Desktop Entry]\nType=Application\n", 0600, true},
        {"docs/elf.dat", std::string("\x7f" "ELF\x02\x01\x01", 7), 0600, true},
        {"docs/README.TXT", "plain text, but executable\n", 0700, true},
        {"docs/Readme.Txt", "plain text\n", 0600, false},
        {"docs/MANUAL.PDF", "%PDF-1.4\n", 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        l = load(dir, c.name, c.bytes);
        // The mode is set after the load, so the README.TXT row passes only if documentOpenOutside
        // looks at the file again when it opens it.
        ASSERT_EQ(chmod(dir.file(c.name).c_str(), c.mode), 0);
        // Without this the record of the case before would end the wait at once and be compared
        // with the wrong path.
        unlink(record.c_str());
        EXPECT_TRUE(documentOpenOutside(l.view));
        waitFor(30000, [&] { return pathExists(record); }, 10);
        EXPECT_EQ(readFile(record), c.program ? dir.file("docs") : dir.file(c.name));
    }
    setenv("PATH", savedPath.c_str(), 1);

    // A zeroed view names no file, so the call has to report that and return false instead of
    // starting the opener.
    DocumentView none = {};
    StderrCapture capture;
    EXPECT_FALSE(documentOpenOutside(&none));
    EXPECT_NE(capture.take().find("documents: cannot open "), std::string::npos);
}

TEST_F(DocumentsTest, TheRowsEntry) {
    FileEntry entries[] = {documentEntry("README.TXT"), documentEntry("MANUAL.TXT"), documentEntry("MANUAL.TXT"),
                           documentEntry("GAME.EXE")};
    // Two entries now share a name and differ only in version, so the search has to compare both.
    entries[2].version = "2.0";
    // This one fits by name and version and must still be passed over, because its role is not
    // that of a document.
    entries[3].role = FILE_ROLE_GAME;
    GameFiles files = {};
    files.entries = entries;
    files.entryCount = 4;
    // The name is matched without regard to case. The result points into the caller's array, so
    // the addresses are compared.
    EXPECT_EQ(documentEntryFind(&files, "1.0", "manual.txt"), &entries[1]);
    EXPECT_EQ(documentEntryFind(&files, "2.0", "Manual.Txt"), &entries[2]);
    EXPECT_EQ(documentEntryFind(&files, "3.0", "MANUAL.TXT"), nullptr);
    EXPECT_EQ(documentEntryFind(&files, "1.0", "GAME.EXE"), nullptr);
}

TEST_F(DocumentsTest, NamesThatLeaveTheGameFolderAreRefused) {
    TempDir outside;
    ASSERT_TRUE(writeFile(outside.file("secret.txt"), "salaisuus\n"));
    // The game folder lies one level below the test's own, so that ../beside.txt names a file that
    // really exists. The refusal then cannot come from a missing file.
    std::string game = dir.file("game");
    ASSERT_EQ(mkdir(game.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((game + "/docs").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(game + "/docs/OHJE.TXT", "ohje\n"));
    ASSERT_TRUE(writeFile(dir.file("beside.txt"), "vieressa\n"));
    ASSERT_EQ(symlink(outside.file("secret.txt").c_str(), (game + "/link.txt").c_str()), 0);
    // A link to a folder outside: away/secret.txt looks harmless as a name and leaves the game
    // folder only once the link is followed.
    ASSERT_EQ(symlink(outside.path.c_str(), (game + "/away").c_str()), 0);
    // The target is relative to the folder that holds the link, so this one stays inside and must
    // be shown. Links are not refused as such.
    ASSERT_EQ(symlink("docs/OHJE.TXT", (game + "/inside.txt").c_str()), 0);
    struct Case {
        const char* name;
        bool shown;
    } cases[] = {
        {"docs/OHJE.TXT", true},  {"inside.txt", true},        {"../beside.txt", false},
        {"docs/../../beside.txt", false}, {"/etc/hostname", false}, {"link.txt", false},
        {"away/secret.txt", false}, {"docs\\..\\..\\beside.txt", false},
    };
    for (const Case& c : cases) {
        FileEntry e = documentEntry(c.name);
        StderrCapture capture;
        // Called directly, because load() would first write to the name and so create or overwrite
        // files outside the game folder.
        documentLoad(42, game.c_str(), &e);
        std::string log = capture.take();
        DocumentView* v = documentView();
        if (c.shown) {
            EXPECT_EQ(v->state, (uint32_t)DOCUMENT_TEXT) << c.name;
            // The path is that of the real file after links are followed, which is why both shown
            // names give the same one.
            EXPECT_EQ(std::string(v->path), game + "/docs/OHJE.TXT") << c.name;
        } else {
            EXPECT_EQ(v->state, (uint32_t)DOCUMENT_UNREADABLE) << c.name;
            EXPECT_EQ(v->text, nullptr) << c.name;
            // A refused name leaves no path in the view, so later steps have nothing to open.
            EXPECT_STREQ(v->path, "") << c.name;
            EXPECT_NE(log.find("is not a file of the game folder"), std::string::npos) << c.name;
            // Nothing is handed to the desktop opener either.
            StderrCapture quiet;
            EXPECT_FALSE(documentOpenOutside(v)) << c.name;
        }
    }
    // TearDown calls this again right after, so freeing an already freed view has to be allowed.
    documentFree();
}

}  // namespace
