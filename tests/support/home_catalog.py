#!/usr/bin/env python3
"""A generated catalogue for the home and browse page tests: COUNT games
(at most 4,096, the catalogue's limit) with titles, years, genres, themes,
tags, languages, developers, multiplayer flags and covers, category terms
with ids, and a front page with the game of the day and five slides.

  home_catalog.py OUT ORIGIN COUNT

writes OUT/edit.json, the body of POST /test/sync that puts the catalogue
in place ("games", "terms", "front", "ids"), and the pictures under
OUT/files/kuvat/ (16 covers, 8 screenshots), which the stand-in serves with
--root OUT/files as ORIGIN/files/kuvat/.

Games whose titles a test looks for: 77 "Tähtisumu", 78 "Tähtisumu 2",
79 "Tähtisumun taru". Genre "Pulma" has exactly 12 games; genre
"Kauhu" none but through game 80.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_games import png_bytes  # noqa: E402

GENRES = ["Toiminta", "Seikkailu", "Strategia", "Tasohyppely", "Ammunta", "Roolipeli", "Urheilu", "Ajopeli",
          "Simulaatio", "Taistelu", "Lautapeli", "Opetus"]
THEMES = ["Avaruus", "Fantasia", "Scifi", "Sota", "Keskiaika", "Merirosvot", "Viidakko", "Kaupunki"]
TAGS = ["tagi%02d" % i for i in range(40)]
LANGUAGES = ["suomi", "englanti"]
FIRST = ["Kuu", "Meri", "Metsä", "Kivi", "Tuuli", "Lumi", "Tuli", "Yö", "Aurinko", "Jää", "Routa", "Salama",
         "Kulta"]
SECOND = ["linna", "polku", "ratsu", "vartija", "seikkailu", "kaupunki", "saari", "taisto", "kuningas", "laiva",
          "labyrintti", "juoksu", "ajo"]
SPECIAL = {77: "Tähtisumu", 78: "Tähtisumu 2", 79: "Tähtisumun taru"}
COVERS = 16
SHOTS = 8


def colour(k, spin):
    """A saturated colour from a small hue wheel."""
    h = (k * spin) % 360
    c = 200
    x = int(c * (1 - abs((h / 60) % 2 - 1)))
    table = [(c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), (c, 0, x)]
    r, g, b = table[int(h // 60) % 6]
    return (r + 30, g + 30, b + 30)


def picture(width, height, k, spin):
    """A vertical gradient with a light block in the middle."""
    top = colour(k, spin)
    bottom = tuple(v // 4 for v in top)
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        base = bytes(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        row = bytearray(base * width)
        if height * 0.35 <= y < height * 0.65:
            x0, x1 = int(width * 0.3), int(width * 0.7)
            row[3 * x0:3 * x1] = bytes((230, 230, 220)) * (x1 - x0)
        rows.append(bytes(row))
    return png_bytes(width, height, rows)


def title(i):
    if i in SPECIAL:
        return SPECIAL[i]
    n = i - 1
    return "%s%s %d" % (FIRST[n % 13], SECOND[(n // 13) % 13], n // 169 + 1)


def game(i, origin):
    genres = [GENRES[i % len(GENRES)]]
    if i % 5 == 0:
        genres.append(GENRES[(i // 5) % len(GENRES)])
    if 200 <= i < 212:
        genres.append("Pulma")
    if i == 80:
        genres.append("Kauhu")
    record = {
        "id": i, "title": title(i), "year": 0 if i % 17 == 0 else 1980 + i % 25,
        "developers": ["Studio %02d" % (i % 60)], "publishers": ["Julkaisija %d" % (i % 9)],
        "genres": genres, "themes": [THEMES[i % len(THEMES)]] if i % 3 == 0 else [],
        "tags": [TAGS[i % len(TAGS)]], "languages": [LANGUAGES[i % 2]],
        "platforms": ["DOS"], "multiplayer_modes": ["Moninpeli"] if i % 7 == 0 else ["Yksinpeli"],
        "rating_adult": "no", "cover_image": "%s/files/kuvat/c%d.png" % (origin, i % COVERS),
        "download_links": [{"url": "%s/files/VNT/DOS/%d/" % (origin, i)}],
    }
    return record


def media(i, origin):
    shots = ["%s/files/kuvat/s%d.png" % (origin, (i + k) % SHOTS) for k in range(4)]
    thumbs = ["%s/files/kuvat/c%d.png" % (origin, (i + k) % COVERS) for k in range(4)]
    return {"id": i, "shots": shots, "thumbs": thumbs}


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    out, origin, count = sys.argv[1], sys.argv[2].rstrip("/"), min(4096, int(sys.argv[3]))
    pictures = os.path.join(out, "files", "kuvat")
    os.makedirs(pictures, exist_ok=True)
    for k in range(COVERS):
        with open(os.path.join(pictures, "c%d.png" % k), "wb") as f:
            f.write(picture(150, 200, k, 47))
    for k in range(SHOTS):
        with open(os.path.join(pictures, "s%d.png" % k), "wb") as f:
            f.write(picture(640, 400, k, 83))
    games = [game(i, origin) for i in range(1, count + 1)]
    terms, next_id = [], 100
    for kind, names in (("genres", GENRES + ["Pulma", "Kauhu"]), ("themes", THEMES), ("tags", TAGS),
                        ("languages", LANGUAGES)):
        for name in names:
            terms.append({"type": kind, "id": next_id, "name": name, "image": ""})
            next_id += 1
    edit = {
        "games": games, "terms": terms,
        "ids": {"dos": [g["id"] for g in games], "windows": []},
        "front": {"today": media(1, origin), "tomorrow": media(2, origin), "switch_at": 4102444800,
                  "slides": [media(i, origin) for i in (3, 4, 5, 6, 7)]},
    }
    with open(os.path.join(out, "edit.json"), "w", encoding="utf-8") as f:
        json.dump(edit, f, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
