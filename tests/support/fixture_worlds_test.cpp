/*
 * Checks that FixtureSaveFolder puts on disk what its plain data says. The default worlds must
 * read back equal through the storage layer, the archives must depend on the trained dictionaries,
 * and a second write must leave nothing of the first. Edits touch only memory, so each test calls
 * write() before it looks at the disk.
 */
#include "support/fixture_worlds.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"

namespace corvane::test_support {
namespace {

bool lists(const std::vector<RelPath>& files, const RelPath& path) {
    return std::find(files.begin(), files.end(), path) != files.end();
}

TEST(FixtureSaveFolder, WritesWorldsThatReadBackThroughTheStorage) {
    FixtureSaveFolder saves;
    saves.write();
    for (FixtureWorld* world : {&saves.source, &saves.target}) {
        SCOPED_TRACE(world->folder);
        const WorldStorage storage = open_world_storage(saves.dir.path() / world->folder);
        const auto files = list_world_files(storage);
        for (const auto& [path, value] : world->documents) {
            SCOPED_TRACE(path.text());
            EXPECT_EQ(read_world_json(storage, path), value);
        }
        // Both tile blocks, 1..3 and 11..13 by 16..18, lie in segment 0.0.0 and overmap o.0.0, so
        // one list serves both worlds.
        for (const RelPath path : {"maps.dict", "overmaps.dict", "maps/0.0.0.zzip", "overmaps/o.0.0.zzip"}) {
            EXPECT_TRUE(lists(files, path)) << path.text();
        }
        EXPECT_EQ(storage.archives().size(), 2u);
        EXPECT_EQ(storage.index().size(), 10u);  // nine map files and one overmap
    }
    // Corners of the 3 x 3 blocks around the player tiles (2, 2) and (12, 17); 2 x 2 submaps make
    // 4 entries.
    EXPECT_EQ(saves.source.map_file(1, 3, 0).as_array().size(), 4u);
    EXPECT_EQ(saves.target.map_file(13, 16, 0).as_array().size(), 4u);
}

TEST(FixtureSaveFolder, CompressesArchivesWithTrainedDictionaries) {
    const std::string zstd_dictionary_magic("\x37\xA4\x30\xEC", 4);
    EXPECT_EQ(fixture_maps_dictionary().substr(0, 4), zstd_dictionary_magic);
    EXPECT_EQ(fixture_overmaps_dictionary().substr(0, 4), zstd_dictionary_magic);

    FixtureSaveFolder saves;
    saves.write();
    const std::string archive = read_test_file(saves.source_path() / "maps/0.0.0.zzip");
    EXPECT_EQ(read_zzip_archive(archive, fixture_maps_dictionary()).size(), 9u);
    // Reading the same bytes without the trained dictionary has to throw, which shows the archive
    // was really compressed with it.
    EXPECT_THROW(read_zzip_archive(archive, ""), Error);
}

TEST(FixtureSaveFolder, WritesEditsLooseFilesAndRewritesFromScratch) {
    FixtureSaveFolder saves;
    saves.target.documents["a.sav"] = Json(JsonObject{});
    saves.target.raw_files["bob.apu.json"] = "{\"x\":1}";
    saves.target.archive_maps = false;
    saves.write();
    EXPECT_TRUE(std::filesystem::is_regular_file(saves.target_path() / "a.sav"));
    EXPECT_EQ(read_test_file(saves.target_path() / "bob.apu.json"), "{\"x\":1}");
    EXPECT_TRUE(std::filesystem::is_regular_file(saves.target_path() / "maps/0.0.0/12.17.0.map"));
    EXPECT_FALSE(std::filesystem::exists(saves.target_path() / "maps/0.0.0.zzip"));

    // Erasing changes only the map in memory; the file goes because write() clears the world
    // folder first.
    saves.target.documents.erase("a.sav");
    saves.write();
    EXPECT_FALSE(std::filesystem::exists(saves.target_path() / "a.sav"));
}

}  // namespace
}  // namespace corvane::test_support
