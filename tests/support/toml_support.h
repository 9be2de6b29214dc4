#pragma once
// Test helpers for the TOML files: real write failures made in a forked
// child (a file size limit, an unprivileged user), and a readable dump of a
// parsed document for comparisons.
#include <functional>
#include <string>

struct TomlDoc;

// Runs body in a forked child whose files may grow to at most limitBytes
// (writes past it fail with EFBIG); the child's exit status, or -1. What
// the child wrote to stderr goes to *err when given (through a pipe, which
// the limit does not touch).
int tomlRunWithFileSizeLimit(long limitBytes, const std::function<int()>& body, std::string* err = nullptr);
// Runs body in a forked child as an unprivileged user (uid/gid 65534 when
// running as root); the child's exit status, or -1.
int tomlRunUnprivileged(const std::function<int()>& body, std::string* err = nullptr);
// One line per entry: table, occurrence, key, type and value or items.
std::string tomlDump(const TomlDoc& doc);
