#!/usr/bin/env python3
# Runs Debian's packaged DOS emulator (an older one than the launcher's)
# with the launcher's command line: its "--set" settings become a
# configuration file of the older emulator's keys, the options it does not
# know are left out, and the "-c" lines are passed on as they are.
import os
import sys

SETTINGS = {
    "cpu_cycles": ("cpu", "cycles"),
    "memsize": ("dosbox", "memsize"),
    "rate": ("mixer", "rate"),
    "capture_dir": ("dosbox", "captures"),
    "fullscreen": ("sdl", "fullscreen"),
    "keyboard_layout": ("dos", "keyboardlayout"),
}

def main():
    args = sys.argv[1:]
    sections = {"sdl": {"output": "surface", "fullscreen": "false"}, "render": {"aspect": "false"},
                "cpu": {}, "dosbox": {}, "mixer": {}, "dos": {}}
    lines = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("--set", "-c", "--conf") and i + 1 < len(args):
            value = args[i + 1]
            if a == "--set" and "=" in value:
                key, v = value.split("=", 1)
                if key in SETTINGS and v:
                    section, name = SETTINGS[key]
                    sections[section][name] = v
            elif a == "-c":
                lines.append(value)
            i += 2
            continue
        i += 1
    conf = os.path.join(os.getcwd(), ".packaged-dosbox.conf")
    with open(conf, "w") as f:
        for section, values in sections.items():
            f.write("[%s]\n" % section)
            for k, v in values.items():
                f.write("%s=%s\n" % (k, v))
    argv = ["/usr/bin/dosbox", "-conf", conf]
    for line in lines:
        argv += ["-c", line]
    sys.stdout.flush()
    os.execv(argv[0], argv)

main()
