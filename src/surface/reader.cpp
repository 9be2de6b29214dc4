// Material document reader: one pass over the text, first error wins.
#include "surface/reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/arena.h"

namespace {

// Parses text into a tree of nodes by recursive descent: surfaceDocParse sets up a Reader,
// readList collects nodes, readNode reads one with its values and properties, and readBlock goes
// back into readList for children. They share the Reader's position and line count, and fail
// records an error and sets the flag that stops their loops. Lists grow in heap scratch buffers
// that the function owning them frees, after copying the finished items into the arena. Names,
// values and nodes thus live until surfaceDocFree releases the arena.
int g_failNth = 0;  // test seam: the Nth allocation from now fails

// Counts down and fires once: with 3 set, two allocations succeed, the third fails, and later ones
// succeed again because the counter rests at 0. Arena requests and scratch growth share the count.
bool injectedFailure() {
    if (g_failNth <= 0) return false;
    return --g_failNth == 0;
}

void* readerAlloc(Arena* arena, size_t bytes) { return injectedFailure() ? nullptr : arenaAlloc(arena, bytes); }

// The column of a position is pos - lineStart + 1, in bytes, so line and lineStart have to move
// whenever pos passes a line break.
struct Reader {
    const char* text;
    int32_t pos;
    int32_t length;
    int32_t line;
    int32_t lineStart;
    int32_t depth;
    bool failed;
    Arena* arena;
    char* error;
};

// A growable scratch list, copied into the arena once its node is complete.
struct Scratch {
    void* items;
    int32_t count;
    int32_t capacity;
};

// Later calls are ignored, so follow-on errors cannot hide the first. The offset must lie on the
// current line, since the column is taken from lineStart: offset 12 with a line starting at 10
// reports column 3.
void fail(Reader* r, int32_t at, const char* message) {
    if (r->failed) return;
    r->failed = true;
    snprintf(r->error, SURFACE_DOC_ERROR, "%d:%d: %s", r->line, at - r->lineStart + 1, message);
}

// Gives 0 past the end, so lookahead needs no bounds check by the caller. The text is cut at its
// first NUL, so 0 cannot be a byte of the document.
int peek(const Reader* r, int32_t ahead = 0) {
    int32_t p = r->pos + ahead;
    return p < r->length ? (unsigned char)r->text[p] : 0;
}

// A bare word stops at these characters, including ones with no meaning of their own here, such as
// ',' and ']'. Signs and dots are not among them, so they may appear within names.
bool isDelimiter(int c) {
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '"': case '(': case ')': case '/': case ';':
    case '=': case '[': case '\\': case ']': case '{': case '}': case ',':
        return true;
    default:
        return false;
    }
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Looks up to two characters past a sign, so -.5 is a number while -x and a lone dot are bare
// words.
bool startsNumber(const Reader* r) {
    int c = peek(r);
    if (isDigit(c)) return true;
    if (c == '+' || c == '-') return isDigit(peek(r, 1)) || (peek(r, 1) == '.' && isDigit(peek(r, 2)));
    return c == '.' && isDigit(peek(r, 1));
}

// Consumes one newline (LF, CR or CR LF) at pos.
void newline(Reader* r) {
    // CR LF counts as one line break; taking the two bytes separately would count the line twice.
    // The caller has already checked that a line break is here.
    if (peek(r) == '\r' && peek(r, 1) == '\n') r->pos += 2;
    else r->pos++;
    r->line++;
    r->lineStart = r->pos;
}

// An empty list gives null without an error, so callers set the count to 0 whenever the result is
// null.
void* arenaCopy(Reader* r, const void* data, size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = readerAlloc(r->arena, bytes);
    if (!p) {
        fail(r, r->pos, "out of memory");
        return nullptr;
    }
    memcpy(p, data, bytes);
    return p;
}

// Even an empty text takes one byte for its terminator, so null here means only that the
// allocation failed.
char* arenaText(Reader* r, const char* data, size_t bytes) {
    char* p = (char*)readerAlloc(r->arena, bytes + 1);
    if (!p) {
        fail(r, r->pos, "out of memory");
        return nullptr;
    }
    if (bytes) memcpy(p, data, bytes);
    p[bytes] = 0;
    return p;
}

// Returns a zeroed slot whose address holds only until the next push to the same list, as growing
// may move the items. Callers fill a slot before pushing again. Capacity runs 8, 16, 32 and so on.
void* scratchPush(Reader* r, Scratch* s, size_t itemSize) {
    if (s->count == s->capacity) {
        int32_t capacity = s->capacity ? s->capacity * 2 : SURFACE_DOC_LIST_INITIAL;
        // The result is kept apart from s->items because a failed realloc leaves the old block
        // alive, and the caller still has to free it.
        void* grown = injectedFailure() ? nullptr : realloc(s->items, (size_t)capacity * itemSize);
        if (!grown) {
            fail(r, r->pos, "out of memory");
            return nullptr;
        }
        s->items = grown;
        s->capacity = capacity;
    }
    void* item = (char*)s->items + (size_t)s->count * itemSize;
    // An item whose reading fails halfway then holds nulls and zeros instead of leftover bytes.
    memset(item, 0, itemSize);
    s->count++;
    return item;
}

// Spaces, tabs, nested block comments and line continuations.
void skipSpacing(Reader* r) {
    while (!r->failed) {
        int c = peek(r);
        if (c == ' ' || c == '\t') {
            r->pos++;
        } else if (c == '/' && peek(r, 1) == '*') {
            int depth = 0;
            while (!r->failed) {
                if (r->pos >= r->length) {
                    fail(r, r->pos, "unterminated block comment");
                    return;
                }
                int d = peek(r);
                if (d == '/' && peek(r, 1) == '*') {
                    depth++;
                    r->pos += 2;
                } else if (d == '*' && peek(r, 1) == '/') {
                    r->pos += 2;
                    if (--depth == 0) break;
                } else if (d == '\n' || d == '\r') {
                    // Line breaks inside a comment are counted for error positions but do not end
                    // the node around it.
                    newline(r);
                } else {
                    r->pos++;
                }
            }
        } else if (c == '\\') {
            // After the backslash, blanks and a line comment may come before the line break.
            // Consuming that break here hides it from atNodeEnd, so the node carries on with the
            // next line.
            r->pos++;
            while (peek(r) == ' ' || peek(r) == '\t') r->pos++;
            if (peek(r) == '/' && peek(r, 1) == '/')
                while (r->pos < r->length && peek(r) != '\n' && peek(r) != '\r') r->pos++;
            int d = peek(r);
            // A backslash at the very end of the text is accepted.
            if (r->pos >= r->length) return;
            if (d != '\n' && d != '\r') {
                fail(r, r->pos, "a line continuation must end the line");
                return;
            }
            newline(r);
        } else {
            return;
        }
    }
}

// Does not move the position. A result equal to pos means there is no bare word here, which
// callers test for.
int32_t bareEnd(const Reader* r) {
    int32_t p = r->pos;
    while (p < r->length && !isDelimiter((unsigned char)r->text[p])) p++;
    return p;
}

// Unescapes into a scratch buffer first because the final length is unknown until the closing
// quote. The four source bytes a\tb become three.
void readString(Reader* r, DocValue* v) {
    r->pos++;  // opening quote
    Scratch bytes{};
    while (!r->failed) {
        if (r->pos >= r->length) {
            fail(r, r->pos, "unterminated string");
            break;
        }
        int c = peek(r);
        if (c == '\n' || c == '\r') {
            fail(r, r->pos, "unterminated string");
            break;
        }
        if (c == '"') {
            r->pos++;
            break;
        }
        char out = (char)c;
        if (c == '\\') {
            r->pos++;
            // The value -1 matches no case, so a backslash at the end of the text is reported as
            // an unknown escape.
            int e = r->pos < r->length ? peek(r) : -1;
            switch (e) {
            case '"': case '\\': case '/': out = (char)e; break;
            case 'n': out = '\n'; break;
            case 'r': out = '\r'; break;
            case 't': out = '\t'; break;
            default:
                fail(r, r->pos, "unknown escape in string");
                // Leaves the switch and returns to the loop test, which ends the loop because the
                // failure flag is set.
                continue;
            }
        }
        char* slot = (char*)scratchPush(r, &bytes, 1);
        if (slot) *slot = out;
        r->pos++;
    }
    if (!r->failed) v->text = arenaText(r, (const char*)bytes.items, (size_t)bytes.count);
    free(bytes.items);
    v->kind = DOC_STRING;
}

void readValue(Reader* r, DocValue* v) {
    // Positions are taken before reading, so start and length describe the source bytes and not
    // the unescaped text: "ab" has length 4. A value that fails early keeps length 0.
    v->start = r->pos;
    v->line = r->line;
    v->column = r->pos - r->lineStart + 1;
    int c = peek(r);
    if (c == '"' && r->pos < r->length) {
        readString(r, v);
    } else if (c == '(') {
        fail(r, r->pos, "type annotations are not supported");
    } else if (startsNumber(r)) {
        int32_t end = bareEnd(r);
        size_t n = (size_t)(end - r->pos);
        // Copied first because strtod needs a terminated string and would otherwise read on past
        // the token.
        char* token = arenaText(r, r->text + r->pos, n);
        if (!token) return;
        char* stop = nullptr;
        double number = strtod(token, &stop);
        // The whole token has to be numeric: for 12px the conversion stops at p, so it is refused
        // instead of being read as 12.
        if (stop != token + n) {
            fail(r, r->pos, "malformed number");
            return;
        }
        v->text = token;
        v->number = number;
        v->kind = DOC_NUMBER;
        r->pos = end;
    } else {
        int32_t end = bareEnd(r);
        if (end == r->pos) {
            fail(r, r->pos, "expected a name or value");
            return;
        }
        v->text = arenaText(r, r->text + r->pos, (size_t)(end - r->pos));
        v->kind = DOC_BARE;
        r->pos = end;
    }
    v->length = r->pos - v->start;
}

// Only tests and consumes nothing, so readList sees the same character and decides what it means.
// Block comments do not count as an end, since skipSpacing has already passed them.
bool atNodeEnd(const Reader* r) {
    int c = peek(r);
    if (r->pos >= r->length || c == 0 || c == '\n' || c == '\r' || c == ';' || c == '}') return true;
    return c == '/' && peek(r, 1) == '/';
}

void readList(Reader* r, DocNode** nodes, int32_t* count, bool inBlock);

void readNode(Reader* r, DocNode* node);

// Reads a child block after its '{' up to and with its '}'.
void readBlock(Reader* r, DocNode** nodes, int32_t* count) {
    // Checked before descending, so 200 open blocks are allowed and the next one is refused.
    if (r->depth >= SURFACE_DOC_MAX_DEPTH) {
        fail(r, r->pos, "blocks nested too deeply");
        return;
    }
    r->pos++;
    r->depth++;
    readList(r, nodes, count, true);
    r->depth--;
    // Skipped after a failure, when the position need not be at a closing brace.
    if (!r->failed) r->pos++;  // the '}' readList stopped at
}

void readNode(Reader* r, DocNode* node) {
    node->line = r->line;
    node->column = r->pos - r->lineStart + 1;
    node->start = r->pos;
    node->blockStart = -1;
    DocValue name{};
    if (peek(r) == '"' && r->pos < r->length) {
        // A quoted name goes through readValue to get its escapes decoded; only the text is kept.
        readValue(r, &name);
    } else if (peek(r) == '(') {
        fail(r, r->pos, "type annotations are not supported");
    } else {
        int32_t end = bareEnd(r);
        if (end == r->pos) fail(r, r->pos, "expected a name or value");
        else name.text = arenaText(r, r->text + r->pos, (size_t)(end - r->pos));
        r->pos = end;
    }
    // A failed read leaves an empty name, so callers can compare names without a null check.
    node->name = name.text ? name.text : "";
    // Advances after each part that is read, so blanks and comments behind the last value stay
    // outside the node's range. After a child block it is set once the spacing behind the brace
    // has been skipped.
    int32_t end = r->pos;
    Scratch args{}, props{};
    while (!r->failed) {
        skipSpacing(r);
        if (r->failed || atNodeEnd(r)) break;
        int c = peek(r);
        // The mark /- drops the one value, property or block that follows. The dropped part is
        // still fully parsed, so errors in it count, and reading then goes on with the same node.
        if (c == '/' && peek(r, 1) == '-') {
            r->pos += 2;
            skipSpacing(r);
            if (r->failed) break;
            if (peek(r) == '{') {
                DocNode* dropped = nullptr;
                int32_t droppedCount = 0;
                readBlock(r, &dropped, &droppedCount);
            } else {
                DocValue dropped{};
                int32_t bare = bareEnd(r);
                // For a property, moves past name= so that readValue finds just the value.
                if (!startsNumber(r) && peek(r) != '"' && bare > r->pos && peek(r, bare - r->pos) == '=') {
                    r->pos = bare + 1;
                }
                readValue(r, &dropped);
            }
            end = r->pos;
            continue;
        }
        if (c == '{') {
            node->blockStart = r->pos + 1;
            readBlock(r, &node->children, &node->childCount);
            if (r->failed) break;
            skipSpacing(r);
            if (r->failed) break;
            end = r->pos;
            // A block is the last part of its node, so a further node on the same line needs a
            // semicolon before it.
            if (!atNodeEnd(r)) fail(r, r->pos, "nothing may follow a child block on the same line");
            break;
        }
        // Numbers and strings are taken before the property test, so neither can serve as a
        // property name.
        if (c == '"' || startsNumber(r)) {
            DocValue* v = (DocValue*)scratchPush(r, &args, sizeof(DocValue));
            if (v) readValue(r, v);
            end = r->pos;
            continue;
        }
        int32_t bare = bareEnd(r);
        // The equals sign must touch the name. In scale = 2 the word scale becomes a plain value,
        // and the lone = then fails as neither a name nor a value.
        if (bare > r->pos && peek(r, bare - r->pos) == '=') {
            DocProperty* p = (DocProperty*)scratchPush(r, &props, sizeof(DocProperty));
            if (p) {
                p->name = arenaText(r, r->text + r->pos, (size_t)(bare - r->pos));
                // The value must follow the equals sign directly, because readValue does not skip
                // blanks.
                r->pos = bare + 1;
                readValue(r, &p->value);
            }
        } else {
            DocValue* v = (DocValue*)scratchPush(r, &args, sizeof(DocValue));
            if (v) readValue(r, v);
        }
        end = r->pos;
    }
    node->end = end;
    // Runs after a failure too, so what was read stays visible; the last item may be only partly
    // filled.
    node->args = (DocValue*)arenaCopy(r, args.items, (size_t)args.count * sizeof(DocValue));
    // The count follows the pointer, so a failed copy leaves an empty list and not a count with no
    // array behind it.
    node->argCount = node->args ? args.count : 0;
    node->props = (DocProperty*)arenaCopy(r, props.items, (size_t)props.count * sizeof(DocProperty));
    node->propCount = node->props ? props.count : 0;
    free(args.items);
    free(props.items);
}

void readList(Reader* r, DocNode** nodes, int32_t* count, bool inBlock) {
    Scratch list{};
    while (!r->failed) {
        skipSpacing(r);
        // Passes empty lines, line comments and stray semicolons. Spacing is skipped after each
        // one, because another separator may follow it.
        while (!r->failed) {
            int c = peek(r);
            if (r->pos < r->length && (c == '\n' || c == '\r')) {
                newline(r);
            } else if (c == '/' && peek(r, 1) == '/') {
                while (r->pos < r->length && peek(r) != '\n' && peek(r) != '\r' && peek(r) != 0) r->pos++;
            } else if (r->pos < r->length && c == ';') {
                r->pos++;
            } else {
                break;
            }
            skipSpacing(r);
        }
        if (r->failed) break;
        if (r->pos >= r->length || peek(r) == 0) {
            if (inBlock) fail(r, r->pos, "missing '}'");
            break;
        }
        // The brace is left in place for readBlock to consume; at the top level there is no block
        // to close, so it is an error.
        if (peek(r) == '}') {
            if (!inBlock) fail(r, r->pos, "unexpected '}'");
            break;
        }
        // In front of a node, /- drops the whole node with its children. It is read into a local
        // and never pushed, though its pieces stay in the arena until the document is freed.
        if (peek(r) == '/' && peek(r, 1) == '-') {
            r->pos += 2;
            skipSpacing(r);
            if (r->failed) break;
            DocNode dropped{};
            readNode(r, &dropped);
            continue;
        }
        DocNode* node = (DocNode*)scratchPush(r, &list, sizeof(DocNode));
        if (!node) break;
        // The slot stays put during the recursion, since each nested readList grows a list of its
        // own.
        readNode(r, node);
    }
    // Nodes read before an error stay, so the caller can still look at them.
    *nodes = (DocNode*)arenaCopy(r, list.items, (size_t)list.count * sizeof(DocNode));
    *count = *nodes ? list.count : 0;
    free(list.items);
}

}  // namespace

void surfaceDocTestFailAlloc(int nth) { g_failNth = nth; }

int surfaceDocParse(SurfaceDoc* doc, const char* text, size_t length) {
    if (!doc) return -1;
    // Overwrites the record without freeing it, so a document that is parsed again must go through
    // surfaceDocFree first.
    memset(doc, 0, sizeof *doc);
    doc->arena = arenaCreate(SURFACE_DOC_BLOCK);
    Reader r{};
    r.error = doc->error;
    r.arena = doc->arena;
    if (!doc->arena) {
        snprintf(doc->error, sizeof doc->error, "1:1: out of memory");
        return -1;
    }
    // Null text is read as an empty document and succeeds with no nodes.
    if (!text) length = 0;
    size_t n = length ? strnlen(text, length) : 0;
    // Offsets are 32-bit, so longer text is cut here to keep pos and the one-past positions within
    // range.
    if (n > 0x7FFFFFFE) n = 0x7FFFFFFE;
    r.text = text ? text : "";
    r.length = (int32_t)n;
    r.line = 1;
    // Skips a UTF-8 byte order mark. Moving lineStart along makes the first visible character
    // column 1, while stored offsets still count the three bytes.
    if (n >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF) {
        r.pos = 3;
        r.lineStart = 3;
    }
    readList(&r, &doc->nodes, &doc->count, false);
    return r.failed ? -1 : 0;
}

void surfaceDocFree(SurfaceDoc* doc) {
    if (!doc) return;
    arenaFree(doc->arena);
    memset(doc, 0, sizeof *doc);
}

const DocValue* surfaceDocProperty(const DocNode* node, const char* name) {
    if (!node || !name) return nullptr;
    // Searched backwards so that a repeated property takes its last value: scale=1 scale=2 yields
    // 2. The result points into the document's arena and is valid only until surfaceDocFree.
    for (int32_t i = node->propCount - 1; i >= 0; i--)
        if (strcmp(node->props[i].name ? node->props[i].name : "", name) == 0) return &node->props[i].value;
    return nullptr;
}
