#pragma once
// Edits of a Wine folder's registry text ("user.reg"): one value set in one
// section, and the launcher's settings applied before every game start.
#include <cstddef>

// Returns the text with name set to value in the section (its line as the
// file writes it, with doubled backslashes): the same pointer when nothing
// changes, a new text (the old one freed) otherwise, null when memory ran
// out (the old text is freed then too).
char* wineRegSet(char* text, const char* section, const char* name, const char* value);
// The launcher's six settings in order; null when memory ran out.
char* wineRegApplyLauncher(char* text);
// Reads the file, applies the settings and, when the text changed, writes it
// to "<path>.new" and renames it over the file; false when it was left as it
// was because of a failure.
bool wineRegFileApply(const char* userRegPath);
