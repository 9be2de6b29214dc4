/*
 * Turns lists of games and terms into JSON text and runs that text through catalogParseDocument
 * and catalogSwap, so tests read a live catalogue that went through the same parsing as a real
 * document. Control runs in one direction: document() writes the text, load() parses it into the
 * caller's catalogue, and the lookups then search catalog->live, so they need a finished load().
 * Strings are pasted between quotes without escaping, so a title, name or genre must already be
 * valid inside a JSON string.
 */
#pragma once
// A small catalogue built game by game for the home and browse tests: each
// game names its title, year, lists and flags; the document is parsed and
// swapped in like the service's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace catalogtest {

struct Game {
    int id;
    std::string title;
    int year = 2000;
    std::vector<std::string> genres = {}, themes = {}, tags = {}, developers = {};
    bool multi = false;
    bool adult = false;
    int changed = 0;
    std::string cover = "https://img.example/c.jpg";
};

struct Term {
    const char* type;  // "genres", "themes", "tags", "languages"
    int id;
    std::string name;
};

// The separator goes in front of an item, except the first, so a and b give ["a","b"] and an empty
// list gives [].
inline std::string quoteList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++) out += (i ? ",\"" : "\"") + items[i] + "\"";
    return out + "]";
}

inline std::string document(const std::vector<Game>& games, const std::vector<Term>& terms,
                            const std::string& front = "{}") {
    // front is pasted in as raw JSON and has to be a complete value, like the default {}.
    std::string out = "{\"success\":true,\"now\":1766318400,\"clock_offset\":0,\"list_version\":1,\"front\":" + front +
                      ",\"terms\":[";
    for (size_t i = 0; i < terms.size(); i++) {
        if (i) out += ",";
        out += "{\"type\":\"" + std::string(terms[i].type) + "\",\"id\":" + std::to_string(terms[i].id) +
               ",\"name\":\"" + terms[i].name + "\",\"image\":\"\"}";
    }
    out += "],\"data\":[";
    for (size_t i = 0; i < games.size(); i++) {
        const Game& g = games[i];
        if (i) out += ",";
        out += "{\"id\":" + std::to_string(g.id) + ",\"year\":" + std::to_string(g.year) + ",\"title\":\"" + g.title +
               "\",\"developers\":" + quoteList(g.developers) + ",\"platforms\":[\"DOS\"],\"multiplayer_modes\":" +
               (g.multi ? "[\"Moninpeli\"]" : "[\"Yksinpeli\"]") + ",\"genres\":" + quoteList(g.genres) +
               ",\"themes\":" + quoteList(g.themes) + ",\"tags\":" + quoteList(g.tags) +
               ",\"languages\":[],\"publishers\":[],\"rating_adult\":\"" + (g.adult ? "yes" : "no") +
               "\",\"changed\":" + std::to_string(g.changed) + ",\"cover_image\":\"" + g.cover +
               "\",\"download_links\":[{\"label\":\"Lataa\",\"url\":\"https://files.example/VNT/DOS/" +
               std::to_string(g.id) + "/\"}]}";
    }
    return out + "]}";
}

// Parses and swaps the document into catalog (zeroed first); the state is live.
inline void load(GameCatalog* catalog, const std::string& text) {
    // Set before parsing, with the same origin that document() puts in front of its download
    // links. The variable stays set after the test.
    setenv("RUVVA_FILES_ORIGIN", "https://files.example", 1);
    catalogFree(catalog);
    *catalog = GameCatalog{};
    // On a parse failure this returns from load() before the swap, but the calling test carries
    // on.
    ASSERT_TRUE(catalogParseDocument(catalog, text.data(), text.size())) << catalog->error;
    catalogSwap(catalog);
    catalog->state = CATALOG_STATE_LIVE;
}

// Gives a position in live.games, not an id; -1 when the id is absent. A later load() can change
// the positions.
inline int32_t indexOf(const GameCatalog* catalog, int id) {
    for (uint32_t i = 0; i < catalog->live.gameCount; i++)
        if (catalog->live.games[i].id == id) return (int32_t)i;
    return -1;
}

inline int32_t facetOf(const GameCatalog* catalog, int kind, const char* name) {
    return catalogFacetFind(&catalog->live.facets[kind], name);
}

}  // namespace catalogtest
