// File dialog against stand-in zenity and kdialog scripts on a PATH the test
// controls: the argument vectors each kind of dialog passes (a title full
// of shell syntax arrives byte for byte and runs nothing), the program the
// desktop picks, the first line of the answer, a cancelled dialog, a
// missing program, no filters, and one dialog at a time.
#include "extras/file_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Desk {
    std::string dir, bin;
    std::string oldPath;
    // Kept apart from the string so that an unset variable and one set to an empty string are
    // restored differently.
    bool hadDesktop = false;
    std::string oldDesktop;

    Desk() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/file-dialog-XXXXXX";
        dir = mkdtemp(tmpl);
        bin = dir + "/bin";
        mkdir(bin.c_str(), 0700);
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        const char* d = getenv("XDG_CURRENT_DESKTOP");
        hadDesktop = d != nullptr;
        if (d) oldDesktop = d;
        // The stand-ins' own folder first; the system's after it, so a shell
        // that ran the title's commands would find touch.
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        // The program choice outlives a single dialog, so one made by an earlier test would
        // otherwise still hold under the new PATH.
        fileDialogForgetTool();
    }
    ~Desk() {
        setenv("PATH", oldPath.c_str(), 1);
        if (hadDesktop) setenv("XDG_CURRENT_DESKTOP", oldDesktop.c_str(), 1);
        else unsetenv("XDG_CURRENT_DESKTOP");
        // The choice made under this test's PATH must not reach the next test.
        fileDialogForgetTool();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    // A stand-in that records its name and arguments NUL-separated, then
    // prints the answer file when there is one (else exits 1, as a
    // cancelled dialog does).
    void install(const char* name) {
        std::string path = bin + "/" + name;
        std::ofstream f(path);
        // The record is built under the name record.part and renamed when whole, so a test that
        // sees "record" sees every argument. A NUL cannot occur inside a program argument, which
        // makes it a separator that keeps spaces, quotes and line ends intact. The rename comes
        // before the answer is printed, so once a path has arrived the record is there too.
        f << "#!/bin/sh\n"
          << "out='" << dir << "/record'\n"
          << "printf '%s\\000' " << name << " > \"$out.part\"\n"
          << "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$out.part\"; done\n"
          << "mv \"$out.part\" \"$out\"\n"
          << "if [ -f '" << dir << "/answer' ]; then cat '" << dir << "/answer'; exit 0; fi\n"
          << "exit 1\n";
        // The text must be flushed before the script runs, and Linux refuses to execute a file
        // that is still open for writing.
        f.close();
        chmod(path.c_str(), 0700);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next dialog starts. Opening it also truncates an earlier answer.
    void answer(const std::string& text) { std::ofstream(dir + "/answer", std::ios::binary) << text; }
    // Splits at each NUL, so an empty argument comes back as an empty string: "a\0\0b\0" gives
    // "a", "" and "b". Reading consumes the file, so a later check for "record" tells only about
    // runs after this one.
    std::vector<std::string> record() {
        std::string raw = readFile(dir + "/record");
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); i++)
            if (raw[i] == 0) {
                out.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        unlink((dir + "/record").c_str());
        return out;
    }
};

// Polls until the dialog is done (bounded); false when it never ends.
bool waitResult(std::string* path, bool* none) {
    // The first poll that returns nonzero hands over the result. A null pointer means no result
    // and becomes an empty path with none set, while an answered but empty path leaves none false,
    // so callers need both values to tell them apart.
    return waitFor(20000, [&] {
        char* p = nullptr;
        if (!fileDialogPoll(&p)) return false;
        *none = p == nullptr;
        *path = p ? p : "";
        // The polled string belongs to the caller. Freeing null does nothing, so the case without
        // a result needs no branch.
        free(p);
        return true;
    }, 1);
}

// The null pattern stands for every file: the expected arguments below show it as "*". Tests that
// pass a count of 1 use the first entry alone.
const FileDialogFilter kFilters[2] = {{"Kuvat", "*.png *.jpg"}, {"Kaikki tekstit", nullptr}};

}  // namespace

TEST(FileDialog, ArgumentVectorsForEveryKindAndBothPrograms) {
    Desk d;
    // Each shell form that could run a command names its own file, p1 to p4, so a leftover file
    // tells which form was executed. The "\\n" is a backslash and an n, not a line end, and the
    // last star would expand if a shell saw it unquoted.
    const std::string title = "Tom's \"file\" $(touch " + d.dir + "/p1) `touch " + d.dir + "/p2`; touch " + d.dir +
                              "/p3 & | > " + d.dir + "/p4 \\n *";
    const std::string name = "it's $(touch " + d.dir + "/p5).txt";
    struct Case {
        const char* name;
        const char* desktop;  // null: unset
        bool zenity, kdialog;
        int32_t kind;
        bool giveTitle, giveName;
        std::vector<std::string> want;
    } cases[] = {
        {"zenity open", nullptr, true, true, FILE_DIALOG_OPEN, true, false,
         {"zenity", "--file-selection", "--title=" + title, "--file-filter=Kuvat|*.png *.jpg",
          "--file-filter=Kaikki tekstit|*", "--file-filter=All|*"}},
        {"kdialog open on KDE", "KDE", true, true, FILE_DIALOG_OPEN, true, false,
         {"kdialog", "--getopenfilename", ".", "Kuvat (*.png *.jpg);;Kaikki tekstit (*);;All (*)", "--title", title}},
        {"zenity save with a name", "GNOME", true, true, FILE_DIALOG_SAVE, true, true,
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=" + name, "--title=" + title,
          "--file-filter=Kuvat|*.png *.jpg", "--file-filter=Kaikki tekstit|*", "--file-filter=All|*"}},
        {"kdialog save with a name on Plasma", "X-Plasma:KDE", true, true, FILE_DIALOG_SAVE, false, true,
         {"kdialog", "--getsavefilename", ".", "Kuvat (*.png *.jpg);;Kaikki tekstit (*);;All (*)", "--title",
          "Save As", name}},
        {"zenity save, default title", nullptr, true, false, FILE_DIALOG_SAVE, false, false,
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save As",
          "--file-filter=Kuvat|*.png *.jpg", "--file-filter=Kaikki tekstit|*", "--file-filter=All|*"}},
        {"zenity folder", "XFCE", true, true, 7, true, false,
         {"zenity", "--file-selection", "--directory", "--title=" + title}},
        {"kdialog folder, default title", "KDE", false, true, FILE_DIALOG_FOLDER, false, false,
         {"kdialog", "--getexistingdirectory", "--title", "Select Folder"}},
        {"zenity open, default title", nullptr, true, false, FILE_DIALOG_OPEN, false, false,
         {"zenity", "--file-selection", "--title=Open", "--file-filter=Kuvat|*.png *.jpg",
          "--file-filter=Kaikki tekstit|*", "--file-filter=All|*"}},
    };
    d.answer("/home/pelaaja/Kuvat/kuva.png\n");
    for (const Case& c : cases) {
        // Both programs go first, so a case sees exactly the ones it lists and none from the case
        // before.
        unlink((d.bin + "/zenity").c_str());
        unlink((d.bin + "/kdialog").c_str());
        if (c.zenity) d.install("zenity");
        if (c.kdialog) d.install("kdialog");
        if (c.desktop) setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        else unsetenv("XDG_CURRENT_DESKTOP");
        fileDialogForgetTool();
        // Both filters are passed for folder dialogs too, whose expected vectors hold no filter
        // argument.
        ASSERT_EQ(fileDialogStart(c.kind, c.giveTitle ? title.c_str() : nullptr, c.giveName ? name.c_str() : nullptr,
                                  kFilters, 2),
                  1)
            << c.name;
        std::string path;
        // Starts as the opposite of the expected value, so the check below passes only if the poll
        // wrote it.
        bool none = true;
        ASSERT_TRUE(waitResult(&path, &none)) << c.name;
        EXPECT_FALSE(none) << c.name;
        EXPECT_EQ(path, "/home/pelaaja/Kuvat/kuva.png") << c.name;
        EXPECT_EQ(d.record(), c.want) << c.name;
        // Taking the result is what frees the dialog for the next case.
        EXPECT_EQ(fileDialogBusy(), 0) << c.name;
    }
    // Checked once after the loop, as a file made by any of the cases would still be there.
    for (const char* p : {"/p1", "/p2", "/p3", "/p4", "/p5"}) EXPECT_FALSE(exists(d.dir + p)) << p << " was made";
}

TEST(FileDialog, DesktopChoosesTheProgramAndTheChoiceIsKept) {
    Desk d;
    struct Case {
        const char* name;
        const char* desktop;
        bool zenity, kdialog;
        const char* want;  // null: none runs
    } cases[] = {
        {"KDE with both", "KDE", true, true, "kdialog"},
        {"KDE with only zenity", "KDE", true, false, "zenity"},
        {"GNOME with only kdialog", "GNOME", false, true, "kdialog"},
        {"GNOME with both", "GNOME", true, true, "zenity"},
        {"unset with both", nullptr, true, true, "zenity"},
        {"unset with only kdialog", nullptr, false, true, "kdialog"},
        {"neither installed", "KDE", false, false, nullptr},
    };
    d.answer("/tmp/valittu\n");
    for (const Case& c : cases) {
        unlink((d.bin + "/zenity").c_str());
        unlink((d.bin + "/kdialog").c_str());
        if (c.zenity) d.install("zenity");
        if (c.kdialog) d.install("kdialog");
        if (c.desktop) setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        else unsetenv("XDG_CURRENT_DESKTOP");
        fileDialogForgetTool();
        // A folder dialog runs without filters, unlike open and save, so this table varies nothing
        // but the desktop and the installed programs.
        ASSERT_EQ(fileDialogStart(FILE_DIALOG_FOLDER, "Kansio", nullptr, nullptr, 0), 1) << c.name;
        std::string path;
        bool none = false;
        ASSERT_TRUE(waitResult(&path, &none)) << c.name;
        if (c.want) {
            EXPECT_EQ(path, "/tmp/valittu") << c.name;
            std::vector<std::string> r = d.record();
            ASSERT_FALSE(r.empty()) << c.name;
            EXPECT_EQ(r[0], c.want) << c.name;
        } else {
            EXPECT_TRUE(none) << c.name;
            // Earlier cases removed their record by reading it, so a file here could only come
            // from this case.
            EXPECT_FALSE(exists(d.dir + "/record")) << c.name;
        }
    }
    // The choice stays for the run: kdialog chosen, then the desktop changes.
    d.install("zenity");
    d.install("kdialog");
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    fileDialogForgetTool();
    std::string path;
    bool none = false;
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_FOLDER, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_TRUE(waitResult(&path, &none));
    EXPECT_EQ(d.record()[0], "kdialog");
    // The choice is deliberately not forgotten here. With GNOME and both programs a fresh choice
    // would be zenity, as the table above shows, so kdialog in the second record proves the first
    // choice was kept.
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_FOLDER, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_TRUE(waitResult(&path, &none));
    EXPECT_EQ(d.record()[0], "kdialog");
}

TEST(FileDialog, AnswersCancelMissingProgramAndNoFilters) {
    Desk d;
    d.install("zenity");
    struct Case {
        const char* name;
        const char* answer;  // null: cancelled (no output, exit 1)
        bool none;
        const char* want;
    } cases[] = {
        {"first line only, CR LF removed", "/a/b c.txt\r\n/second\n", false, "/a/b c.txt"},
        {"no line end", "/ilman/rivinvaihtoa", false, "/ilman/rivinvaihtoa"},
        {"only a line end gives an empty path", "\n", false, ""},
        {"cancelled", nullptr, true, ""},
        {"empty output", "", true, ""},
    };
    for (const Case& c : cases) {
        // A case with a null answer needs the file gone, which makes the script exit 1. An empty
        // answer leaves an empty file, so the script exits 0 without output; both must end as no
        // result.
        unlink((d.dir + "/answer").c_str());
        if (c.answer) d.answer(c.answer);
        ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "Avaa", nullptr, kFilters, 1), 1) << c.name;
        std::string path;
        bool none = false;
        ASSERT_TRUE(waitResult(&path, &none)) << c.name;
        EXPECT_EQ(none, c.none) << c.name;
        EXPECT_EQ(path, c.want) << c.name;
    }
    // A long answer is cut at the line limit, not overrun.
    d.answer("/" + std::string(6000, 'x') + "\n");
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, nullptr, nullptr, kFilters, 1), 1);
    std::string path;
    bool none = false;
    ASSERT_TRUE(waitResult(&path, &none));
    EXPECT_EQ(path.size(), (size_t)FILE_DIALOG_LINE_MAX);

    // Open and save need a filter: no result, and no program runs.
    unlink((d.dir + "/record").c_str());
    for (int32_t kind : {FILE_DIALOG_OPEN, FILE_DIALOG_SAVE}) {
        // The start still reports 1. The missing filter shows only as an empty result from the
        // poll, which has to be taken before another dialog can start.
        ASSERT_EQ(fileDialogStart(kind, "Avaa", nullptr, nullptr, 0), 1);
        ASSERT_TRUE(waitResult(&path, &none));
        EXPECT_TRUE(none);
        EXPECT_FALSE(exists(d.dir + "/record"));
    }

    // The program vanished from the PATH after it was chosen: no result.
    unlink((d.bin + "/zenity").c_str());
    // The earlier choice of zenity still stands, so this reaches the attempt to run a program that
    // is gone. That too is reported through the poll and not by the start.
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, nullptr, nullptr, kFilters, 1), 1);
    ASSERT_TRUE(waitResult(&path, &none));
    EXPECT_TRUE(none);
}

TEST(FileDialog, OneDialogAtATime) {
    Desk d;
    d.install("zenity");
    d.answer("/yksi\n");
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "Eka", nullptr, kFilters, 1), 1);
    EXPECT_EQ(fileDialogBusy(), 1);
    // Running or waiting to be taken: refused either way.
    EXPECT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "Toka", nullptr, kFilters, 1), 0);
    // Waits on the record and not on the poll, since polling would take the result and free the
    // dialog. The next start is thus tried after the script has run but before its answer is
    // taken.
    waitFor(20000, [&] { return exists(d.dir + "/record"); }, 1);
    EXPECT_EQ(fileDialogStart(FILE_DIALOG_SAVE, "Kolmas", nullptr, kFilters, 1), 0);
    EXPECT_EQ(fileDialogBusy(), 1);
    std::string path;
    bool none = true;
    ASSERT_TRUE(waitResult(&path, &none));
    EXPECT_EQ(path, "/yksi");
    // Index 2 follows the program name and --file-selection. The first title here shows that the
    // refused starts did not replace the running dialog.
    EXPECT_EQ(d.record()[2], "--title=Eka");
    EXPECT_EQ(fileDialogBusy(), 0);
    // A marker that is never dereferenced: with nothing to take, the poll must return 0 and leave
    // the caller's pointer as it was.
    char* p = (char*)1;
    EXPECT_EQ(fileDialogPoll(&p), 0);
    EXPECT_EQ(p, (char*)1);
    // The title holds the UTF-8 bytes of one non-ASCII letter. Its result is taken as well, so no
    // dialog is left pending for the next test.
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_OPEN, "Nelj\xc3\xa4s", nullptr, kFilters, 1), 1);
    ASSERT_TRUE(waitResult(&path, &none));
}

TEST(FileDialog, PathHasProgramWalksThePath) {
    Desk d;
    d.install("zenity");
    struct Case {
        std::string path;
        bool want;
    } cases[] = {
        {d.bin, true},
        {"::" + d.bin + ":", true},
        {"/nonexistent:" + d.bin, true},
        {"/nonexistent", false},
        {"", false},
        {std::string(300, 'a') + ":" + d.bin, false},  // an entry too long ends the walk
    };
    for (const Case& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(pathHasProgram("zenity"), c.want ? 1 : 0) << c.path;
    }
    unsetenv("PATH");
    EXPECT_EQ(pathHasProgram("zenity"), 0);
}

TEST(FileDialog, AnEmptyPathEntryNeverStartsAProgramFromTheWorkingFolder) {
    Desk d;
    d.install("zenity");
    d.answer("/oikea\n");
    // A program of the same name in the working folder, which an empty PATH
    // entry would name.
    std::string here = d.dir + "/here";
    mkdir(here.c_str(), 0700);
    {
        // The block closes the stream before the file is made executable and can be run.
        std::ofstream f(here + "/zenity");
        f << "#!/bin/sh\ntouch '" << d.dir << "/wrong'\necho /väärä\n";
    }
    chmod((here + "/zenity").c_str(), 0700);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(here.c_str()), 0);
    setenv("PATH", (":" + d.bin + ":/usr/bin:/bin").c_str(), 1);
    fileDialogForgetTool();
    ASSERT_EQ(fileDialogStart(FILE_DIALOG_FOLDER, nullptr, nullptr, nullptr, 0), 1);
    std::string path;
    bool none = true;
    // Kept in a variable so that the working folder is restored before a failed assertion can
    // leave the test.
    bool done = waitResult(&path, &none);
    EXPECT_EQ(chdir(old), 0);
    ASSERT_TRUE(done);
    EXPECT_EQ(path, "/oikea");
    // The decoy would both print another path and leave this file, so it is caught even if its
    // output were ignored.
    EXPECT_FALSE(exists(d.dir + "/wrong"));
}
