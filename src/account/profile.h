#pragma once
// A service user's profile: the record a profile view draws from, the
// profile document read from the service, its requests and the cache file
// of other users' profiles. Two records: the Profile page's (the signed-in
// user, filled by the sync reply) and the profile window's (any user). Main
// thread only; the requests complete on the HTTP worker and profilePoll
// takes them.
#include <cstddef>
#include <cstdint>

#include "ui/context.h"  // ScrollState: each record keeps its page's scroll position

struct Arena;
struct HttpTransfer;
struct JsonValue;

constexpr int32_t PROFILE_PROJECTS_MAX = 50;
constexpr int32_t PROFILE_COMMENTS_MAX = 50;
constexpr size_t PROFILE_CACHE_DIR_MAX = 1100;
constexpr size_t PROFILE_PATH_MAX = 1200;
constexpr size_t PROFILE_ERROR_MAX = 160;
constexpr size_t PROFILE_ARENA_BLOCK = 64u << 10;
constexpr int32_t PROFILE_REQUEST_SECONDS = 15;
constexpr uint64_t PROFILE_REFETCH_NS = 60ull * 1000000000ull;  // another user's profile at most once a minute

// Load states of a record.
constexpr int32_t PROFILE_NONE = 0, PROFILE_LOADING = 1, PROFILE_LOADED = 2, PROFILE_FAILED = 3;

struct ProfileProject {
    int32_t id;
    int32_t year;
    char title[120];
    char url[256];
};

struct ProfileComment {
    int32_t id;
    int32_t userId;     // the author
    int32_t canRemove;  // 1 only for JSON true
    char author[64];
    char avatarUrl[512];
    char url[256];
    char date[24];      // "d.m.yyyy h:mm" in local time, "" without a date
    char text[520];
    float height;       // laid-out row height for the record's commentLayoutWidth
};

struct ProfileView {
    int32_t state;                      // PROFILE_*
    int32_t userId;                     // whose profile, 0 none
    uint64_t fetchedAt;                 // clockNowNs of the last request start or reply, 0 never
    char cacheFolder[PROFILE_CACHE_DIR_MAX];  // kept when the record is reset
    char error[PROFILE_ERROR_MAX];
    HttpTransfer* fetch;                // the profile request in flight
    HttpTransfer* removal;              // the comment removal in flight
    char removeError[PROFILE_ERROR_MAX];

    char name[96];
    char login[64];
    char avatarUrl[512];
    char topClass[48];
    char town[104];
    char url[256];                      // the user's page on the service's web site
    char editUrl[256];                  // the profile editor there
    int32_t joined;
    int32_t level;
    int32_t xp;
    int32_t xpNext;
    int32_t topics;
    int32_t replies;
    int32_t projectCount;
    ProfileProject projects[PROFILE_PROJECTS_MAX];
    int32_t commentCount;
    ProfileComment comments[PROFILE_COMMENTS_MAX];
    char story[4100];
    char traits[2100];
    float commentLayoutWidth;           // 0: measure the comments again
    uint64_t waitSinceNs;               // clockNowNs when the own profile began to be awaited, 0 not waiting

    int32_t syncWithout;                // user whose last sync reply held no profile, 0 none; kept on reset
    Arena* jsonArena;                   // replies are parsed here; made on first use
    ScrollState scroll;
};

// The Profile page's record and the profile window's.
extern ProfileView g_profilePage;
extern ProfileView g_profileWindow;

// Start-up: the record takes the cache folder (where "profile-<id>.json" live).
void profileViewInit(ProfileView* view, const char* cacheFolder);
// Shutdown: releases the requests and the arena; the record is zeroed.
void profileViewFree(ProfileView* view);

// Points the record at user userId and starts a request when one is due:
// another user's profile at most once a minute unless forced, the
// signed-in user's only when forced (it comes with the sync reply).
void profileRequest(ProfileView* view, int32_t userId, int force);
// Fills the profile fields from a profile document (anything else gives
// empty texts and zeros).
void profileRead(ProfileView* view, const JsonValue* document);
// The sync reply's "profile" for user userId: taken when it is an object
// with a "level" member and the user id is above 0.
void profileApply(ProfileView* view, int32_t userId, const JsonValue* profile);
// A failed sync: a record that waits for its profile from it fails with reason.
void profileSyncFailed(ProfileView* view, const char* reason);
// A sync reply for userId came and no profile of that user is held: a
// record waiting for it fails now, and so does one that begins to wait.
// True when the record changed.
bool profileSyncAbsent(ProfileView* view, int32_t userId);
// How long the own profile is awaited from the sync before the page says
// it could not be loaded: the time a profile request is given.
constexpr uint64_t PROFILE_WAIT_NS = (uint64_t)PROFILE_REQUEST_SECONDS * 1000000000ull;
// The service pump's step: takes finished replies. 1 when one was handled.
int profilePoll(ProfileView* view);
// Starts the removal of a comment of the signed-in user's own profile; 0
// when none started (one in flight, nobody signed in, another user's
// profile, or the request could not start; then removeError says so).
int profileCommentRemove(ProfileView* view, int32_t commentId);

// True when an address may be opened: its scheme, host (and port) and the
// "/" after them are exactly the service's web site's.
bool siteAddressAllowed(const char* address);
