#pragma once
// The kinds of file in a world save, told apart by their world-relative paths.
// Steps that look for a kind under a wider or narrower rule say why where
// they do.
#include <string_view>

#include "storage/rel_path.h"

namespace corvane {

// A file directly in the world folder: one plain component, with no drive
// and no root.
bool is_bare_file_name(const RelPath& path);

// A character's save as the scan lists it: a file directly in the world folder
// (one component) whose extension is exactly "sav", the three lower-case
// letters. "a.b.sav" is one; "A.SAV", "x.sav.bak", ".sav" and "maps/x.sav"
// are not. A name with a drive or root ("C:x.sav") still counts here, so the
// scan reports it as unreadable instead of passing over it silently.
bool is_character_save(const RelPath& path);

// A character save that the storage can read: one with no drive and no root.
// The compatibility rules count these.
bool is_readable_character_save(const RelPath& path);

// A file name of the overmap family: it begins with "o.". Overmap files,
// their archives ("o.X.Y.zzip") and the files the game keeps beside them
// share it.
bool has_overmap_name(std::string_view file_name);

// An overmap file: directly in the world folder, named with the overmap
// prefix, and with an extension that reads as a signed 64-bit decimal integer
// (an optional "+" or "-", then decimal digits only, within range): "o.0.-3".
bool is_overmap_file(const RelPath& path);

}  // namespace corvane
