#pragma once
// Where a job's archive comes from: the version's archive entry of the file
// array, the file the game page already found, or the newest archive of the
// game's folder on the file host, read from the host's HTML index. Every
// file-host address has a twin on the mirror; a job switches there once.
// Main thread only.
#include <cstddef>
#include <cstdint>

#include "install/install.h"

struct CatalogGame;

constexpr int INSTALL_LISTING_ROWS = 64;
constexpr size_t INSTALL_LISTING_NAME_SIZE = 200;
constexpr size_t INSTALL_SIZE_TEXT = 32;  // the game page's download size row

struct FolderListingEntry {
    char name[INSTALL_LISTING_NAME_SIZE];  // as written in the listing, still %xx-encoded
    uint64_t date;                         // ordering key in minutes, 0 when none
    uint64_t size;                         // bytes, 0 when not given
};

// The file-host prefix ("<files origin>/VNT/") and the mirror prefix
// ("<mirror origin>/"); false when the origin is not configured.
bool installFilePrefix(char* out, size_t size);
bool installMirrorPrefix(char* out, size_t size);
// folderUrl gets the address with a final "/"; mirrorFolderUrl its twin on
// the mirror or "". Swapped when the mirror is preferred.
void installMirrorUrl(const char* address, char* folderUrl, char* mirrorFolderUrl);
void installPlan(InstallJob* job, DownloadSizeRequest* size);
int installFolderListingParse(const char* html, FolderListingEntry* rows, int capacity);
// The picked row's name, or null with *code 11 or 12.
const char* installFolderPick(const FolderListingEntry* rows, int count, uint32_t* code);
uint64_t installSizeParse(const char* text);
// Parses a listing reply and picks its file: 0 with the row in picked, else
// the failure code (10 when no memory was available for the parse).
uint32_t installListingRead(const char* body, size_t length, FolderListingEntry* picked);
// A GET of a file-host or mirror address, or null when the address is
// neither. At most 5 redirects are followed, each only to https; a file
// without a digest (checked false: a listing, or a file found in one) must
// end on the file host or the mirror, a checked one may end on any https
// host since its digest decides. limit: the announced size (plus 1 %) or
// 0 when none is known (then 4 GiB). The transfer has no overall time
// limit; it fails when no byte came for installStallSeconds.
HttpTransfer* installGet(const char* url, bool checked, uint64_t limit);
// The stall bound of downloads: RUVVA_DOWNLOAD_STALL_SECONDS when it is a
// positive number, else 30.
int installStallSeconds();
constexpr const char* INSTALL_STALL_VARIABLE = "RUVVA_DOWNLOAD_STALL_SECONDS";
constexpr int INSTALL_STALL_SECONDS = 30;
constexpr uint64_t INSTALL_UNSIZED_LIMIT = 4ull << 30;
// The reply limit of a download whose size is given (0: none given).
uint64_t installReplyLimit(uint64_t size);
// The install failure that a done transfer without an answer stands for
// (fallback when the client names nothing more specific).
uint32_t installTransferFailure(HttpTransfer* transfer, uint32_t fallback);
// Tries the single switch to the mirror; true when the job restarted there.
bool installMirror(InstallJob* job, uint32_t code);
// %xx decoding of a listing name into out (cut to fit).
void installNameDecode(const char* name, char* out, size_t size);
// The game page starts reading a game's folder listing for its size.
bool installSizeStart(DownloadSizeRequest* request, int32_t gameId, const char* downloadAddress);
// One poll of the size request (a pass of the install pump); true when busy.
bool installSizePoll(DownloadSizeRequest* request);
void installSizeRelease(DownloadSizeRequest* request);

// What the game page's size request was last computed for.
struct DownloadSizeSeen {
    uint32_t loading;   // the file array was still loading
    uint32_t hasEntry;  // the version had an archive entry
    char version[INSTALL_VERSION_SIZE];  // that entry's version
};
// The page's size formatter (bytes into a text for people).
using InstallSizeFormat = void (*)(uint64_t bytes, char* out, size_t size);
// The game page's download size row for game and the version name on the
// page, every frame: the archive entry's size when the page's file array
// names one, else the newest file of the game's folder on the file host,
// read once into request. out gets the row's text: the size, "…" while it
// is not known yet, or "Ei tiedossa".
void installSizeGet(DownloadSizeSeen* seen, DownloadSizeRequest* request, GameFiles* files, const CatalogGame* game,
                    const char* version, InstallSizeFormat format, char out[INSTALL_SIZE_TEXT]);
