#!/usr/bin/env python3
# Stand-in for the DOS emulator in the DOS start tests: records its command
# line, working folder, environment and configuration file into
# $PLAY_DOS_RECORD (and its ".conf"), then does what $PLAY_DOS_MODE says: "window" becomes the
# test program's X client on $DISPLAY, "exit:<code>" exits with that code.
import os
import stat
import sys

def main():
    args = sys.argv[1:]
    conf = ""
    if "--conf" in args:
        i = args.index("--conf")
        if i + 1 < len(args):
            try:
                with open(args[i + 1], "r", encoding="latin-1") as f:
                    conf = f.read()
            except OSError:
                conf = "<unreadable>"
    sound = os.environ.get("SDL_DISKAUDIOFILE", "")
    try:
        sound_is_fifo = stat.S_ISFIFO(os.stat(sound).st_mode)
    except OSError:
        sound_is_fifo = False
    open_fds = []
    for fd in range(3, 1024):
        try:
            os.fstat(fd)
            open_fds.append(fd)
        except OSError:
            pass
    # One line per item, tab separated; the configuration beside it.
    lines = ["argv\t" + a for a in args]
    lines.append("cwd\t" + os.getcwd())
    lines += ["env\t%s=%s" % (k, v) for k, v in sorted(os.environ.items())]
    lines.append("sound_is_fifo\t%d" % (1 if sound_is_fifo else 0))
    lines.append("fds\t%d" % len(open_fds))
    path = os.environ.get("PLAY_DOS_RECORD")
    if path:
        with open(path + ".conf", "w", encoding="latin-1") as f:
            f.write(conf)
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\nend\n")
        os.rename(path + ".tmp", path)
    mode = os.environ.get("PLAY_DOS_MODE", "exit:0")
    if mode == "window":
        # The capture reads the game's picture size from this output.
        scaled = os.environ.get("PLAY_DOS_RENDER", "720x480")  # the game's picture inside the window
        print("RENDER: Window resized to 720x480 pixels, scaled to " + scaled, flush=True)
        client = os.environ["PLAY_DOS_CLIENT"]
        spec = os.environ.get("PLAY_DOS_SPEC", "0,0,720,480,204080,0,0,0,0,ffffff,0")
        os.execv(client, [client, "--play-client", os.environ["DISPLAY"], path + ".client", spec])
    if mode.startswith("exit:"):
        sys.exit(int(mode[5:]))
    sys.exit(0)

main()
