#pragma once
// The unpack worker: turns a job's downloaded archive into files under the
// game's folder, checking every member name first. A DOS game also gets a
// usable dosbox.conf and its install manifest. The result travels in the
// job and is published by the atomic workerDone word.
#include <cstddef>
#include <cstdint>

struct InstallJob;

constexpr uint32_t UNPACK_MEMBERS_MAX = 20000;
constexpr size_t UNPACK_DOS_NAME_MAX = 299;
constexpr size_t UNPACK_RAW_NAME_MAX = 599;
constexpr size_t UNPACK_DETAIL_NAME_MAX = 150;
constexpr size_t UNPACK_REASON_SIZE = 200;
constexpr size_t UNPACK_CONF_PATH_SIZE = 1300;
constexpr size_t UNPACK_DEFAULT_CONF_LENGTH = 208;

extern const char* const UNPACK_DEFAULT_CONF;

// Thread body; the argument is the InstallJob.
void* installExtract(void* job);
// The steps, for the worker and the tests.
bool unpackDosNameSafe(const char* name);
// Keeps dosbox.conf usable: writes the default text, or drops its autoexec
// section. Problems leave the file as it was.
void unpackDosboxConf(const char* gameFolder);
