#pragma once
// Cabinet (MSCF) reader: finds a cabinet inside a block of memory (a bare
// cabinet or a program with one inside), unpacks its stored and LZX folders
// and hands every file to a member callback. It keeps no state and never
// logs; it runs on whichever thread calls it.
#include <cstddef>
#include <cstdint>

constexpr size_t CABINET_MESSAGE_SIZE = 240;
constexpr uint32_t CABINET_HEADER_SIZE = 36;
constexpr uint32_t CABINET_FOLDER_ENTRY_SIZE = 8;
constexpr uint32_t CABINET_FILE_ENTRY_SIZE = 16;
constexpr uint32_t CABINET_DATA_HEADER_SIZE = 8;
constexpr uint32_t CABINET_BLOCK_MAX = 32768;
constexpr uint64_t CABINET_FOLDER_MAX = 1u << 30;

// name: the stored bytes, NUL-terminated, backslashes as stored. data is
// valid only during the call. Non-zero continues with the next file, zero
// ends the walk (cabinetRead then returns true).
typedef int (*CabinetMemberFn)(void* user, const char* name, const uint8_t* data, size_t size);

// True on success, also when the callback ended the walk; false with an
// English reason in msg (msgSize bytes, normally CABINET_MESSAGE_SIZE).
bool cabinetRead(const uint8_t* data, size_t size, CabinetMemberFn member, void* user, char* msg,
                 size_t msgSize);

// Test seam: the nth allocation of the readers from now on fails; 0 turns
// it off.
void cabinetTestFailAllocation(int nth);
