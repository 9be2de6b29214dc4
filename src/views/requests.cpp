// The request slots of the game page and the report form, and the
// screenshot upload that sends the queue one file at a time.
#include "views/requests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/api.h"
#include "app/http_curl.h"
#include "core/files.h"
#include "account/account.h"
#include "base/status.h"
#include "base/text.h"

// The slots and the gallery are single global objects, and the two free functions return them to
// an empty state that can be used again. screenshotUpload reads the first queued path and starts
// its request; the path stays in the queue at that point. When the start fails, the whole queue is
// emptied.
ServiceRequests g_requests;
PageGallery g_pageGallery;

constexpr int32_t TEXT_UPLOAD_FAILED = 83;  // "Kuvakaappauksen lähetys epäonnistui: %s"

static void letGo(HttpTransfer** request) {
    if (*request) httpRelease(*request);
    *request = nullptr;
}

// Whatever the slots own must be released before the memset, which wipes the pointers. A second
// call finds only nulls and does nothing.
void serviceRequestsFree(ServiceRequests* requests) {
    letGo(&requests->files.request);
    letGo(&requests->terms.request);
    letGo(&requests->players.request);
    letGo(&requests->report.request);
    letGo(&requests->upload.request);
    free(requests->files.body);
    memset(requests, 0, sizeof *requests);
}

// The gallery owns both the array and each path in it.
void pageGalleryFree(PageGallery* gallery) {
    for (int32_t i = 0; i < gallery->count; i++) free(gallery->paths[i]);
    free(gallery->paths);
    gallery->paths = nullptr;
    gallery->count = 0;
    gallery->position = 0;
}

void screenshotUpload(int32_t gameId) {
    UploadSlot* upload = &g_requests.upload;
    if (upload->count <= 0) return;
    size_t length = 0;
    char* data = fileReadAll(upload->paths[0], &length);
    // Names the step that failed for the status text: "file" when the picture could not be read,
    // "request" when the slot was busy, the user is no administrator or the request did not start.
    const char* reason = "file";
    if (data) {
        reason = "request";
        if (!upload->request && g_account.loggedIn && g_account.admin) {
            char endpoint[64];
            snprintf(endpoint, sizeof endpoint, "game/%d/screenshots", (int)gameId);
            ApiCall call = {};
            call.method = 1;
            call.endpoint = endpoint;
            call.contentType = "image/png";
            call.body = data;
            call.bodyLength = length;
            call.timeoutSeconds = UPLOAD_SECONDS;
            upload->request = apiRequest(&g_account, &call);
            upload->gameId = gameId;
            upload->done = upload->listed = upload->ok = 0;
            upload->error[0] = 0;
            upload->list[0] = 0;
            // The bytes are freed whether or not a request started, so apiRequest must be done
            // with them when it returns.
            free(data);
            if (upload->request) return;
        } else {
            free(data);
        }
    }
    // One file that cannot go never leaves the later ones waiting.
    upload->count = 0;
    statusSet(uiText(TEXT_UPLOAD_FAILED), reason);
}
