/*
 * Runs matching names and near misses through the checks that pick character saves and overmap
 * files out of a world's relative paths.
 */
#include "storage/save_files.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SaveFiles, CharacterSaves) {
    for (const char* path : {"a.sav", "a.b.sav", "x y.sav"})
        EXPECT_TRUE(is_character_save(RelPath(path))) << path;
    // Case matters, something must stand before ".sav", and either separator puts the file below
    // the top, where it does not count.
    for (const char* path :
         {"A.SAV", "a.Sav", "x.sav.bak", ".sav", "sav", "maps/x.sav", "maps\\x.sav", ""}) {
        EXPECT_FALSE(is_character_save(RelPath(path))) << path;
        EXPECT_FALSE(is_readable_character_save(RelPath(path))) << path;
    }
    // The scan lists a save with a drive as unreadable; the storage never reads one.
    EXPECT_TRUE(is_character_save(RelPath("C:x.sav")));
    EXPECT_FALSE(is_readable_character_save(RelPath("C:x.sav")));
    EXPECT_TRUE(is_readable_character_save(RelPath("a.sav")));
}

TEST(SaveFiles, OvermapFiles) {
    for (const char* path : {"o.0.0", "o.-3.12", "o.1.+7", "o.x.9223372036854775807", "o.5"})
        EXPECT_TRUE(is_overmap_file(RelPath(path))) << path;
    // The text after the last dot must be an integer that fits 64 bits: 9223372036854775807 passes
    // above, twenty nines do not.
    for (const char* path : {"o.1.x", "o.1.99999999999999999999", "o.1.", "o.1.-", "sub/o.1.2", "overmaps/o.0.0.zzip",
                             "o.0.0.zzip", "x.0.0"})
        EXPECT_FALSE(is_overmap_file(RelPath(path))) << path;
    // Only the leading "o." counts here, so the archive name refused just above is accepted.
    EXPECT_TRUE(has_overmap_name("o.0.0.zzip"));
    EXPECT_TRUE(has_overmap_name("o.anything"));
    EXPECT_FALSE(has_overmap_name("O.0.0"));
    EXPECT_FALSE(has_overmap_name("xo.0.0"));
}

}  // namespace
}  // namespace corvane
