#pragma once
// Where the service, its file hosts and the STUN servers are. Each has a
// build default (CMake cache variables) that the environment overrides:
// RUVVA_SERVICE_ORIGIN, RUVVA_FILES_ORIGIN, RUVVA_MIRROR_ORIGIN,
// RUVVA_STUN_SERVERS ("host:port,host:port"; set and empty: none), RUVVA_SIGNUP_URL,
// RUVVA_PRIVACY_URL, RUVVA_RELEASE_KEY, RUVVA_VIDEO_THUMB_ORIGIN,
// RUVVA_VIDEO_WATCH_ORIGIN, RUVVA_VIDEO_EMBED_ORIGIN and RUVVA_COMMUNITY_URL.
#include <cstddef>

constexpr int CONFIG_STUN_SERVERS = 2;
constexpr size_t CONFIG_ADDRESS_MAX = 1024;  // a web page address

// Scheme and host of the service, without a trailing slash.
const char* configServiceOrigin();
// The file host that game archives and the release manifest come from.
const char* configFilesOrigin();
// The mirror tried when the file host fails.
const char* configMirrorOrigin();
// "host:port" of STUN server 0 or 1; the empty text when not configured.
const char* configStunServer(int index);
// The service's sign-up web page; by default "<service origin>/rekisteroidy/".
void configSignupAddress(char* out, size_t size);
// The service's privacy policy page; by default
// "<service origin>/tietosuojaseloste/".
void configPrivacyAddress(char* out, size_t size);
// The public key that release manifests are signed with, as 64 hex digits;
// the empty text when the build has none (then no update is accepted).
const char* configReleaseKey();
// Scheme and host of the video service's thumbnail pictures.
const char* configVideoThumbOrigin();
// Scheme and host of the video service's watch pages ("/watch?v=<id>"),
// opened in the browser when the trailer viewer cannot be shown.
const char* configVideoWatchOrigin();
// Scheme and host of the video service's privacy-mode player
// ("/embed/<id>"), which the trailer viewer's page embeds.
const char* configVideoEmbedOrigin();
// The invite address of the community chat that the top bar links to.
void configCommunityAddress(char* out, size_t size);
