#pragma once
// Where the service, its file hosts and the STUN servers are. Each has a
// build default (CMake cache variables) that the environment overrides:
// RUVVA_SERVICE_ORIGIN, RUVVA_FILES_ORIGIN, RUVVA_MIRROR_ORIGIN and
// RUVVA_STUN_SERVERS ("host:port,host:port").

constexpr int CONFIG_STUN_SERVERS = 2;

// Scheme and host of the service, without a trailing slash.
const char* configServiceOrigin();
// The file host that game archives and the release manifest come from.
const char* configFilesOrigin();
// The mirror tried when the file host fails.
const char* configMirrorOrigin();
// "host:port" of STUN server 0 or 1; the empty text when not configured.
const char* configStunServer(int index);
