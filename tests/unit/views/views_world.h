/*
 * Fills the global g_catalog, g_library and g_pageFiles with test data and looks games up again.
 * Catalogue and file data are written as JSON text and go through catalogParseDocument and
 * filesApplyReply, while own() puts a library entry in directly. Constructing a World empties all
 * three globals and destroying it empties them again, so two alive at once would wipe each other's
 * data. catalog() has to succeed before game() or index() can find anything, since both search the
 * live list that it swaps in.
 */
#pragma once
// A catalogue, a library and the game page's file array for the view tests,
// filled through the modules' own parsers and emptied with the record.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "library/library.h"
#include "views/requests.h"

namespace viewtest {

inline const char* const kFilesHost = "https://tiedostot.example";

struct World {
    World() {
        // The same host starts the download links that catalog() writes. The destructor unsets the
        // variable and does not bring back an earlier value.
        setenv("RUVVA_FILES_ORIGIN", kFilesHost, 1);
        catalogFree(&g_catalog);
        libraryFree();
        filesFree(&g_pageFiles);
    }
    ~World() {
        catalogFree(&g_catalog);
        libraryFree();
        filesFree(&g_pageFiles);
        unsetenv("RUVVA_FILES_ORIGIN");
    }
    // Games in catalogue order: (id, title); extra members per game may follow the title.
    bool catalog(const std::vector<std::pair<int, std::string>>& games, const std::string& extra = "") {
        std::string data;
        for (const auto& g : games) {
            if (!data.empty()) data += ",";
            // Titles are pasted in without JSON escaping, so a quote or backslash in one breaks
            // the document. A non-empty extra must start with its own comma.
            data += "{\"id\":" + std::to_string(g.first) + ",\"title\":\"" + g.second +
                    "\",\"download_links\":[{\"url\":\"" + kFilesHost + "/VNT/DOS/" + std::to_string(g.first) +
                    "/\"}]" + extra + "}";
        }
        std::string doc = "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"data\":[" + data + "]}";
        // A failed parse returns before the swap, so the lookups keep reading the earlier live
        // list.
        if (!catalogParseDocument(&g_catalog, doc.data(), doc.size())) return false;
        catalogSwap(&g_catalog);
        g_catalog.state = CATALOG_STATE_LIVE;
        return true;
    }
    LibraryEntry* own(int id, const std::string& folder = "", const std::string& version = "") {
        LibraryEntry e = {};
        e.id = id;
        snprintf(e.title, sizeof e.title, "game %d", id);
        snprintf(e.folder, sizeof e.folder, "%s", folder.c_str());
        snprintf(e.version, sizeof e.version, "%s", version.c_str());
        return libraryEntryPut(&g_library, &e);
    }
    // The page's file array for gameId from a "files" JSON array.
    bool files(int gameId, const std::string& array) {
        // The reply text built here carries no game id, so it is set by hand.
        g_pageFiles.gameId = gameId;
        std::string reply = "{\"data\":{\"files\":" + array + "}}";
        return filesApplyReply(&g_pageFiles, reply.data(), reply.size());
    }
    const CatalogGame* game(int id) const {
        for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
            if (g_catalog.live.games[i].id == id) return &g_catalog.live.games[i];
        return nullptr;
    }
    // A position in the live list, which another swap can make stale; -1 when the id is absent.
    int32_t index(int id) const {
        for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
            if (g_catalog.live.games[i].id == id) return (int32_t)i;
        return -1;
    }
};

// One file entry of a "files" array.
inline std::string fileEntry(const std::string& role, const std::string& name, const std::string& version,
                             int order, const std::string& extra = "") {
    // The order goes in as a bare number, and extra needs a leading comma as in catalog().
    return "{\"type\":\"file\",\"role\":\"" + role + "\",\"name\":\"" + name + "\",\"version\":\"" + version +
           "\",\"order\":" + std::to_string(order) + extra + "}";
}

inline std::string array(const std::vector<std::string>& entries) {
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); i++) out += (i ? "," : "") + entries[i];
    return out + "]";
}

}  // namespace viewtest
