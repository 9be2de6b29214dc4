// The head of the single-file release: an ELF program with a squashfs image
// appended to it. It mounts the image read-only through FUSE (where FUSE
// cannot be used, or RUVVA_APPIMAGE_EXTRACT=1 asks for it, it unpacks the
// image into a private temporary folder instead) and hands its process over
// to the image's AppRun with the arguments it was given, so the exit status
// is AppRun's own. Before any of that the image must match the seal at the
// file's end: a damaged file is refused whole, so the reader never meets
// damaged bytes. A keeper process serves the mount, or removes the unpacked
// copy, until the program has ended, and takes the mount and the folder away
// whatever ends the program or the reader. AppRun gets APPIMAGE (this file's
// absolute path), APPDIR (the image's root) and ARGV0.
//
// It is its own small program, apart from the launcher's modules, and
// reports on standard error only.
#include "appimage/runtime.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <squashfuse/ll.h>
#include <squashfuse/util.h>
}

// Deeper than any release's tree; a damaged image's folder loop ends here.
constexpr int APPIMAGE_DEPTH_MAX = 64;
constexpr size_t APPIMAGE_HASH_BLOCK = 1 << 20;
// The running file itself, even when its path has been given to another
// file since it started (an update puts the new release at the same name).
static const char* const SELF_FILE = "/proc/self/exe";

static void say(const char* fmt, const char* a = "", const char* b = "") {
    fprintf(stderr, "appimage: ");
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
}

bool appimageImageOffset(int fd, uint64_t* offset) {
    Elf64_Ehdr eh;
    if (pread(fd, &eh, sizeof eh, 0) != (ssize_t)sizeof eh) return false;
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    // The section table is the last thing a linker writes; the image starts
    // where the ELF file ends, whichever of its tables comes last.
    uint64_t end = eh.e_shoff + (uint64_t)eh.e_shentsize * eh.e_shnum;
    uint64_t phEnd = eh.e_phoff + (uint64_t)eh.e_phentsize * eh.e_phnum;
    if (phEnd > end) end = phEnd;
    for (int i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        if (pread(fd, &ph, sizeof ph, (off_t)(eh.e_phoff + (uint64_t)i * eh.e_phentsize)) != (ssize_t)sizeof ph)
            return false;
        if (ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
    }
    uint32_t magic = 0;
    if (pread(fd, &magic, sizeof magic, (off_t)end) != (ssize_t)sizeof magic) return false;
    if (magic != SQUASHFS_MAGIC) return false;
    *offset = end;
    return true;
}

bool appimagePathSafe(const char* path) {
    size_t length = strlen(path);
    if (length == 0 || path[0] == '/' || path[length - 1] == '/') return false;
    const char* p = path;
    while (*p) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        p += n;
        if (*p == '/') p++;
    }
    return true;
}

bool appimageNameSafe(const char* name, size_t length) {
    if (length == 0 || length > SQUASHFS_NAME_LEN) return false;
    if (memchr(name, '/', length) || memchr(name, 0, length)) return false;
    return !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.');
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool appimageImageIntact(int fd, uint64_t offset) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < 0) return false;
    uint64_t size = (uint64_t)info.st_size;
    if (size < offset || size - offset <= APPIMAGE_SEAL_BYTES) return false;
    uint64_t end = size - APPIMAGE_SEAL_BYTES;
    char seal[APPIMAGE_SEAL_BYTES];
    if (pread(fd, seal, sizeof seal, (off_t)end) != (ssize_t)sizeof seal) return false;
    if (memcmp(seal, APPIMAGE_SEAL_MAGIC, APPIMAGE_SEAL_MAGIC_BYTES) != 0) return false;
    unsigned char want[crypto_hash_sha256_BYTES];
    const char* hex = seal + APPIMAGE_SEAL_MAGIC_BYTES;
    for (size_t i = 0; i < sizeof want; i++) {
        int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        want[i] = (unsigned char)(high << 4 | low);
    }
    if (sodium_init() < 0) return false;
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    static unsigned char block[APPIMAGE_HASH_BLOCK];
    for (uint64_t at = offset; at < end;) {
        size_t take = end - at < sizeof block ? (size_t)(end - at) : sizeof block;
        ssize_t n = pread(fd, block, take, (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        crypto_hash_sha256_update(&hash, block, (unsigned long long)n);
        at += (uint64_t)n;
    }
    unsigned char got[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, got);
    return memcmp(got, want, sizeof got) == 0;
}

// Writes one regular file of the image as `name` in the folder `at`, read in
// pieces.
static bool extractFile(sqfs* fs, sqfs_inode* inode, int at, const char* name, mode_t mode) {
    int out = openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    static char buf[1 << 17];
    uint64_t size = inode->xtra.reg.file_size;
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        sqfs_off_t n = (sqfs_off_t)((size - done) < sizeof buf ? (size - done) : sizeof buf);
        if (sqfs_read_range(fs, inode, (sqfs_off_t)done, &n, buf) != SQFS_OK || n <= 0) {
            ok = false;
            break;
        }
        const char* p = buf;
        sqfs_off_t left = n;
        while (left > 0) {
            ssize_t w = write(out, p, (size_t)left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            left -= w;
        }
        done += (uint64_t)n;
    }
    if (ok && fchmod(out, mode) != 0) ok = false;
    if (close(out) != 0) ok = false;
    return ok;
}

// Every part is made by its own name inside the descriptor of the folder
// made for its parent (the first one: dest), so no link in the image, and
// nothing put beside the copy while it is made, is ever followed.
bool appimageExtract(const char* image, uint64_t offset, const char* dest) {
    int folders[APPIMAGE_DEPTH_MAX + 1];
    int depth = 0;
    folders[0] = open(dest, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folders[0] < 0) return false;
    sqfs fs;
    memset(&fs, 0, sizeof fs);
    // A refused image is left as the reader leaves it: taking a half-made
    // one down is not safe in the reader.
    if (sqfs_open_image(&fs, image, (size_t)offset) != SQFS_OK) {
        close(folders[0]);
        return false;
    }
    sqfs_traverse trv;
    bool ok = sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) == SQFS_OK;
    if (!ok) {
        sqfs_destroy(&fs);
        sqfs_fd_close(fs.fd);  // the reader's own end leaves its file open
        close(folders[0]);
        return false;
    }
    sqfs_err err = SQFS_OK;
    static char name[SQUASHFS_NAME_LEN + 1];
    static char link[PATH_MAX];
    while (ok && sqfs_traverse_next(&trv, &err)) {
        if (trv.dir_end) {
            if (depth > 0) close(folders[depth--]);
            continue;
        }
        if (!appimageNameSafe(trv.entry.name, trv.entry.name_size) || !appimagePathSafe(trv.path)) {
            say("the image holds an unsafe name \"%s\"", trv.path);
            ok = false;
            break;
        }
        memcpy(name, trv.entry.name, trv.entry.name_size);
        name[trv.entry.name_size] = 0;
        int at = folders[depth];
        sqfs_inode inode;
        if (sqfs_inode_get(&fs, &inode, trv.entry.inode) != SQFS_OK) {
            ok = false;
            break;
        }
        // The folder descriptors follow the walk, which goes into an entry
        // by the kind its folder gives: the entry's own inode must agree.
        int kind = inode.base.inode_type;
        if (kind >= SQUASHFS_LDIR_TYPE) kind -= SQUASHFS_LDIR_TYPE - SQUASHFS_DIR_TYPE;
        if (kind != trv.entry.type) {
            say("the image holds a damaged entry \"%s\"", trv.path);
            ok = false;
            break;
        }
        mode_t mode = inode.base.mode & 07777 & ~(mode_t)06000;
        switch (inode.base.inode_type) {
        case SQUASHFS_DIR_TYPE:
        case SQUASHFS_LDIR_TYPE: {
            if (depth == APPIMAGE_DEPTH_MAX) {
                errno = ELOOP;
                ok = false;
                break;
            }
            // Kept writable for the owner until the end, so the folder's
            // files can be made and the whole tree removed afterwards.
            ok = mkdirat(at, name, (mode & 0777) | 0700) == 0;
            int folder = ok ? openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
            if (folder >= 0) folders[++depth] = folder;
            else ok = false;
            break;
        }
        case SQUASHFS_REG_TYPE:
        case SQUASHFS_LREG_TYPE:
            ok = extractFile(&fs, &inode, at, name, mode & 0777);
            break;
        case SQUASHFS_SYMLINK_TYPE:
        case SQUASHFS_LSYMLINK_TYPE: {
            size_t size = sizeof link;
            ok = sqfs_readlink(&fs, &inode, link, &size) == SQFS_OK && symlinkat(link, at, name) == 0;
            break;
        }
        default:
            break;  // devices, pipes and sockets have no place in a release
        }
        if (!ok) say("could not unpack %s: %s", trv.path, strerror(errno));
    }
    if (err != SQFS_OK) ok = false;
    sqfs_traverse_close(&trv);
    sqfs_destroy(&fs);
    sqfs_fd_close(fs.fd);
    while (depth >= 0) close(folders[depth--]);
    return ok;
}

static int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP) rmdir(path);
    else unlink(path);
    return 0;
}

void appimageRemoveTree(const char* path) { nftw(path, removeOne, 32, FTW_DEPTH | FTW_PHYS); }

static volatile sig_atomic_t g_stop = 0;

static void pauseMs(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The keeper stays beside the program for as long as it runs: a process of
// its own group (so that a terminal's Ctrl+C or a kill of the program's
// group does not take the image away from under it) that the kernel tells
// with SIGTERM when the program ends, however it ends.
static bool becomeKeeper(pid_t parent) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    return getppid() == parent;  // false: the program is gone already
}

// Takes a mount whose server is gone off the folder. Lazily: the program
// may still hold files of it. Without the right to unmount, the FUSE helper
// program does it, as it does for the server's own unmount.
static void detachMount(const char* mountpoint) {
    if (umount2(mountpoint, MNT_DETACH) == 0) return;
    pid_t child = fork();
    if (child == 0) {
        char* argv[] = {(char*)"fusermount3", (char*)"-u", (char*)"-q", (char*)"-z", (char*)"--",
                        (char*)mountpoint, nullptr};
        execv("/usr/bin/fusermount3", argv);
        execv("/bin/fusermount3", argv);
        execvp("fusermount3", argv);
        argv[0] = (char*)"fusermount";
        execvp("fusermount", argv);
        _exit(127);
    }
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// The mount point goes, with the mount that a dead server left on it.
static void removeMountPoint(const char* mountpoint) {
    if (rmdir(mountpoint) == 0 || errno != EBUSY) return;
    detachMount(mountpoint);
    for (int i = 0; i < 100; i++) {
        if (rmdir(mountpoint) == 0 || errno != EBUSY) return;
        pauseMs(10);
    }
}

// The FUSE server: answers the kernel until it is told to stop (SIGTERM),
// then unmounts and removes the mount point. `ready` gets one byte: 0 once
// mounted, 1 when the mount failed.
[[noreturn]] static void serveImage(pid_t keeper, uint64_t offset, const char* mountpoint, int ready) {
    char fail = 1;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sqfs_ll* ll = getppid() == keeper ? sqfs_ll_open(SELF_FILE, (size_t)offset) : nullptr;
    if (!ll) {
        if (write(ready, &fail, 1) < 0) {}
        _exit(1);
    }
    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = sqfs_ll_op_getattr;
    ops.opendir = sqfs_ll_op_opendir;
    ops.releasedir = sqfs_ll_op_releasedir;
    ops.readdir = sqfs_ll_op_readdir;
    ops.lookup = sqfs_ll_op_lookup;
    ops.open = sqfs_ll_op_open;
    ops.create = sqfs_ll_op_create;
    ops.release = sqfs_ll_op_release;
    ops.read = sqfs_ll_op_read;
    ops.readlink = sqfs_ll_op_readlink;
    ops.listxattr = sqfs_ll_op_listxattr;
    ops.getxattr = sqfs_ll_op_getxattr;
    ops.forget = sqfs_ll_op_forget;
    ops.statfs = stfs_ll_op_statfs;
    char arg0[] = "vnt-ruvva-appimage", argo[] = "-o", argro[] = "ro";
    char* argv[] = {arg0, argo, argro, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    struct fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, ll);
    if (!se || fuse_session_mount(se, mountpoint) != 0) {
        if (se) fuse_session_destroy(se);
        if (write(ready, &fail, 1) < 0) {}
        _exit(1);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { g_stop = 1; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    char ok = 0;
    if (write(ready, &ok, 1) < 0) {}
    close(ready);
    while (!g_stop && !fuse_session_exited(se)) {
        struct fuse_buf buf;
        memset(&buf, 0, sizeof buf);
        int n = fuse_session_receive_buf(se, &buf);
        if (n == -EINTR) continue;
        if (n <= 0) break;
        fuse_session_process_buf(se, &buf);
        free(buf.mem);
    }
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    rmdir(mountpoint);
    _exit(0);
}

// Tells the server to stop and waits for it. One that has not ended after a
// while (a reader stuck on damaged bytes, or a stop that came between its
// look at the flag and its wait for the kernel) is killed.
static void stopServer(pid_t server, const sigset_t* watched) {
    kill(server, SIGTERM);
    for (int i = 0; i < 100; i++) {  // 2 s
        if (waitpid(server, nullptr, WNOHANG) == server) return;
        struct timespec step = {0, 20 * 1000 * 1000};
        siginfo_t info;
        sigtimedwait(watched, &info, &step);
    }
    kill(server, SIGKILL);
    while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Keeps the mount: the image's reader serves it in a child of its own, so
// that whichever ends first, the program (SIGTERM) or the server (a crash
// of the reader included), the mount and its folder go.
[[noreturn]] static void keepMount(pid_t parent, uint64_t offset, const char* mountpoint, int ready) {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGCHLD);
    sigprocmask(SIG_BLOCK, &watched, nullptr);
    pid_t keeper = getpid();
    pid_t server = becomeKeeper(parent) ? fork() : -1;
    if (server == 0) {
        sigprocmask(SIG_UNBLOCK, &watched, nullptr);
        serveImage(keeper, offset, mountpoint, ready);
    }
    close(ready);  // the server's now: the program reads its end of the pipe
    while (server > 0) {
        int sig = 0;
        if (sigwait(&watched, &sig) != 0) continue;
        if (sig == SIGTERM) {
            stopServer(server, &watched);
            break;
        }
        pid_t done = waitpid(server, nullptr, WNOHANG);
        if (done == server || (done < 0 && errno == ECHILD)) break;
    }
    removeMountPoint(mountpoint);
    _exit(0);
}

// Removes the unpacked copy once the program has ended, or once the
// unpacking has, should it never get as far as the program.
[[noreturn]] static void keepUnpacked(pid_t parent, const char* root) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    if (becomeKeeper(parent)) {
        int sig = 0;
        sigwait(&term, &sig);
    }
    appimageRemoveTree(root);
    _exit(0);
}

int appimageMain(int argc, char** argv) {
    static char self[PATH_MAX];
    if (!realpath(SELF_FILE, self)) {
        say("cannot find my own file: %s", strerror(errno));
        return 127;
    }
    int fd = open(SELF_FILE, O_RDONLY | O_CLOEXEC);
    uint64_t offset = 0;
    if (fd < 0 || !appimageImageOffset(fd, &offset)) {
        say("%s holds no image", self);
        if (fd >= 0) close(fd);
        return 127;
    }
    // Nothing of a damaged image reaches the reader: a cut download, a bad
    // disk block or a file changed by hand is refused here, whole.
    bool intact = appimageImageIntact(fd, offset);
    close(fd);
    if (!intact) {
        say("the release file is damaged; download it again");
        return 127;
    }

    const char* tmp = getenv("TMPDIR");
    if (!tmp || tmp[0] != '/') tmp = "/tmp";
    static char root[PATH_MAX];
    const char* extract = getenv("RUVVA_APPIMAGE_EXTRACT");
    bool unpack = extract && strcmp(extract, "1") == 0;
    pid_t me = getpid();
    if (!unpack) {
        snprintf(root, sizeof root, "%s/.mount_vnt-ruvva-XXXXXX", tmp);
        int pipeFds[2];
        if (!mkdtemp(root) || pipe2(pipeFds, O_CLOEXEC) != 0) {
            say("cannot make a mount point in %s: %s", tmp, strerror(errno));
            return 127;
        }
        pid_t keeper = fork();
        if (keeper == 0) {
            close(pipeFds[0]);
            keepMount(me, offset, root, pipeFds[1]);
        }
        close(pipeFds[1]);
        char state = 1;
        ssize_t got = keeper > 0 ? read(pipeFds[0], &state, 1) : -1;
        close(pipeFds[0]);
        if (got != 1 || state != 0) {
            if (keeper > 0) waitpid(keeper, nullptr, 0);
            rmdir(root);
            say("FUSE cannot mount the image here; unpacking it into a temporary folder");
            unpack = true;
        }
    }
    if (unpack) {
        snprintf(root, sizeof root, "%s/.vnt-ruvva-XXXXXX", tmp);
        if (!mkdtemp(root)) {
            say("cannot make a folder in %s: %s", tmp, strerror(errno));
            return 127;
        }
        // The keeper comes first: a crash in the middle of unpacking leaves
        // no half-made copy behind either.
        pid_t keeper = fork();
        if (keeper == 0) keepUnpacked(me, root);
        if (keeper < 0 || !appimageExtract(SELF_FILE, offset, root)) {
            say("the image could not be unpacked into %s", root);
            appimageRemoveTree(root);
            return 127;
        }
    }

    // AppRun takes this process over, so its exit status, its signals and
    // its process id are the program's own; the keeper cleans up after it.
    static char appRun[PATH_MAX];
    snprintf(appRun, sizeof appRun, "%s/AppRun", root);
    setenv("APPIMAGE", self, 1);
    setenv("APPDIR", root, 1);
    setenv("ARGV0", argc > 0 ? argv[0] : "", 1);
    unsetenv("RUVVA_APPIMAGE_EXTRACT");  // a setting of this start only
    argv[0] = appRun;
    execv(appRun, argv);
    say("cannot run %s: %s", appRun, strerror(errno));
    return 127;
}
