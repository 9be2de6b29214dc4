// RAR block format: marker search, block walk, member names, and the two
// profiles' member loops over the decoders.
#include "archive/rar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"

// Turns archive bytes held in memory into checked member data, for two kinds of caller. Both go
// through walkBlocks, which fills a MemberTable whose entries point into the caller's bytes, so
// those bytes must outlive the table. rarUnpack finds the marker, then takes the members in
// archive order through one shared decoder and window, because a solid member builds on what came
// before it, and compares the checksum before a file is written. rarOpen only hands out the table,
// and rarExtract later decodes one entry with a decoder of its own. Size claims from the headers
// are tested before an output buffer is allocated.
static const uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
// Differs from kMarker in its seventh byte, so the seven-byte compare fails on it and rarOpen
// needs this longer one to name the format in its reason.
static const uint8_t kMarker5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// Built byte by byte, so header fields may lie at odd addresses and the host's byte order does not
// matter.
static inline uint32_t le16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// A null buffer or a size of 0 is accepted and drops the text; longer text is cut and still ends
// in a NUL.
static void setReason(char* reason, size_t size, const char* text) {
    if (reason && size) snprintf(reason, size, "%s", text);
}

// ---- names ----

static size_t putUtf8(char* out, size_t at, size_t max, uint32_t unit) {
    // Three bytes are enough because the caller passes 16-bit units. Unit 0xE9 takes the two-byte
    // form: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    char b[3];
    size_t n;
    if (unit < 0x80) {
        b[0] = (char)unit;
        n = 1;
    } else if (unit < 0x800) {
        b[0] = (char)(0xC0 | (unit >> 6));
        b[1] = (char)(0x80 | (unit & 0x3F));
        n = 2;
    } else {
        b[0] = (char)(0xE0 | (unit >> 12));
        b[1] = (char)(0x80 | ((unit >> 6) & 0x3F));
        b[2] = (char)(0x80 | (unit & 0x3F));
        n = 3;
    }
    // Nothing is written when the whole sequence does not fit, so the output cannot end in half a
    // character. The caller takes 0 as the sign to stop.
    if (at + n > max) return 0;
    memcpy(out + at, b, n);
    return n;
}

// RAR's packed Unicode names: a high byte, then two-bit operations.
static void decodeUnicodeName(const uint8_t* raw, size_t rawLen, const uint8_t* enc, size_t encSize, char* out) {
    uint16_t units[RAR_UNICODE_UNITS];
    size_t count = 0, pos = 0;
    // This one byte is the upper half of the units made by operation 1 and by corrected runs.
    uint32_t high = pos < encSize ? enc[pos++] : 0;
    uint32_t flags = 0, flagBits = 0;
    while (pos < encSize && count < RAR_UNICODE_UNITS) {
        // One flag byte holds four operations, read from its top bits down: 0x1B is 00 01 10 11
        // and gives operations 0, 1, 2 and 3 in turn.
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
        }
        bool stop = false;
        switch (flags >> 6) {
            case 0:
                if (pos >= encSize) {
                    // A break here leaves only the switch, so the flag carries the end of the
                    // input out to the loop. Units decoded so far are kept.
                    stop = true;
                    break;
                }
                units[count++] = enc[pos++];
                break;
            case 1:
                if (pos >= encSize) {
                    stop = true;
                    break;
                }
                // With a high byte of 0x04, an input byte of 0x10 becomes unit 0x0410.
                units[count++] = (uint16_t)(enc[pos++] | (high << 8));
                break;
            case 2:
                if (pos + 1 >= encSize) {
                    stop = true;
                    break;
                }
                // A full unit, low byte first, which ignores the shared high byte.
                units[count++] = (uint16_t)(enc[pos] | (enc[pos + 1] << 8));
                pos += 2;
                break;
            default: {
                if (pos >= encSize) {
                    stop = true;
                    break;
                }
                // A run takes its characters from the raw name at the same index as the unit being
                // written, so count is the position in both.
                uint32_t length = enc[pos++];
                if (length & 0x80) {
                    if (pos >= encSize) {
                        stop = true;
                        break;
                    }
                    uint8_t correction = enc[pos++];
                    // The low seven bits plus 2 give the run's length: 0x83 means 3 + 2 = 5 units.
                    // The check on count keeps a long run inside the array.
                    for (length = (length & 0x7F) + 2; length > 0 && count < RAR_UNICODE_UNITS; length--, count++) {
                        uint8_t b = count < rawLen ? raw[count] : 0;
                        // The sum wraps within eight bits before the high byte is joined, so a
                        // carry cannot reach the upper half.
                        units[count] = (uint16_t)((uint8_t)(b + correction) | (high << 8));
                    }
                } else {
                    // An uncorrected run has 2 to 129 units and no high byte. Positions past the
                    // raw name give 0, which ends the name in the loop below.
                    for (length += 2; length > 0 && count < RAR_UNICODE_UNITS; length--, count++)
                        units[count] = count < rawLen ? raw[count] : 0;
                }
                break;
            }
        }
        if (stop) break;
        // The mask drops the used pair, so the shift by 6 in the switch stays within 0 to 3.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    size_t at = 0;
    for (size_t i = 0; i < count && units[i] != 0; i++) {
        // The limit leaves one byte of the caller's RAR_NAME_MAX buffer for the NUL. A name that
        // is too long is cut between characters.
        size_t n = putUtf8(out, at, RAR_NAME_MAX - 1, units[i]);
        if (n == 0) break;
        at += n;
    }
    out[at] = 0;
}

// Looks at the shape only: the lead byte's class and the right number of continuation bytes. Plain
// ASCII and an empty name pass, so those are copied unchanged.
static bool validUtf8(const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n;) {
        uint8_t c = s[i];
        size_t follow;
        if (c < 0x80)
            follow = 0;
        else if (c >= 0xF0)
            follow = 3;
        else if (c >= 0xE0)
            follow = 2;
        else if (c >= 0xC0)
            follow = 1;
        else
            return false;
        // The sequence would run past the end of the name. With n = 2, a lead byte at 0 may need
        // one more byte but not two.
        if (follow && i + follow >= n) return false;
        for (size_t k = 1; k <= follow; k++)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += follow + 1;
    }
    return true;
}

// The member's name as UTF-8: packed Unicode, then UTF-8 as it stands,
// else code page 437; the raw bytes when all of that comes out empty.
static void memberName(const uint8_t* field, uint32_t fieldSize, uint32_t flags, bool dos, char* out) {
    size_t rawLen = 0;
    size_t rawMax = dos ? RAR_DOS_NAME_MAX - 1 : RAR_RAW_NAME_MAX - 1;
    while (rawLen < fieldSize && field[rawLen] != 0) rawLen++;
    // Kept from before the cut, because the packed form starts after the real zero. With 700 raw
    // bytes, rawLen becomes 599 while the packed part still begins at 701.
    size_t zeroAt = rawLen;
    if (rawLen > rawMax) rawLen = rawMax;
    char raw[RAR_RAW_NAME_MAX];
    memcpy(raw, field, rawLen);
    raw[rawLen] = 0;
    // The DOS path keeps the raw bytes, with no conversion and no look at a packed form behind the
    // zero.
    if (dos) {
        memcpy(out, raw, rawLen + 1);
        return;
    }
    out[0] = 0;
    // The flag alone is not enough: without a zero in the field there is no packed part, and the
    // name is then tested as UTF-8.
    if ((flags & 0x200) && zeroAt < fieldSize) {
        decodeUnicodeName((const uint8_t*)raw, rawLen, field + zeroAt + 1, fieldSize - zeroAt - 1, out);
    } else if (validUtf8((const uint8_t*)raw, rawLen)) {
        memcpy(out, raw, rawLen + 1);
    } else {
        archiveNameFromCp437(raw, out);
    }
    if (out[0] == 0) memcpy(out, raw, rawLen + 1);
}

// ---- block walk ----

struct MemberTable {
    // Grown by walkBlocks but released by its caller, whatever the walk returned, since entries
    // may exist even after a failure.
    RarMember* members;
    uint32_t count;     // stored
    uint32_t capacity;
    uint32_t listed;    // every file block seen
    uint32_t storeMax;  // entries kept; later ones are only counted
};

// 0 done, 1 a reason was set, 2 the table could not grow.
static int walkBlocks(const uint8_t* base, size_t n, bool dos, MemberTable* t, char* reason, size_t reasonSize) {
    // The seven marker bytes plus the smallest header of seven. Anything shorter counts as an
    // archive without members, not as an error.
    if (n < 14) return 0;
    size_t pos = 7;
    for (;;) {
        // The subtraction cannot wrap: header, packed data and extra data are each checked against
        // what is left before pos moves over them.
        if (n - pos < 7) break;
        const uint8_t* h = base + pos;
        uint32_t type = h[2];
        uint32_t flags = le16(h + 3);
        uint32_t headSize = le16(h + 5);
        // A header size of at least 7 also guarantees that pos advances, so the loop ends. A bad
        // size here stops the walk quietly and keeps the members found so far.
        if (headSize < 7 || headSize > n - pos) break;
        // Encrypted block headers: nothing after the main header can be
        // read, and walking it as plain blocks would list nothing.
        if (type == 0x73 && (flags & 0x80)) {
            setReason(reason, reasonSize, "encrypted files are not supported");
            return 1;
        }
        size_t next;
        if (type == 0x74) {
            uint32_t nameSize = headSize >= 28 ? le16(h + 26) : 0;
            // Flag 0x100 inserts two four-byte words, the upper halves of the sizes, at 32 and 36
            // and so moves the name from 32 to 40.
            uint32_t nameAt = (flags & 0x100) ? 40 : 32;
            // Covers all the fixed fields read below as well as the name. With flag 0x100 and a
            // 10-byte name the header must have at least 50 bytes.
            if (headSize < 32 || headSize < nameAt + nameSize) {
                setReason(reason, reasonSize, "a file header is damaged");
                return 1;
            }
            if ((flags & 0x100) && (le32(h + 32) != 0 || le32(h + 36) != 0)) {
                setReason(reason, reasonSize, "a file larger than 4 GB is not supported");
                return 1;
            }
            if (flags & 0x04) {
                setReason(reason, reasonSize, "encrypted files are not supported");
                return 1;
            }
            if (flags & 0x03) {
                setReason(reason, reasonSize, "multi-part archives are not supported");
                return 1;
            }
            // rarExtract decodes a member on its own, without the data of earlier ones that a
            // solid member may refer to.
            if (dos && (flags & 0x10)) {
                setReason(reason, reasonSize, "solid archives are not supported");
                return 1;
            }
            uint32_t packedSize = le32(h + 7);
            // After this check the range from packed to packed + packedSize lies inside the
            // caller's bytes, which the decoders and the stored copies rely on.
            if (packedSize > n - pos - headSize) {
                setReason(reason, reasonSize, "the archive ends early");
                return 1;
            }
            // Counted before the storage limit is applied, so rarUnpack can report the full number
            // although later entries are not kept.
            t->listed++;
            if (t->count < t->storeMax) {
                if (t->count == t->capacity) {
                    uint32_t cap = t->capacity ? t->capacity * 2 : RAR_TABLE_FIRST;
                    RarMember* grown = (RarMember*)realloc(t->members, (size_t)cap * sizeof(RarMember));
                    // A failed realloc leaves the old block in t->members, which the caller still
                    // frees.
                    if (!grown) return 2;
                    t->members = grown;
                    t->capacity = cap;
                }
                RarMember* m = &t->members[t->count++];
                memset(m, 0, sizeof(*m));
                m->packed = base + pos + headSize;
                m->packedSize = packedSize;
                m->unpackedSize = le32(h + 11);
                m->crc = le32(h + 16);
                m->version = h[24];
                m->method = h[25];
                // The three bits together mark a folder; with only some of them set the member is
                // a file.
                m->folder = (flags & 0xE0) == 0xE0 ? 1 : 0;
                m->solid = (!dos && (flags & 0x10)) ? 1 : 0;
                memberName(h + nameAt, nameSize, flags, dos, m->name);
            } else if (dos) {
                break;  // the caller refuses a list this long anyway
            }
            next = pos + headSize + packedSize;
        } else {
            if (type == 0x7B) break;
            next = pos + headSize;
            // Flag 0x8000 means that a four-byte data length sits at offset 7 and that this many
            // bytes follow the header. Unlike a file's packed data, a length that does not fit
            // ends the walk without a reason.
            if (flags & 0x8000) {
                if (n - pos < 11) break;
                uint32_t extra = le32(h + 7);
                if (extra > n - next) break;
                next += extra;
            }
        }
        pos = next;
    }
    return 0;
}

// A size that the packed data could never produce is refused before any
// decoding. Within the bound a claim can still be far above what the data
// gives, so the output buffer grows with the output (rar_decode.h).
static bool sizeFitsPacked(const RarMember* m) {
    // For packed members the product below is taken in 64 bits. With 100 packed bytes, RAR 2.0
    // allows (100 + 8) * 2080 = 224,640 bytes, and version 29 or 36 allows 108 * 246,819 =
    // 26,656,452.
    if (m->method == 0x30) return m->packedSize == m->unpackedSize;
    bool v29 = m->version == 29 || m->version == 36;  // may switch to PPMd blocks
    uint64_t expand = v29 ? RAR_PPMD_EXPAND_MAX : RAR_LZ_EXPAND_MAX;
    return m->unpackedSize <= ((uint64_t)m->packedSize + RAR_EXPAND_SLACK) * expand;
}

static const char* kTooLargeForPacked = "the file is larger than its packed data can hold";

// ---- rarUnpack ----

void rarStateFree(RarUnpackState* state) {
    // Releases what the state owns but not the state record itself, which rarUnpack allocates and
    // frees. The packed pointers in the members belong to the archive bytes.
    if (!state) return;
    free(state->members);
    free(state->window);
    rarDecoderFree(&state->decoder);
    memset(state, 0, sizeof(*state));
}

// Decodes or copies one file member into a new buffer; the reason is the
// member's own (without its name).
static bool unpackMember(RarUnpackState* st, const RarMember* m, uint8_t** outBuf, const char** why) {
    RarDecoder* d = &st->decoder;
    *outBuf = nullptr;
    if (m->unpackedSize > RAR_MEMBER_MAX) {
        *why = "the file is larger than 1 GB";
        return false;
    }
    bool stored = m->method == 0x30;
    bool v20 = m->version == 20 || m->version == 26;
    bool v29 = m->version == 29 || m->version == 36;
    if (!stored && !v20 && !v29) {
        *why = "only RAR 2.0 and 2.9 compression are supported";
        return false;
    }
    // sizeFitsPacked would refuse this too, but with the less exact reason.
    if (stored && m->packedSize != m->unpackedSize) {
        *why = "a stored file has the wrong size";
        return false;
    }
    if (!sizeFitsPacked(m)) {
        *why = kTooLargeForPacked;
        return false;
    }
    // A stored member's size is that of its bytes in the archive; a packed
    // one's buffer starts small and grows with what is decoded.
    uint32_t first = stored ? m->unpackedSize : rarOutputFirstSize(m->unpackedSize, m->packedSize);
    uint8_t* out = rarOutputAlloc(first);
    if (!out) {
        *why = "out of memory";
        return false;
    }
    if (stored) {
        memcpy(out, m->packed, m->unpackedSize);
        // Stored bytes enter the window as well, since a later solid member may copy from them.
        // The mask wraps the position, so a long file leaves its last bytes there.
        for (uint32_t i = 0; i < m->unpackedSize; i++)
            st->window[(d->windowCount + i) & (RAR_WINDOW_BUFFER - 1)] = m->packed[i];
        // The copy code refuses distances beyond windowCount, so the count must include these
        // bytes.
        d->windowCount += m->unpackedSize;
        *outBuf = out;
        return true;
    }
    // Only the input and output fields are set for the new member. The window and its count carry
    // over from the member before.
    d->br.data = m->packed;
    d->br.size = m->packedSize;
    d->br.bitPos = 0;
    // The decoder owns this buffer from here on: growing the output frees it and puts another in
    // its place, so the local pointer is stale until it is read back after decoding.
    d->out = out;
    d->outSize = m->unpackedSize;
    d->outCapacity = first;
    d->outCount = 0;
    d->reason = nullptr;
    bool ok;
    if (v20) {
        // A solid member skips the reset and goes on with the code tables, old distances and model
        // left by its predecessor.
        if (!m->solid) rarReset20(d);
        ok = rarDecodeMember20(d);
    } else {
        if (!m->solid) rarReset29(d);
        ok = rarDecodeMember29(d);
    }
    out = d->out;
    // The filters, the checksum and the file write all work on unpackedSize bytes, so a buffer
    // that did not grow to that size must not get past here.
    if (ok && d->outCapacity != m->unpackedSize) {
        d->reason = "the packed data ends early";
        ok = false;
    }
    // Runs once the whole member is decoded and is handed the output buffer, not the window, which
    // later solid members copy from.
    if (ok && !v20) rarFiltersApply(&d->filters, out, m->unpackedSize);
    // The buffer now goes to the caller or is freed, so the decoder record must not keep pointing
    // at it.
    d->out = nullptr;
    d->outCapacity = 0;
    if (!ok) {
        free(out);
        *why = d->reason ? d->reason : "the packed data is damaged";
        return false;
    }
    *outBuf = out;
    return true;
}

int rarUnpack(const uint8_t* data, size_t size, const char* folder, char* reason, size_t reasonSize) {
    if (reason && reasonSize) reason[0] = 0;
    size_t limit = size < RAR_SFX_SEARCH ? size : RAR_SFX_SEARCH;
    size_t start = SIZE_MAX;
    // Written as i + 7 <= limit so that input shorter than the marker runs no pass instead of
    // wrapping below zero.
    for (size_t i = 0; i + 7 <= limit; i++) {
        if (data[i] == 0x52 && memcmp(data + i, kMarker, 7) == 0) {
            start = i;
            break;
        }
    }
    // SIZE_MAX stands for not found because 0 is a valid start, that of an archive with nothing in
    // front.
    if (start == SIZE_MAX) {
        setReason(reason, reasonSize, "no RAR archive was found");
        return 0;
    }
    RarUnpackState* st = (RarUnpackState*)calloc(1, sizeof(RarUnpackState));
    if (!st) {
        setReason(reason, reasonSize, "out of memory");
        return 0;
    }
    // Done before the walk, so the single cleanup at the end finds an initialised decoder on every
    // path. The window is attached later, once the member list is accepted.
    rarDecoderInit(&st->decoder, nullptr, 0);

    int result = 0;
    MemberTable t = {nullptr, 0, 0, 0, RAR_MEMBERS_MAX + 1};
    int walk = walkBlocks(data + start, size - start, false, &t, reason, reasonSize);
    // Taken over before the result is looked at, so that rarStateFree also releases a table left
    // by a failed walk.
    st->members = t.members;
    st->count = t.count;
    st->capacity = t.capacity;
    if (walk == 2) {
        setReason(reason, reasonSize, "out of memory");
    } else if (walk == 1) {
        // reason already set
    } else if (t.listed > RAR_MEMBERS_MAX) {
        if (reason && reasonSize) snprintf(reason, reasonSize, "the archive lists %u files", t.listed);
    } else if (!(st->window = (uint8_t*)calloc(1, RAR_WINDOW_BUFFER))) {
        setReason(reason, reasonSize, "out of memory");
    } else {
        st->decoder.window = st->window;
        result = 1;
        // The first failure ends the loop; files already written stay on disk.
        for (uint32_t i = 0; i < st->count && result; i++) {
            const RarMember* m = &st->members[i];
            char norm[RAR_NAME_MAX];
            archiveNameNormalise(m->name, norm, sizeof(norm));
            bool safe = archiveNameSafe(norm);
            if (m->folder) {
                // A folder with a refused name is passed over, while a file with one fails the
                // whole unpacking. The result of making the folder is not looked at.
                if (safe) archiveDirMake(folder, norm);
                continue;
            }
            if (!safe) {
                if (reason && reasonSize) snprintf(reason, reasonSize, "unsafe member %.150s", m->name);
                result = 0;
                break;
            }
            uint8_t* out = nullptr;
            const char* why = nullptr;
            // On failure out is still null, so there is nothing to free on this path.
            if (!unpackMember(st, m, &out, &why)) {
                if (reason && reasonSize) snprintf(reason, reasonSize, "%.150s: %s", m->name, why);
                result = 0;
                break;
            }
            // An empty member has to carry checksum 0 in its header, as nothing is computed for
            // it.
            uint32_t crc = m->unpackedSize ? archiveCrc32(out, m->unpackedSize) : 0;
            if (crc != m->crc) {
                if (reason && reasonSize)
                    snprintf(reason, reasonSize, "%.150s: %s", m->name, "the unpacked file fails its checksum");
                free(out);
                result = 0;
                break;
            }
            if (!archiveFileWrite(folder, norm, out, m->unpackedSize)) {
                if (reason && reasonSize) snprintf(reason, reasonSize, "%.150s could not be written", m->name);
                result = 0;
            }
            free(out);
        }
    }
    rarStateFree(st);
    free(st);
    return result;
}

// ---- DOS path ----

bool rarOpen(const uint8_t* data, size_t size, RarArchive* out, char* reason, size_t reasonSize) {
    if (reason && reasonSize) reason[0] = 0;
    // Cleared first, so rarClose may be called on the record after a failed open too.
    memset(out, 0, sizeof(*out));
    if (size < 7 || memcmp(data, kMarker, 7) != 0) {
        if (size >= 8 && memcmp(data, kMarker5, 8) == 0)
            setReason(reason, reasonSize, "the RAR 5 format is not supported");
        else
            setReason(reason, reasonSize, "the file is not a RAR archive");
        return false;
    }
    MemberTable t = {nullptr, 0, 0, 0, RAR_MEMBERS_MAX + 1};
    int walk = walkBlocks(data, size, true, &t, reason, reasonSize);
    if (walk != 0) {
        free(t.members);
        return false;
    }
    // The table passes to the caller, who gives it back through rarClose. Its entries still point
    // into data.
    out->members = t.members;
    out->count = t.count;
    out->capacity = t.capacity;
    return true;
}

void rarClose(RarArchive* archive) {
    // Clearing the record afterwards makes a second close free a null pointer, which does nothing.
    free(archive->members);
    memset(archive, 0, sizeof(*archive));
}

bool rarExtract(const RarMember* m, uint8_t** outBuf, char* reason, size_t reasonSize) {
    if (reason && reasonSize) reason[0] = 0;
    *outBuf = nullptr;
    if (m->unpackedSize > RAR_DOS_MEMBER_MAX) {
        setReason(reason, reasonSize, "the file is larger than 64 MB");
        return false;
    }
    bool stored = m->method == 0x30;
    if (stored && m->packedSize != m->unpackedSize) {
        setReason(reason, reasonSize, "a stored file has the wrong size");
        return false;
    }
    // Versions 20 and 26, which unpackMember accepts, are refused here.
    if (!stored && m->version != 29 && m->version != 36) {
        setReason(reason, reasonSize, "only RAR 2.9 compression is supported");
        return false;
    }
    if (!sizeFitsPacked(m)) {
        setReason(reason, reasonSize, kTooLargeForPacked);
        return false;
    }
    uint32_t first = stored ? m->unpackedSize : rarOutputFirstSize(m->unpackedSize, m->packedSize);
    uint8_t* out = rarOutputAlloc(first);
    if (!out) {
        setReason(reason, reasonSize, "out of memory");
        return false;
    }
    if (stored) {
        memcpy(out, m->packed, m->unpackedSize);
    } else {
        // Zeroed memory supplies the starting bit position, output count and reason, which
        // unpackMember has to set by hand because it reuses its decoder.
        RarDecoder* d = (RarDecoder*)calloc(1, sizeof(RarDecoder));
        if (!d) {
            free(out);
            setReason(reason, reasonSize, "out of memory");
            return false;
        }
        // With no window, matches copy from the member's own output, and the DOS profile makes the
        // table reader refuse PPMd blocks.
        rarDecoderInit(d, nullptr, 1);
        d->br.data = m->packed;
        d->br.size = m->packedSize;
        d->out = out;
        d->outSize = m->unpackedSize;
        d->outCapacity = first;
        bool ok = rarDecodeMemberDos(d);
        // Read back before the success test, since the buffer may have been replaced while growing
        // and the failure path has to free the current one.
        out = d->out;
        if (ok && d->outCapacity != m->unpackedSize) {
            d->reason = "the packed data ends early";
            ok = false;
        }
        if (ok) rarFiltersApply(&d->filters, out, m->unpackedSize);
        // Fetched before the decoder record that holds the pointer is freed.
        const char* why = d->reason;
        rarDecoderFree(d);
        free(d);
        if (!ok) {
            free(out);
            setReason(reason, reasonSize, why ? why : "the packed data is damaged");
            return false;
        }
    }
    // Computed after the filters have run, so it covers the bytes the caller will receive.
    uint32_t crc = m->unpackedSize ? archiveCrc32(out, m->unpackedSize) : 0;
    if (crc != m->crc) {
        free(out);
        setReason(reason, reasonSize, "the unpacked file fails its checksum");
        return false;
    }
    *outBuf = out;
    return true;
}
