/*
 * Builds a large JSON catalogue as text by appending fixed fragments and pseudo-random picks to
 * one string. A single generator state passes through the whole build, so the order of the draws
 * is part of the result: adding or moving one changes the values after it. The helpers append
 * pieces without checking the syntax, which leaves commas and closing brackets to the callers.
 * Word lists and value ranges are fixed here, so only the game count and the seed vary the
 * document.
 */
#include "json_catalog.h"

#include <cstdio>

namespace {

// A xorshift generator with 32 bits of state. Zero would stay zero for good, so the state must
// start as something else.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Gives 0 to n - 1; n must be above zero, since it is the divisor.
    int below(int n) { return (int)(next() % (uint32_t)n); }
};

const char* const WORDS[] = {"seikkailu", "avaruus", "lohikäärme", "labyrintti", "pikseli", "ääni",
                             "kaupunki", "metsä", "robotti", "aarre", "taistelu", "kilpa-ajo",
                             "strategia", "pulma", "sankari", "öinen", "sähkö", "linna"};
const char* const GENRES[] = {"Seikkailu", "Toiminta", "Strategia", "Roolipeli", "Pulma", "Urheilu",
                              "Simulaatio", "Tasohyppely", "Ammunta", "Kilpa-ajo"};
const char* const MODES[] = {"Yksinpeli", "Moninpeli", "Lokaali", "Online", "LAN"};
const char* const LANGS[] = {"Suomi", "Englanti", "Ruotsi", "Saksa"};

void add(std::string& out, const char* text) { out += text; }

// The format must contain exactly one %lld. The parameter's type widens int arguments before they
// reach snprintf, and text beyond 511 bytes would be cut.
void addf(std::string& out, const char* format, long long a) {
    char buffer[512];
    snprintf(buffer, sizeof buffer, format, a);
    out += buffer;
}

void words(std::string& out, Rng& rng, int count) {
    for (int i = 0; i < count; i++) {
        if (i) out += ' ';
        out += WORDS[rng.below(sizeof WORDS / sizeof WORDS[0])];
    }
}

// Writes one to most items, drawn independently, so an item can appear twice. The trailing comma
// means that another member must follow in the object.
void list(std::string& out, const char* key, Rng& rng, const char* const* items, int itemCount, int most) {
    out += "\"";
    out += key;
    out += "\":[";
    int n = 1 + rng.below(most);
    for (int i = 0; i < n; i++) {
        if (i) out += ',';
        out += '"';
        out += items[rng.below(itemCount)];
        out += '"';
    }
    out += "],";
}

}  // namespace

std::string jsonCatalogDocument(int games, uint32_t seed) {
    // Seed 0 is replaced by 1, so those two seeds give the same document.
    Rng rng{seed ? seed : 1};
    std::string out;
    out.reserve((size_t)games * 2000 + 4096);
    add(out, "{\"success\":true,\"now\":1766318400,\"clock_offset\":-3,\"list_version\":41,");
    add(out, "\"terms_hash\":\"9f2c41d0\",\"ids_hash\":\"a41be7730c\",\"front_hash\":\"00ff13\",");
    add(out, "\"front\":{\"switch_at\":1766361600,\"today\":{\"id\":17,\"shots\":[\"https://img.example/s/17-1.png\"],"
             "\"thumbs\":[\"https://img.example/t/17-1.png\"]},\"tomorrow\":{\"id\":29,\"shots\":[],\"thumbs\":[]},"
             "\"slides\":[");
    for (int i = 0; i < 8; i++) {
        if (i) out += ',';
        addf(out, "{\"id\":%lld,\"shots\":[\"https://img.example/s/a.png\",\"https://img.example/s/b.png\"],", 100 + i);
        add(out, "\"thumbs\":[\"https://img.example/t/a.png\",null]}");
    }
    add(out, "]},\"terms\":[");
    for (int i = 0; i < 40; i++) {
        if (i) out += ',';
        static const char* const TYPES[] = {"genres", "themes", "tags", "languages"};
        add(out, "{\"type\":\"");
        add(out, TYPES[i % 4]);
        addf(out, "\",\"id\":%lld,\"name\":\"", 1000 + i);
        add(out, GENRES[i % 10]);
        addf(out, "\",\"image\":\"https://img.example/term/%lld.svg\"}", i);
    }
    add(out, "],\"data\":[");
    for (int g = 0; g < games; g++) {
        if (g) out += ',';
        int id = 1000 + g;
        // Drawn once and kept, because the platform list and the folder in the download link below
        // must agree.
        bool windows = rng.below(3) == 0;
        addf(out, "\n{\"id\":%lld,", id);
        addf(out, "\"year\":%lld,\"title\":\"", 1982 + rng.below(24));
        words(out, rng, 2 + rng.below(3));
        // The game's index ends the title, so titles differ even when the same words are drawn.
        addf(out, " %lld\",\"description\":\"<p>", g);
        int paragraphs = 1 + rng.below(3);
        for (int p = 0; p < paragraphs; p++) {
            // The doubled backslashes put JSON escapes into the text; raw line breaks inside a
            // JSON string would be invalid.
            if (p) add(out, "\\r\\n\\r\\n");
            words(out, rng, 20 + rng.below(40));
            add(out, " <b>\\\"");
            words(out, rng, 2);
            add(out, "\\\"</b>.");
        }
        add(out, "</p>\",");
        // The literal 18 is the length of WORDS, as 10, 5 and 4 are for the other arrays; a count
        // left too high after shortening an array would read past its end.
        list(out, "developers", rng, WORDS, 18, 2);
        add(out, windows ? "\"platforms\":[\"Windows\"]," : "\"platforms\":[\"DOS\"],");
        list(out, "multiplayer_modes", rng, MODES, 5, 2);
        add(out, "\"status\":\"julkaistu\",");
        list(out, "publishers", rng, WORDS, 18, 2);
        list(out, "genres", rng, GENRES, 10, 3);
        list(out, "themes", rng, WORDS, 18, 2);
        list(out, "tags", rng, WORDS, 18, 3);
        list(out, "languages", rng, LANGS, 4, 2);
        add(out, "\"licenses\":[\"Freeware\"],\"locations\":[],");
        add(out, rng.below(10) ? "\"rating_adult\":\"no\"," : "\"rating_adult\":\"yes\",");
        addf(out, "\"pelaajalkm\":{\"min\":1,\"max\":%lld},", 1 + rng.below(8));
        addf(out, "\"changed\":%lld,", 1700000000 + (long long)rng.below(60000000));
        add(out, "\"video_id\":\"dQw4w9WgXcQ\",");
        addf(out, "\"cover_image\":\"https://img.example/cover/%lld.jpg\",", id);
        add(out, "\"download_links\":[{\"label\":\"Lataa\",\"url\":\"https://files.example/VNT/");
        add(out, windows ? "Windows/" : "DOS/");
        addf(out, "%lld/\"}],", id);
        add(out, rng.below(4) ? "\"required_files\":[]}" : "\"required_files\":[\"ASETUS.EXE\",\"PELI.DAT\"]}");
    }
    add(out, "]}");
    return out;
}
