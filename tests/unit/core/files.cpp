// Whole-file, tree and process helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "test_util.h"

namespace {

// The content goes to path + ".tmp" and is then renamed over the target, so a successful write
// must leave no such file behind.
TEST(FileWrite, WritesReplacesAndLeavesNoTemporary) {
    TempDir dir;
    std::string path = dir.file("data.json");
    EXPECT_EQ(fileWrite(path.c_str(), "first", 5), 1);
    EXPECT_EQ(readFile(path), "first");
    EXPECT_EQ(fileWrite(path.c_str(), "second!", 7), 1);
    EXPECT_EQ(readFile(path), "second!");
    EXPECT_EQ(fileWrite(path.c_str(), "", 0), 1);  // 0 bytes: an empty file
    EXPECT_TRUE(pathExists(path));
    EXPECT_EQ(readFile(path), "");
    EXPECT_FALSE(pathExists(path + ".tmp"));
}

// Two different steps fail here, and each has its own message: making the temporary names the
// ".tmp" path, while a failed rename names the target. After the failed rename the temporary has
// to be removed as well.
TEST(FileWrite, FailuresLogAndKeepTheTarget) {
    TempDir dir;
    // The temporary cannot be made: its folder is missing.
    StderrCapture capture;
    std::string missing = dir.file("no/such/file");
    EXPECT_EQ(fileWrite(missing.c_str(), "x", 1), 0);
    // The rename fails: the target is a folder that is not empty.
    std::string folder = dir.file("target");
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(writeFile(folder + "/inside", "keep"));
    EXPECT_EQ(fileWrite(folder.c_str(), "x", 1), 0);
    std::string err = capture.take();
    EXPECT_NE(err.find("[ERROR]"), std::string::npos);
    EXPECT_NE(err.find("cache: cannot write " + missing + ".tmp"), std::string::npos) << err;
    EXPECT_NE(err.find("cache: writing " + folder + " failed"), std::string::npos) << err;
    EXPECT_FALSE(pathExists(folder + ".tmp"));
    EXPECT_EQ(readFile(folder + "/inside"), "keep");
}

// Opening the existing ".tmp" name for writing would follow the link and overwrite the file
// outside. The write must still succeed, with the link gone and a regular file renamed into place.
TEST(FileWrite, ALinkLeftAtTheTemporaryNameIsNotWrittenThrough) {
    TempDir dir;
    std::string outside = dir.file("outside");
    ASSERT_TRUE(writeFile(outside, "untouched"));
    std::string path = dir.file("data.json");
    ASSERT_EQ(symlink(outside.c_str(), (path + ".tmp").c_str()), 0);
    EXPECT_EQ(fileWrite(path.c_str(), "new", 3), 1);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(readFile(outside), "untouched");
    EXPECT_FALSE(pathExists(path + ".tmp"));
}

// SIGKILL cannot be caught, so no cleanup or buffer flush runs in the process after this point.
void killSelf(const char*) { raise(SIGKILL); }

// The hook runs between writing the temporary and the rename. Because the kill allows no later
// flush, finding all 28 bytes in the temporary shows that they had left the process before the
// hook ran.
TEST(FileWrite, ProcessKilledBeforeRenameLeavesOldContent) {
    TempDir dir;
    std::string path = dir.file("state.toml");
    ASSERT_TRUE(writeFile(path, "old content"));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The hook is set only in the child, so the parent's later writes are unaffected. _exit is
    // reached only if the hook did not kill the child; it skips the destructors, which would
    // otherwise act on the parent's folder, and the WIFSIGNALED check then fails.
    if (pid == 0) {
        fileWriteSetHook(killSelf);
        fileWrite(path.c_str(), "new content that never lands", 28);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(path), "old content");
    // What was written before the kill is whole in the temporary.
    EXPECT_EQ(readFile(path + ".tmp"), "new content that never lands");
}

// A new file gets 0600, but an existing one keeps its 0640, so a caller cannot rely on this
// function to tighten the mode of a file already there. The shorter "s2" must also replace
// "secret" fully, with no old tail left.
TEST(FileWritePrivate, ModeAndExistingFileKeepsItsMode) {
    TempDir dir;
    std::string path = dir.file("account");
    EXPECT_EQ(fileWritePrivate(path.c_str(), "secret", 6), 1);
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(readFile(path), "secret");
    chmod(path.c_str(), 0640);
    EXPECT_EQ(fileWritePrivate(path.c_str(), "s2", 2), 1);
    EXPECT_EQ(readFile(path), "s2");
    EXPECT_EQ(fileMode(path), 0640);
    EXPECT_EQ(fileWritePrivate(dir.file("no/dir").c_str(), "x", 1), 0);
}

// Unlike fileWritePrivate, the old file's 0644 does not survive, since a new owner-only file takes
// its place. Unlike fileWrite, failures are told only by the return value: a missing folder and a
// target that is a non-empty folder both give 0 and an empty log.
TEST(FileWriteAtomicPrivate, ReplacesWithAnOwnerOnlyFileAndLogsNothing) {
    TempDir dir;
    std::string path = dir.file("secret");
    ASSERT_TRUE(writeFile(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(fileWriteAtomicPrivate(path.c_str(), "new secret", 10), 1);
    EXPECT_EQ(readFile(path), "new secret");
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_FALSE(pathExists(path + ".tmp"));

    StderrCapture capture;
    EXPECT_EQ(fileWriteAtomicPrivate(dir.file("no/dir").c_str(), "x", 1), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(dir.file("folder/inside"), "keep"));
    EXPECT_EQ(fileWriteAtomicPrivate(dir.file("folder").c_str(), "x", 1), 0);
    EXPECT_EQ(capture.take(), "");
    EXPECT_FALSE(pathExists(dir.file("folder.tmp")));
    EXPECT_EQ(readFile(dir.file("folder/inside")), "keep");
}

// The buffer comes from malloc and the caller frees it. A zero byte follows the data but is not
// counted in the length, so 4 bytes of content have a terminator at index 4.
TEST(FileReadAll, WholeFileWithNulEmptyAndMissingGiveNothing) {
    TempDir dir;
    std::string path = dir.file("f");
    // The explicit length keeps the bytes after the embedded zero, where a plain literal would
    // stop.
    std::string data("a\0b\xff", 4);
    ASSERT_TRUE(writeFile(path, data));
    size_t length = 99;
    char* buffer = fileReadAll(path.c_str(), &length);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(buffer, length), data);
    EXPECT_EQ(buffer[4], 0);
    free(buffer);

    ASSERT_TRUE(writeFile(dir.file("empty"), ""));
    // 99 is a marker: when null is returned the length must stay untouched. An empty file gives
    // null just like a missing one, so callers cannot tell the two apart.
    length = 99;
    EXPECT_EQ(fileReadAll(dir.file("empty").c_str(), &length), nullptr);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(fileReadAll(dir.file("missing").c_str(), &length), nullptr);
    EXPECT_EQ(fileReadAll(dir.path.c_str(), &length), nullptr);  // a folder
}

// A copy that fails part way must delete the target it had opened, so that a truncated file is not
// taken for a whole one.
TEST(FileCopy, CopiesLargeFilesAndLeavesNoPartialTarget) {
    TempDir dir;
    std::string big;
    for (int i = 0; i < 200000; i++) big += (char)(i * 7);
    ASSERT_TRUE(writeFile(dir.file("src"), big));
    EXPECT_EQ(fileCopy(dir.file("src").c_str(), dir.file("dst").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("dst")), big);
    EXPECT_EQ(fileCopy(dir.file("missing").c_str(), dir.file("dst2").c_str()), 0);
    EXPECT_FALSE(pathExists(dir.file("dst2")));
    // A folder as source: reading fails after the target was opened.
    EXPECT_EQ(fileCopy(dir.path.c_str(), dir.file("dst3").c_str()), 0);
    EXPECT_FALSE(pathExists(dir.file("dst3")));
}

// Copying goes through a link, so the linked folder arrives as a real one with its content.
// Removal deletes just the link, because following it would wipe files outside the tree. Copied
// folders are made 0700 whatever the source had, and removing a path that is already gone returns
// 0.
TEST(Trees, CopyFollowsLinksRemoveDoesNot) {
    TempDir dir;
    std::string outside = dir.file("outside");
    mkdir(outside.c_str(), 0755);
    ASSERT_TRUE(writeFile(outside + "/precious", "p"));
    std::string src = dir.file("src");
    mkdir(src.c_str(), 0755);
    mkdir((src + "/sub").c_str(), 0755);
    ASSERT_TRUE(writeFile(src + "/a", "A"));
    ASSERT_TRUE(writeFile(src + "/sub/b", "B"));
    ASSERT_EQ(symlink(outside.c_str(), (src + "/link").c_str()), 0);

    EXPECT_EQ(treeCopy(src.c_str(), dir.file("copy").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("copy/a")), "A");
    EXPECT_EQ(readFile(dir.file("copy/sub/b")), "B");
    EXPECT_EQ(readFile(dir.file("copy/link/precious")), "p");  // the folder itself was copied
    EXPECT_EQ(fileMode(dir.file("copy/sub")), 0700);
    EXPECT_EQ(treeCopy(dir.file("missing").c_str(), dir.file("x").c_str()), 0);

    EXPECT_EQ(pathRemoveTree(src.c_str()), 1);
    EXPECT_FALSE(pathExists(src));
    EXPECT_EQ(readFile(outside + "/precious"), "p");  // never through the link
    EXPECT_EQ(pathRemoveTree(src.c_str()), 0);
    pathRemoveIfPresent(dir.file("copy").c_str());
    EXPECT_FALSE(pathExists(dir.file("copy")));
    pathRemoveIfPresent("");
}

// A plain rename cannot replace a folder that has entries, so the old target has to be cleared
// first. "stale" must be gone afterwards, not merged with "fresh".
TEST(Trees, RenameOverReplacesAFolderTarget) {
    TempDir dir;
    mkdir(dir.file("old").c_str(), 0755);
    ASSERT_TRUE(writeFile(dir.file("old/stale"), "s"));
    mkdir(dir.file("new").c_str(), 0755);
    ASSERT_TRUE(writeFile(dir.file("new/fresh"), "f"));
    EXPECT_EQ(pathRenameOver(dir.file("new").c_str(), dir.file("old").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("old/fresh")), "f");
    EXPECT_FALSE(pathExists(dir.file("old/stale")));
    EXPECT_FALSE(pathExists(dir.file("new")));
    EXPECT_EQ(pathRenameOver(dir.file("gone").c_str(), dir.file("old2").c_str()), 0);
}

// Encodes the folder flag as a trailing slash. A set is used because folders list their entries in
// no fixed order.
void collect(const char* name, int isFolder, void* user) {
    ((std::set<std::string>*)user)->insert(std::string(name) + (isFolder ? "/" : ""));
}

// The flag follows links: a link to a folder counts as a folder, and a dangling one is still
// reported, as a non-folder. The exact set also shows that "." and ".." are left out.
TEST(Trees, DirWalkVisitsEntriesWithFolderFlag) {
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    ASSERT_TRUE(writeFile(dir.file("file"), ""));
    ASSERT_EQ(symlink("sub", dir.file("tosub").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    std::set<std::string> seen;
    EXPECT_EQ(dirWalk(dir.path.c_str(), collect, &seen), 1);
    EXPECT_EQ(seen, (std::set<std::string>{"sub/", "file", "tosub/", "dangling"}));
    EXPECT_EQ(dirWalk(dir.file("missing").c_str(), collect, &seen), 0);
}

// Reaps the child. -1 stands for an end by signal, since WEXITSTATUS has meaning only after a
// normal exit.
int waitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The script prints the flag, its folder, its process id and its group id. Both ids must equal the
// returned pid: the spawned process leads its own group and is a direct child, which waitStatus
// needs.
TEST(Processes, SpawnDetachedStatusesAndEnvironment) {
    TempDir dir;
    std::string script = dir.file("child.sh");
    std::string out = dir.file("out");
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\necho \"$VNT_UPDATE_PENDING:$(pwd):$$:$(ps -o pgid= -p $$ | tr -d ' ')\" > " +
                                      out + "\n"));
    chmod(script.c_str(), 0755);

    pid_t pid = processSpawnDetached(script.c_str(), dir.path.c_str(), 1);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitStatus(pid), 0);
    std::string got = readFile(out);
    std::string pidText = std::to_string(pid);
    // Pending flag set, working folder changed, a process group of its own.
    EXPECT_EQ(got, "1:" + dir.path + ":" + pidText + ":" + pidText + "\n");

    // The spawn call cannot report these failures itself because they happen in the child, so they
    // come back as exit codes: 126 when the folder cannot be entered, 127 when the program cannot
    // be run. A null folder is allowed; a null program gives 0.
    pid = processSpawnDetached(script.c_str(), dir.file("missing").c_str(), 0);
    EXPECT_EQ(waitStatus(pid), 126);
    pid = processSpawnDetached(dir.file("nothing-here").c_str(), nullptr, 0);
    EXPECT_EQ(waitStatus(pid), 127);
    EXPECT_EQ(processSpawnDetached(nullptr, nullptr, 0), 0);
}

TEST(Processes, AliveForLiveProcessesOnly) {
    EXPECT_EQ(processAlive(getpid()), 1);
    EXPECT_EQ(processAlive(1), 1);  // init: another user's process for non-root runs
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // The wait has to come before the check, because an exited child keeps its process id until it
    // is reaped.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(processAlive(pid), 0);
    // Group ids are not processes.
    EXPECT_EQ(processAlive(0), 0);
    EXPECT_EQ(processAlive(-1), 0);
}

// Each line is a 20-character stamp plus the text and a line feed: 20 + 6 for "first" and 20 + 7
// for "second", 53 in all. An empty path is ignored.
TEST(HelperLog, AppendsStampedPrivateLines) {
    TempDir dir;
    std::string log = dir.file("apply.log");
    helperLogAppend(log.c_str(), "first");
    helperLogAppend(log.c_str(), "second");
    helperLogAppend("", "ignored");
    std::string text = readFile(log);
    EXPECT_EQ(fileMode(log), 0600);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.size(), 2 * 20u + 6 + 7);
    EXPECT_EQ(text.substr(20, 6), "first\n");
}

}  // namespace
