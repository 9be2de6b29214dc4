#pragma once
// The release version of this program ("0.50.7") and its full text with the
// source revision ("0.50.7+g0b78f21"). They are linked in rather than
// compiled in, so that one build can also link a program of another version
// (the tests of the self-update do).
extern const char kBuildVersion[];
extern const char kBuildVersionFull[];
