// X11 layer: the CLIPBOARD selection. Owning it and serving other programs'
// requests (large texts in INCR chunks), and fetching text from another
// owner while the windows keep their input.
#include <X11/Xatom.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_linux_internal.h"
#include "core/string_util.h"

namespace {

// XGetWindowProperty counts its length in 32-bit units, so one read takes at most 1048576 * 4 =
// 4194304 bytes.
constexpr long kFetchLongs = 1048576;
constexpr int kFetchMinCapacity = 4096;
constexpr int kTargetCount = 3;

// Growing text buffer that starts zeroed, since realloc on null allocates. length leaves out the
// closing zero byte, while capacity has to include it.
struct FetchBuffer {
    char* data;
    int32_t length, capacity;
};

bool ownerWindow(X11Clipboard* c) { return c->owner != 0; }

// Ends the outgoing transfer and frees its private copy; with none open it changes nothing. It
// clears outRequestor, so a caller that wants to stop that window's events must call XSelectInput
// first.
void dropOutgoing(X11Clipboard* c) {
    free(c->outData);
    c->outData = nullptr;
    c->outLength = c->outSent = c->outOpen = 0;
    c->outRequestor = 0;
    c->outProperty = c->outType = None;
}

void dropOwn(X11Clipboard* c) {
    free(c->ownText);
    c->ownText = nullptr;
    c->ownLength = 0;
}

// Answers one request by echoing its selection, target and time, so the requestor can match the
// reply. A property of None means the request is refused.
void notify(PlatformSession* s, XSelectionRequestEvent* r, Atom property) {
    XEvent e = {};
    e.xselection.type = SelectionNotify;
    e.xselection.display = s->display;
    e.xselection.requestor = r->requestor;
    e.xselection.selection = r->selection;
    e.xselection.target = r->target;
    e.xselection.property = property;
    e.xselection.time = r->time;
    // An event mask of 0 delivers the event to the client that created the requestor window,
    // whatever events it has selected.
    XSendEvent(s->display, r->requestor, False, 0, &e);
    XFlush(s->display);
}

// Every path through here sends one notify, because a requestor left without an answer would wait
// until its own timeout. Data is written to the property before the notify that announces it.
void serveRequest(PlatformSession* s, XSelectionRequestEvent* r) {
    X11Clipboard* c = &s->clip;
    Display* d = s->display;
    // Older clients may leave the property as None; the convention is then to use the target atom
    // as the property name.
    Atom property = r->property != None ? r->property : r->target;
    if (!c->ownText || c->ownLength <= 0) {
        notify(s, r, None);
        return;
    }
    if (r->target == c->targets) {
        // Format 32 data is passed to Xlib as an array of C longs, even where a long has 64 bits.
        // Atom is an unsigned long, so the array can go in as it is.
        Atom list[5] = {c->targets, c->utf8String, c->textPlainUtf8, c->string, c->text};
        XChangeProperty(d, r->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char*)list, 5);
        notify(s, r, property);
        return;
    }
    char* data = nullptr;
    int length = 0;
    Atom type = None;
    if (r->target == c->utf8String || r->target == c->textPlainUtf8 || r->target == c->text) {
        // The transfer gets its own buffer, which dropOutgoing frees separately from ownText.
        // Copying ownLength + 1 bytes relies on the zero that windowClipboardSetText puts at the
        // end.
        data = (char*)malloc((size_t)c->ownLength + 1);
        if (!data) {
            notify(s, r, None);
            return;
        }
        memcpy(data, c->ownText, (size_t)c->ownLength + 1);
        length = c->ownLength;
        type = r->target;
    } else if (r->target == c->string) {
        // Gives null when a character does not fit Latin-1, so STRING is refused rather than
        // filled with wrong characters. The requestor can still ask for a UTF-8 target.
        data = utf8ToLatin1(c->ownText, c->ownLength, &length);
        if (!data) {
            notify(s, r, None);
            return;
        }
        type = c->string;
    } else {
        notify(s, r, None);
        return;
    }
    if (length > X11_CLIP_INCR_THRESHOLD) {
        // There is one set of out fields, so a second large request is refused while the first is
        // running. Small texts do not use them and are still served.
        if (c->outOpen) {
            LOGF(LOG_ERROR, "x11: a clipboard transfer is already open");
            free(data);
            notify(s, r, None);
            return;
        }
        // From here the transfer owns data, and dropOutgoing frees it.
        c->outData = (uint8_t*)data;
        c->outLength = length;
        c->outSent = 0;
        c->outOpen = 1;
        c->outRequestor = r->requestor;
        c->outProperty = property;
        c->outType = type;
        c->outLastNs = (int64_t)clockNowNs();
        // The chunks are driven by the requestor deleting the property. Its events must be
        // selected before notify, or the first deletion could be missed and the transfer would
        // never start.
        XSelectInput(d, r->requestor, PropertyChangeMask);
        // The INCR property carries the size instead of the text, as one format 32 item, hence the
        // long.
        long total = length;
        XChangeProperty(d, r->requestor, property, c->incr, 32, PropModeReplace, (unsigned char*)&total, 1);
        notify(s, r, property);
        return;
    }
    // Xlib copies the bytes into its request, so data can be freed straight after.
    XChangeProperty(d, r->requestor, property, type, 8, PropModeReplace, (unsigned char*)data, length);
    free(data);
    notify(s, r, property);
}

// Writes the next piece, once for each deletion reported by the reader. With a chunk limit of C
// and 2C + 10 bytes to send, successive calls write C, C, 10 and then 0 bytes; the empty write
// tells the reader that the text is complete.
void sendChunk(PlatformSession* s) {
    X11Clipboard* c = &s->clip;
    int n = c->outLength - c->outSent;
    if (n > X11_CLIP_INCR_CHUNK) n = X11_CLIP_INCR_CHUNK;
    XChangeProperty(s->display, c->outRequestor, c->outProperty, c->outType, 8, PropModeReplace,
                    c->outData + c->outSent, n);
    c->outSent += n;
    // Each chunk restarts the idle time that x11ClipboardExpire measures.
    c->outLastNs = (int64_t)clockNowNs();
    if (n == 0) {
        // The closing empty chunk is written; the reader no longer needs our events.
        XSelectInput(s->display, c->outRequestor, NoEventMask);
        dropOutgoing(c);
    }
    XFlush(s->display);
}

// One property read, appended to the buffer. 0 on failure.
int fetchAppend(PlatformSession* s, Atom property, FetchBuffer* buffer, Atom* typeOut, int* emptyOut) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Preset so that a missing property or one without 8-bit data counts as empty.
    if (emptyOut) *emptyOut = 1;
    // Passing True deletes the property once it has been read to its end. In an INCR transfer that
    // deletion is the signal for the owner to write the next chunk.
    if (XGetWindowProperty(s->display, s->clip.owner, property, 0, kFetchLongs, True, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success)
        return 0;
    int ok = 1;
    if (type != None) {
        if (typeOut) *typeOut = type;
        // Other formats report their type but add no text. The INCR header, a 32-bit number,
        // passes through this way and still counts as a successful read.
        if (format == 8) {
            if (after > 0) {
                LOGF(LOG_ERROR, "x11: the clipboard property holds more than %d bytes", X11_CLIP_FETCH_LIMIT);
                ok = 0;
            } else {
                if (emptyOut) *emptyOut = items == 0;
                long total = (long)buffer->length + (long)items;
                if (total > X11_CLIP_FETCH_LIMIT) {
                    LOGF(LOG_ERROR, "x11: the clipboard text exceeds %d bytes", X11_CLIP_FETCH_LIMIT);
                    ok = 0;
                } else if (items > 0) {
                    // Using >= keeps a byte free for the closing zero. A first read of 10 bytes
                    // allocates 4096; a total of 4095 still fits there, while 4096 grows the
                    // buffer to 4097.
                    if (total >= buffer->capacity) {
                        int capacity = total < kFetchMinCapacity ? kFetchMinCapacity : (int)total + 1;
                        // The result goes to a separate pointer, so on failure buffer->data still
                        // holds the old block and convertTarget can free it.
                        char* grown = (char*)realloc(buffer->data, (size_t)capacity);
                        if (!grown) {
                            LOGF(LOG_ERROR, "x11: out of memory for %d bytes of clipboard text", (int)total);
                            ok = 0;
                        } else {
                            buffer->data = grown;
                            buffer->capacity = capacity;
                        }
                    }
                    if (ok) {
                        memcpy(buffer->data + buffer->length, data, items);
                        buffer->length = (int32_t)total;
                        buffer->data[buffer->length] = 0;
                    }
                }
            }
        }
    }
    if (data) XFree(data);
    return ok;
}

// Each byte from 0x80 up becomes two, so twice the length is the worst case. For 0xE9 the shift
// gives 3 and the low six bits 0x29, which makes 0xC3 0xA9. The caller frees the result.
char* latin1ToUtf8(const char* text, int length, int* outLength) {
    char* out = (char*)malloc((size_t)length * 2 + 1);
    if (!out) return nullptr;
    int n = 0;
    for (int i = 0; i < length; i++) {
        unsigned char b = (unsigned char)text[i];
        if (b >= 0x80) {
            out[n++] = (char)(0xC0 | b >> 6);
            out[n++] = (char)(0x80 | (b & 0x3F));
        } else {
            out[n++] = (char)b;
        }
    }
    out[n] = 0;
    *outLength = n;
    return out;
}

// Converts CLIPBOARD to one target. Returns the text or null.
char* convertTarget(PlatformSession* s, Atom target, int* lengthOut) {
    X11Clipboard* c = &s->clip;
    Display* d = s->display;
    // Removes any leftover from an earlier attempt, so it cannot be taken for this answer.
    XDeleteProperty(d, c->owner, c->transfer);
    XConvertSelection(d, c->clipboard, target, c->transfer, c->owner, CurrentTime);
    XFlush(d);
    FetchBuffer buffer = {};
    Atom type = None;
    bool arrived = false, failed = false, refused = false, incr = false, done = false;
    // One deadline covers the whole conversion, chunks included; a new chunk does not extend it.
    // platClipConvert starts a new one for each target it tries.
    int64_t deadline = (int64_t)clockNowNs() + (int64_t)X11_CLIP_WAIT_MS * 1000000;
    while (!done && !failed && !refused) {
        if (!XPending(d)) {
            // A text that came in one piece is finished once the queued events have been handled
            // too.
            if (arrived && !incr) {
                done = true;
                break;
            }
            int64_t now = (int64_t)clockNowNs();
            if (now >= deadline) break;
            int64_t remain = (deadline - now) / 1000000;
            // The division rounds down, so 1 ms is added: with 0.4 ms left, remain is 0 and the
            // wait is 1, where a wait of 0 would spin.
            int wait = remain < X11_CLIP_POLL_MS ? (int)remain + 1 : X11_CLIP_POLL_MS;
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            // The result is not needed, since after data, a timeout or an interruption the loop
            // checks the queue and the deadline again.
            poll(&p, 1, wait);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        // Comparing the target as well keeps a late answer to a previously tried target from being
        // read as this one.
        if (ev.type == SelectionNotify && ev.xselection.requestor == c->owner &&
            ev.xselection.selection == c->clipboard && ev.xselection.target == target) {
            if (ev.xselection.property == None) {
                refused = true;
                break;
            }
            Atom propType = None;
            if (!fetchAppend(s, c->transfer, &buffer, &propType, nullptr)) {
                failed = true;
                break;
            }
            arrived = true;
            // Reading the header also deleted it, which tells the owner to send the first chunk.
            if (propType == c->incr) {
                incr = true;
                buffer.length = 0;  // the INCR header is a size, not text
                if (buffer.data) buffer.data[0] = 0;
                type = None;
            } else {
                type = propType;
            }
            continue;
        }
        // Our own reads delete the property and raise PropertyNotify too, so deletions are
        // filtered out by the state.
        if (incr && ev.type == PropertyNotify && ev.xproperty.window == c->owner && ev.xproperty.atom == c->transfer &&
            ev.xproperty.state == PropertyNewValue) {
            Atom chunkType = None;
            int empty = 1;
            if (!fetchAppend(s, c->transfer, &buffer, &chunkType, &empty)) {
                failed = true;
                break;
            }
            if (empty) {
                if (chunkType != None) type = chunkType;
                incr = false;
                done = true;
                break;
            }
            // The first chunk that holds data settles the type of the whole text.
            if (type == None && chunkType != c->incr) type = chunkType;
            continue;
        }
        // XNextEvent has already taken the event off the queue, so it would be lost if it were not
        // passed on.
        x11HandleEvent(s, &ev);
    }
    // An INCR transfer cut short by the deadline is a failure, not a shorter text.
    bool ok = done && !failed && !refused && buffer.length > 0 && type != None;
    if (!ok) {
        // A refusal is normal and leads to the next target, and an empty text is no error either,
        // so neither is logged.
        if (!refused && (!arrived || failed || incr))
            LOGF(LOG_ERROR, "x11: the clipboard text did not arrive within %d ms", X11_CLIP_WAIT_MS);
        free(buffer.data);
        return nullptr;
    }
    // The type the owner delivered decides, not the target asked for. STRING is Latin-1 and is
    // converted; other types are returned as received.
    if (type == c->string) {
        char* utf8 = latin1ToUtf8(buffer.data, buffer.length, lengthOut);
        free(buffer.data);
        return utf8;
    }
    *lengthOut = buffer.length;
    // The buffer passes to the caller, who frees it; fetchAppend has already closed it with a
    // zero.
    return buffer.data;
}

char* copyText(const char* text, int length, int* lengthOut) {
    char* out = (char*)malloc((size_t)length + 1);
    if (!out) return nullptr;
    memcpy(out, text, (size_t)length);
    out[length] = 0;
    if (lengthOut) *lengthOut = length;
    return out;
}

}  // namespace

// Runs on first use and can be called again at no cost: a non-zero owner marks it as done. After a
// failure owner stays 0, so the next call tries again.
int platClipInit(PlatformSession* s) {
    if (!s || !s->display) return 0;
    X11Clipboard* c = &s->clip;
    if (ownerWindow(c)) return 1;
    Display* d = s->display;
    c->clipboard = XInternAtom(d, "CLIPBOARD", False);
    c->targets = XInternAtom(d, "TARGETS", False);
    c->utf8String = XInternAtom(d, "UTF8_STRING", False);
    c->text = XInternAtom(d, "TEXT", False);
    c->incr = XInternAtom(d, "INCR", False);
    c->textPlainUtf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
    c->string = XA_STRING;
    // Property on our own window into which other owners write the text we ask for.
    c->transfer = XInternAtom(d, "TALVO_CLIPBOARD", False);
    XSetWindowAttributes attrs = {};
    // Without PropertyChangeMask the arrival of INCR chunks would go unnoticed in convertTarget.
    attrs.event_mask = PropertyChangeMask;
    // This window is not mapped here; it serves as selection owner, as requestor and as holder of
    // the transfer property.
    c->owner = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWEventMask, &attrs);
    if (!c->owner) {
        LOGF(LOG_ERROR, "x11: the clipboard owner window could not be made");
        return 0;
    }
    return 1;
}

// Returns a malloc'd copy, or null if a character is 256 or higher. C3 A9 gives 3 << 6 | 0x29 =
// 0xE9 and becomes one byte, while E2 82 AC gives 0x20AC and fails the whole text. Each step reads
// at least one byte and writes one, so length + 1 bytes are enough.
char* utf8ToLatin1(const char* text, int length, int* outLength) {
    if (outLength) *outLength = 0;
    if (!text || length < 0) return nullptr;
    char* out = (char*)malloc((size_t)length + 1);
    if (!out) return nullptr;
    const unsigned char* p = (const unsigned char*)text;
    int n = 0;
    for (int i = 0; i < length;) {
        unsigned char b = p[i];
        int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
        uint32_t value = b;
        int used = 1;
        if (extra) {
            if (i + extra >= length) break;  // a cut sequence ends the text
            bool valid = true;
            // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
            // or three following bytes.
            uint32_t cp = b & (0x3F >> extra);
            for (int k = 1; k <= extra; k++) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                cp = cp << 6 | (p[i + k] & 0x3F);
            }
            // A broken sequence leaves value and used at their defaults, so the lead byte is kept
            // as a Latin-1 character and reading resumes at the byte after it.
            if (valid) {
                value = cp;
                used = 1 + extra;
            }
        }
        if (value >= 256) {
            free(out);
            return nullptr;
        }
        out[n++] = (char)value;
        i += used;
    }
    out[n] = 0;
    if (outLength) *outLength = n;
    return out;
}

// Returns 1 when the event belonged to the clipboard and is dealt with, and 0 when the caller
// should go on with it.
int x11ClipboardEvent(PlatformSession* s, XEvent* ev) {
    X11Clipboard* c = &s->clip;
    if (!ownerWindow(c)) return 0;
    if (ev->type == SelectionRequest) {
        if (ev->xselectionrequest.owner != c->owner) return 0;
        if (ev->xselectionrequest.selection == c->clipboard) serveRequest(s, &ev->xselectionrequest);
        return 1;
    }
    if (ev->type == SelectionClear) {
        if (ev->xselectionclear.window != c->owner) return 0;
        // Another client has taken the selection, so the stored text and any transfer from it are
        // given up.
        if (ev->xselectionclear.selection == c->clipboard) {
            dropOwn(c);
            dropOutgoing(c);
        }
        return 1;
    }
    // The reader has deleted the property, which means it took the last piece. The first deletion
    // is that of the INCR header.
    if (ev->type == PropertyNotify && c->outOpen && ev->xproperty.window == c->outRequestor &&
        ev->xproperty.atom == c->outProperty && ev->xproperty.state == PropertyDelete) {
        sendChunk(s);
        return 1;
    }
    return 0;
}

// Closes a transfer whose reader has gone quiet, as an open one would block all later large
// requests. The limit applies to the gap since the last write, not to the whole transfer. nowNs
// must come from the same clock as clockNowNs.
void x11ClipboardExpire(PlatformSession* s, int64_t nowNs) {
    X11Clipboard* c = &s->clip;
    if (!c->outOpen || nowNs - c->outLastNs < (int64_t)X11_CLIP_OUT_TIMEOUT_MS * 1000000) return;
    LOGF(LOG_WARN, "x11: the reader of a clipboard transfer stopped; the transfer is closed");
    if (s->display) XSelectInput(s->display, c->outRequestor, NoEventMask);
    dropOutgoing(c);
}

// Must run while the display is still open if the window is to be destroyed. Setting owner to 0
// lets platClipInit build everything anew.
void x11ClipboardFree(PlatformSession* s) {
    X11Clipboard* c = &s->clip;
    dropOwn(c);
    dropOutgoing(c);
    if (c->owner && s->display) XDestroyWindow(s->display, c->owner);
    c->owner = 0;
}

// Returns text that the caller frees, or null with a length of 0.
char* platClipConvert(PlatformSession* s, int* length) {
    if (length) *length = 0;
    if (!platClipInit(s)) return nullptr;
    X11Clipboard* c = &s->clip;
    Window owner = XGetSelectionOwner(s->display, c->clipboard);
    if (owner == None) return nullptr;
    // When we hold the selection ourselves, the text is copied from memory instead of being
    // requested through the server.
    if (owner == c->owner) return c->ownLength > 0 ? copyText(c->ownText, c->ownLength, length) : nullptr;
    // Ordered by preference: both UTF-8 targets can carry any character, while STRING is limited
    // to Latin-1 and comes last.
    Atom targets[kTargetCount] = {c->utf8String, c->textPlainUtf8, c->string};
    for (int i = 0; i < kTargetCount; i++) {
        int n = 0;
        char* text = convertTarget(s, targets[i], &n);
        if (text) {
            if (length) *length = n;
            return text;
        }
    }
    return nullptr;
}

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    X11Window* w = x11Win(window);
    if (!w || !text || length <= 0 || !w->base.session) return 0;
    PlatformSession* s = w->base.session;
    if (!platClipInit(s)) return 0;
    X11Clipboard* c = &s->clip;
    // Allocated before the old text is dropped, so running out of memory leaves the previous
    // clipboard intact.
    char* copy = (char*)malloc((size_t)length + 1);
    if (!copy) {
        LOGF(LOG_ERROR, "x11: out of memory for %d bytes of copied text", length);
        return 0;
    }
    memcpy(copy, text, (size_t)length);
    copy[length] = 0;
    dropOwn(c);
    c->ownText = copy;
    c->ownLength = length;
    dropOutgoing(c);
    XSetSelectionOwner(s->display, c->clipboard, c->owner, CurrentTime);
    XFlush(s->display);
    // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
    if (XGetSelectionOwner(s->display, c->clipboard) == c->owner) return 1;
    LOGF(LOG_ERROR, "x11: another client holds the clipboard selection");
    return 0;
}

char* windowClipboardText(PlatformWindow* window, int* length) {
    if (length) *length = 0;
    if (!window || !window->session) return nullptr;
    int n = 0;
    char* text = platClipConvert(window->session, &n);
    if (text && n <= 0) {
        free(text);
        return nullptr;
    }
    if (length) *length = n;
    return text;
}

// Tries the system clipboard first and falls back to the program's internal text. Either way the
// caller gets a separate block to free.
char* clipPaste(int* length) {
    if (length) *length = 0;
    if (PlatformWindow* window = clipWindow()) {
        char* text = windowClipboardText(window, length);
        if (text) return text;
    }
    int localLength = 0;
    const char* local = clipInternalText(&localLength);
    if (localLength > 0) return copyText(local, localLength, length);
    return nullptr;
}

// Ends the buffer with a zero whenever size is positive. The limit counts bytes: a text of 20 with
// a size of 8 gives 7 bytes and the zero, and returns 7.
int clipPasteInto(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int length = 0;
    char* text = clipPaste(&length);
    if (!text) {
        buffer[0] = 0;
        return 0;
    }
    int n = length < size - 1 ? length : size - 1;
    memcpy(buffer, text, (size_t)n);
    buffer[n] = 0;
    free(text);
    return n;
}

int windowClipboardOffer(PlatformWindow* window, uint32_t* generation) {
    if (generation) *generation = 0;
    PlatformSession* s = window ? window->session : nullptr;
    // The flag is kept in the session, so repeated calls log this once per session.
    if (s && !s->clip.offerRefusalLogged) {
        s->clip.offerRefusalLogged = 1;
        LOGF(LOG_ERROR, "x11: the clipboard carries no file, image or HTML offer");
    }
    return 0;
}

uint8_t* windowClipboardRead(PlatformWindow*, int, int* length) {
    if (length) *length = 0;
    return nullptr;
}

// Counterpart to the malloc and realloc behind the texts returned here, so callers release them
// with the matching allocator.
void platformFree(void* memory) { free(memory); }
