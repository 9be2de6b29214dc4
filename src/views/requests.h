#pragma once
// The service requests that the game page and the report form start and the
// service pump finishes: the slots of the administrators' saves (file array,
// categories, player counts), the problem report, the screenshot upload with
// its queue, and what the page shows of their outcomes. One record,
// g_requests; a slot is filled by its starter and emptied by the pump. Main
// thread only.
#include <cstddef>
#include <cstdint>

#include "account/account.h"
#include "catalog/game_files.h"

struct HttpTransfer;

constexpr int32_t TERM_QUEUE_MAX = 256;      // queued category changes
constexpr int32_t TERM_LISTS = 6;            // list indexes 0..5, as the catalogue's facet tables
constexpr size_t TERM_NAMES_SIZE = 1536;     // one list's names after a change, newline separated
constexpr size_t TERM_NAMES_FILL = 1534;     // a name goes in while the text stays this short
constexpr size_t REQUEST_TEXT_SIZE = 200;    // an outcome or error text
constexpr size_t REPORT_CODE_SIZE = 32;
constexpr int32_t UPLOAD_QUEUE_MAX = 4;
constexpr size_t UPLOAD_PATH_SIZE = 1300;
constexpr size_t UPLOAD_LIST_SIZE = 6144;    // the reply's screenshots, newline separated
constexpr size_t UPLOAD_LIST_ROOM = 8;       // joining stops when fewer bytes are left
constexpr int32_t UPLOAD_SECONDS = 90;

// Report mark states of the game page.
constexpr int32_t REPORT_SENDING = 1;
constexpr int32_t REPORT_SENT = 2;
constexpr int32_t REPORT_FAILED = 3;

// One category change of an administrator: list is the catalogue's term
// list (0 genres, 1 themes, 3 tags, 4 languages; 2 and 5 have no name).
struct TermChange {
    int32_t gameId;
    int32_t list;
    int32_t term;
    int32_t add;  // 1 add, 0 remove
};

// POST "game/%d/files" (or ".../documents", ".../startup").
struct FilesSaveSlot {
    HttpTransfer* request;
    int32_t gameId;
    int32_t done;  // an outcome waits for the pump's later step
    int32_t ok;
    char text[REQUEST_TEXT_SIZE];  // "OK", else the error text
    char* body;                    // the reply copied when it went well (heap)
    size_t bodyLength;
};

// POST "game/%d/terms", sent by the pump from the queue the page fills.
struct TermSlot {
    TermChange queue[TERM_QUEUE_MAX];
    int32_t count;
    HttpTransfer* request;
    TermChange sent;  // the change in flight, or the one whose outcome waits
    int32_t done;
    int32_t ok;
    char error[REQUEST_TEXT_SIZE];
    int32_t dropped;  // queued changes dropped after a failure
    char names[TERM_LISTS][TERM_NAMES_SIZE];
};

// POST "game/%d/pelaajalkm".
struct PlayerCountSlot {
    HttpTransfer* request;
    int32_t gameId;
    int32_t done;
    int32_t ok;
    int32_t min, minKnown, max, maxKnown;
    char text[REQUEST_TEXT_SIZE];  // "OK", else the error text
};

// POST "report".
struct ReportSlot {
    HttpTransfer* request;
    int32_t gameId;
    char code[REPORT_CODE_SIZE];
    int32_t done;
    int32_t ok;
};

// The game page's own report mark: the game and REPORT_* (0 none).
struct ReportMark {
    int32_t gameId;
    int32_t state;
};

// POST "game/%d/screenshots", one queued file at a time.
struct UploadSlot {
    char paths[UPLOAD_QUEUE_MAX][UPLOAD_PATH_SIZE];
    int32_t count;  // 0: nothing to send
    HttpTransfer* request;
    int32_t gameId;
    int32_t done;
    int32_t listed;  // the reply carried a "screenshots" array
    int32_t ok;
    char error[REQUEST_TEXT_SIZE];
    char list[UPLOAD_LIST_SIZE];
};

struct ServiceRequests {
    FilesSaveSlot files;
    TermSlot terms;
    PlayerCountSlot players;
    ReportSlot report;
    ReportMark reportMark;
    UploadSlot upload;
};

// The game page's gallery list: the pictures it shows and the one in front.
struct PageGallery {
    char** paths;  // owned
    int32_t count;
    int32_t position;
};

extern ServiceRequests g_requests;
extern PageGallery g_pageGallery;

// Shutdown: lets every request in flight go and frees the kept reply copy;
// the record is zeroed.
void serviceRequestsFree(ServiceRequests* requests);
void pageGalleryFree(PageGallery* gallery);
// Sends the first queued screenshot of game gameId when no upload is in
// flight and a signed-in administrator is there; when the file cannot be
// read or the request cannot start the queue is emptied and the status line
// says why.
void screenshotUpload(int32_t gameId);
