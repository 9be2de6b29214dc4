#!/usr/bin/env python3
"""The demo catalogue that scripts/demo-service.sh serves through the
stand-in service: four small games of our own, one for each archive kind
the installer reads and a Debian tool writes (zip, 7z, ARJ and a cabinet
inside a self-extracting setup; no tool here writes RAR).

  demo_games.py make DEMO SUPPORT    builds the programs, archives and
                                     pictures under DEMO/files (once)
  demo_games.py write ORIGIN DEMO OUT
                                     writes OUT/catalog.json and the file
                                     arrays OUT/pelit/ID.json for a service
                                     at ORIGIN (each start: the port changes)

Archives lie under DEMO/files/VNT/{DOS,Windows}/, pictures under
DEMO/files/kuvat/; the service serves DEMO/files under /files/ and
DEMO/files/VNT under /mirror/.
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# The text file beside each program, in the code page its system reads.
README = (
    "VNT Ruvva - esittelypeli\r\n\r\n"
    "T\u00e4m\u00e4 peli kuuluu esittelypalvelun omaan pieneen luetteloon. Se tervehtii\r\n"
    "ja p\u00e4\u00e4ttyy, kun painat n\u00e4pp\u00e4int\u00e4.\r\n"
)
README_WINDOWS = (
    "VNT Ruvva - esittelypeli\r\n\r\n"
    "T\u00e4m\u00e4 peli kuuluu esittelypalvelun omaan pieneen luetteloon. Ikkunassa\r\n"
    "liikkuu neli\u00f6; n\u00e4pp\u00e4in vaihtaa taustan v\u00e4rin, Esc lopettaa.\r\n"
)

# Pictures: a small pixel figure per game ('#' lit, '+' accent), drawn in
# blocks over a gradient of the game's colours.
FIGURES = {
    "bubble": [
        "..........",
        ".########.",
        "##########",
        "##+#+#+###",
        "##########",
        ".########.",
        "..##......",
        ".#........",
    ],
    "bridge": [
        "..........",
        "##########",
        "#.##..##.#",
        "#..#..#..#",
        "#..#..#..#",
        "++++++++++",
        ".+.+.+.+.+",
        "+.+.+.+.+.",
    ],
    "cubes": [
        "....##....",
        "...####...",
        "..##++##..",
        ".###++###.",
        ".########.",
        ".##.##.##.",
        ".########.",
        "##########",
    ],
    "airship": [
        "..######..",
        ".########.",
        "####++####",
        ".########.",
        "..######..",
        "....##....",
        "...####...",
        "...+..+...",
    ],
}

# Each game: its id and title, Windows or DOS, the archive kind and file,
# its picture (figure; colours top, bottom, figure, accent) and its
# catalogue texts.
GAMES = [
    {
        "id": 9001, "title": "Tervehdys", "windows": False, "kind": "zip", "archive": "tervehdys.zip",
        "figure": "bubble", "colours": ((20, 44, 30), (8, 14, 10), (226, 232, 222), (122, 194, 79)),
        "year": 2025, "genres": ["Esittely"], "themes": ["Tervehdys"],
        "description": "Pieni DOS-ohjelma, joka tervehtii pelaajaa ja odottaa n\u00e4pp\u00e4int\u00e4.\n\n"
                       "Asennus purkaa zip-paketin ja k\u00e4ynnist\u00e4\u00e4 ohjelman DOS-emulaattorissa.",
    },
    {
        "id": 9002, "title": "Seitsem\u00e4n siltaa", "windows": True, "kind": "7z", "archive": "sillat.7z",
        "figure": "bridge", "colours": ((24, 36, 58), (8, 10, 16), (214, 224, 236), (122, 194, 79)),
        "year": 2025, "genres": ["Esittely", "Pulma"], "themes": ["Sillat"],
        "description": "Windows-esittelypeli 7z-paketissa.\n\nPieni ikkunaohjelma: neli\u00f6 liikkuu, "
                       "n\u00e4pp\u00e4in vaihtaa taustan v\u00e4rin ja Esc lopettaa.",
    },
    {
        "id": 9003, "title": "Kuutiokaupunki", "windows": True, "kind": "arj", "archive": "kuutio.arj",
        "figure": "cubes", "colours": ((52, 30, 22), (14, 9, 8), (238, 222, 206), (122, 194, 79)),
        "year": 2024, "genres": ["Esittely", "Rakentelu"], "themes": ["Kaupunki"],
        "description": "Windows-esittelypeli ARJ-paketissa.\n\nSama pieni ikkunaohjelma, toisin pakattuna.",
    },
    {
        "id": 9004, "title": "Pilvilaiva", "windows": True, "kind": "cab", "archive": "ASENNA.EXE",
        "figure": "airship", "colours": ((40, 26, 56), (10, 8, 16), (230, 220, 240), (122, 194, 79)),
        "year": 2024, "genres": ["Esittely", "Seikkailu"], "themes": ["Ilmalaivat"],
        "description": "Windows-esittelypeli itsepurkautuvassa asennusohjelmassa.\n\n"
                       "Asennus purkaa ohjelman sis\u00e4lt\u00e4m\u00e4n cabinet-paketin pelikansioon.",
    },
]


# ---- pictures ---------------------------------------------------------------

def png_bytes(width, height, rows):
    """An 8-bit RGB PNG of the rows (each width * 3 bytes)."""
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def picture(game, width, height):
    top, bottom, ink, accent = game["colours"]
    figure = FIGURES[game["figure"]]
    cols, lines = len(figure[0]), len(figure)
    block = min(width * 0.7 / cols, height * 0.6 / lines)
    left = (width - block * cols) / 2
    upper = (height - block * lines) / 2
    gap = max(1.0, block * 0.08)
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        base = bytes(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        row = bytearray(base * width)
        fy = (y - upper) / block
        line = int(fy) if fy >= 0 else -1
        if 0 <= line < lines and (y - upper) - line * block < block - gap:
            for c, mark in enumerate(figure[line]):
                if mark == ".":
                    continue
                colour = bytes(ink if mark == "#" else accent)
                x0, x1 = int(left + c * block), int(left + (c + 1) * block - gap)
                row[3 * x0:3 * x1] = colour * (x1 - x0)
        rows.append(bytes(row))
    return png_bytes(width, height, rows)


# ---- archives -----------------------------------------------------------------

def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def make(demo, support):
    files = os.path.join(demo, "files")
    work = tempfile.mkdtemp(prefix="work-", dir=demo)
    try:
        run(["nasm", "-f", "bin", "-o", "TERVE.COM", os.path.join(support, "demo_hello.asm")], work)
        # The Windows games' program is a 32-bit window program, as most old
        # Windows games are.
        run(["i686-w64-mingw32-gcc", "-O2", "-s", "-mwindows", "-o", "PELI.EXE",
             os.path.join(support, "demo_win_game.c")], work)
        for game in GAMES:
            with open(os.path.join(work, "LUEMINUT.TXT"), "wb") as f:
                f.write((README_WINDOWS if game["windows"] else README).encode("cp1252" if game["windows"] else "cp437"))
            folder = os.path.join(files, "VNT", "Windows" if game["windows"] else "DOS")
            os.makedirs(folder, exist_ok=True)
            program = "PELI.EXE" if game["windows"] else "TERVE.COM"
            out = os.path.join(work, game["archive"])
            if game["kind"] == "zip":
                run(["zip", "-X", "-q", out, program, "LUEMINUT.TXT"], work)
            elif game["kind"] == "7z":
                run(["7zz", "a", "-t7z", "-bso0", "-bsp0", out, program, "LUEMINUT.TXT"], work)
            elif game["kind"] == "arj":
                run(["arj", "a", "-y", out, program, "LUEMINUT.TXT"], work)
            else:
                # A setup program: the program itself with a stored cabinet
                # of the game's files after it.
                run(["gcab", "-c", "peli.cab", program, "LUEMINUT.TXT"], work)
                with open(out, "wb") as f:
                    for part in (program, "peli.cab"):
                        with open(os.path.join(work, part), "rb") as p:
                            f.write(p.read())
            os.replace(out, os.path.join(folder, game["archive"]))
        pictures = os.path.join(files, "kuvat")
        os.makedirs(pictures, exist_ok=True)
        for game in GAMES:
            for name, size in (("%d.png" % game["id"], (360, 450)), ("%d-1.png" % game["id"], (640, 360))):
                with open(os.path.join(pictures, name), "wb") as f:
                    f.write(picture(game, *size))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- catalogue and file arrays ----------------------------------------------------

def archive_path(demo, game):
    return os.path.join(demo, "files", "VNT", "Windows" if game["windows"] else "DOS", game["archive"])


def archive_url(origin, game):
    return "%s/files/VNT/%s/%s" % (origin, "Windows" if game["windows"] else "DOS", game["archive"])


def file_array(origin, demo, game, changed):
    with open(archive_path(demo, game), "rb") as f:
        data = f.read()
    platform = "windows" if game["windows"] else "dos"
    version = "1.0"
    files = [{
        "type": "file", "role": "archive", "name": game["archive"], "version": version,
        "label": "Esittelyversio", "url": archive_url(origin, game), "sha256": hashlib.sha256(data).hexdigest(),
        "size": len(data), "status": "ready", "ready_on": ["linux-wayland", "linux-x11"], "default": True,
        "platform": platform, "order": 1,
    }, {
        "type": "file", "role": "game", "name": "PELI.EXE" if game["windows"] else "TERVE.COM",
        "version": version, "label": "Pelaa", "platform": platform, "menu": "play", "order": 1,
    }, {
        "type": "file", "role": "readme", "name": "LUEMINUT.TXT", "version": version, "label": "Lue minut",
        "platform": platform, "order": 2,
    }]
    if game["kind"] == "cab":
        files.append({
            "type": "file", "role": "installer", "name": game["archive"], "version": version,
            "label": "Asennus", "installer": "sfx", "mandatory": True, "platform": platform, "order": 1,
        })
    return {"data": {
        "id": game["id"], "changed": changed, "platforms_files": 1, "description": game["description"],
        "screenshots": ["%s/files/kuvat/%d-1.png" % (origin, game["id"])], "files": files,
    }}


def catalogue(origin, games, now):
    records = []
    for game in games:
        records.append({
            "id": game["id"], "title": game["title"], "description": game["description"], "year": game["year"],
            "developers": ["VNT Ruvva"], "publishers": ["VNT Ruvva"], "genres": game["genres"],
            "themes": game["themes"], "tags": ["esittely"], "languages": ["suomi"],
            "platforms": ["Windows" if game["windows"] else "DOS"], "multiplayer_modes": ["Yksinpeli"],
            "licenses": ["Vapaa"], "status": "Valmis", "rating_adult": "no",
            "pelaajalkm": {"min": 1, "max": 1},
            "cover_image": "%s/files/kuvat/%d.png" % (origin, game["id"]),
            "download_links": [{"url": archive_url(origin, game)}], "changed": now,
        })

    def media(game):
        return {"id": game["id"], "shots": ["%s/files/kuvat/%d-1.png" % (origin, game["id"])],
                "thumbs": ["%s/files/kuvat/%d.png" % (origin, game["id"])]}

    return {
        "success": True, "now": now, "list_version": 1, "data": records,
        "ids": {"dos": [g["id"] for g in games if not g["windows"]],
                "windows": [g["id"] for g in games if g["windows"]]},
        "front": {"today": media(games[0]), "tomorrow": media(games[1]), "switch_at": now + 86400,
                  "slides": [media(g) for g in games]},
    }


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)
    os.replace(tmp, path)


def write(origin, demo, out):
    # Fresh stamps each start: a launcher that cached the list from a run on
    # another port takes every game (and file array) again.
    now = int(time.time())
    write_json(os.path.join(out, "catalog.json"), catalogue(origin, GAMES, now))
    pelit = os.path.join(out, "pelit")
    os.makedirs(pelit, exist_ok=True)
    for game in GAMES:
        write_json(os.path.join(pelit, "%d.json" % game["id"]), file_array(origin, demo, game, now))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
