/*
 * Builds small worlds in temporary folders, opens them as a `WorldStorage`, and checks what the
 * reading and writing functions return and what ends up on disk. Opening indexes the entries of
 * the archives; a read looks for the path among written files and archived entries and otherwise
 * goes to the disk. Writes change memory, either an archive's decoded entries or the overlay of
 * loose files, until `write_changed_archives` puts them on disk. Most tests follow that order,
 * then read the files directly or open the world again to compare. Tests share constants and
 * helpers but no storage, so they can run in any order.
 */
#include "storage/world_storage.h"

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/system.h"
#include "support/fixture_worlds.h"
#include "support/small_disk.h"
#include "storage/world_tree.h"
#include "support/world_builder.h"

namespace corvane {

// Breaks a storage in ways its own operations never would.
struct WorldStorageTestAccess {
    // Gives a mutable record, so a test can set flags without going through a write. The archive
    // must already be known to the storage: `at` throws for a path that is not there.
    static ArchiveRecord& record(WorldStorage& storage, const RelPath& archive) {
        return storage.m_.archives.at(archive);
    }
};

namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_archive;
using test_support::write_test_file;

// The two texts differ, so an archive paired with the wrong dictionary shows up in a comparison.
// Both are plain text without zstd's dictionary header, so zstd uses them as raw content, and a
// frame made with them holds no dictionary id to check against.
const std::string maps_dict = "maps dictionary: {\"terrain\":[\"t_grass\",\"t_dirt\"]}";
const std::string overmaps_dict = "overmaps dictionary: {\"layers\":[\"field\",\"forest\"]}";

using test_support::error_of;

// A path found on disk as the world's walk names it: with the system's
// separator (archive entries keep theirs).
std::string on_disk(const char* text) { return test_support::native_separators(text); }

// Comparing texts is stricter than comparing `RelPath` values, which treat both separators alike.
// Order is kept, so callers check it too: a listing puts maps/A/B.map before maps/A.zzip, and both
// before maps.dict, because paths sort part by part ("maps" before "maps.dict") and not by plain
// characters, where '.' would come before '/'.
std::vector<std::string> texts(const std::vector<RelPath>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.text());
    return out;
}

// Works for the archive map, the index and the overlay alike, since it needs no more than keys
// with a `text()`. The result follows the map's own order, which the expected lists rely on.
template <class Map>
std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k.text());
    return out;
}

// A world as the game lays it out: dictionaries, one map archive, one overmap
// archive, a map-memory archive that is never indexed, and loose files.
// One zstd frame of `text`, without a dictionary.
std::string zstd_text(std::string_view text) {
    // `ZSTD_compressBound` is the largest size the frame can need, so the compression cannot run
    // out of room; the second resize cuts the buffer to the bytes really used.
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

// Tests depend on these names and contents. B.map and D.map leave room for a new C.map between
// them, and M.zzip holds valid data, so its absence from the index comes from its path and not
// from damage.
void make_game_world(const fs::path& w) {
    write_test_file(w / "maps.dict", maps_dict);
    write_test_file(w / "overmaps.dict", overmaps_dict);
    write_test_file(w / "master.gsav", "{\"next_mission_id\":7}");
    write_test_archive(w / "maps" / "A.zzip", {{"B.map", "[\"B\"]"}, {"D.map", "[\"D\"]"}}, maps_dict);
    write_test_archive(w / "overmaps" / "o.0.0.zzip", {{"o.0.0", "overmap"}}, overmaps_dict);
    write_test_archive(w / "#hero.mm1" / "maps" / "M.zzip", {{"x.map", "memory"}}, maps_dict);
}

// Checks the pure path rule that opening relies on: whether an archive is indexed, which
// dictionary its entries use, and which folder is put before the entry names.
TEST(WorldStorage, ClassifiesArchivesByPath) {
    struct Case {
        const char* archive;
        bool indexed;
        const char* dictionary;
        const char* base;
    };
    // The base shows how index keys arise. For maps/A.zzip it is the archive's path without the
    // extension, so entry B.map becomes maps/A/B.map. For an archive under overmaps it is the
    // folder above, so o.0.0 stays o.0.0. Folder names match whole (mapsx is not maps), maps wins
    // when both occur, and ".mm1" inside any part, even in maps/A.mm1x.zzip, keeps the archive
    // out.
    const Case cases[] = {
        {"maps/A.zzip", true, "maps.dict", "maps/A"},
        {"maps\\A.zzip", true, "maps.dict", "maps/A"},
        {"sub/maps/x/A.zzip", true, "maps.dict", "sub/maps/x/A"},
        {"maps/overmaps/A.zzip", true, "maps.dict", "maps/overmaps/A"},
        {"overmaps/o.0.0.zzip", true, "overmaps.dict", ""},
        {"x/overmaps/o.1.zzip", true, "overmaps.dict", "x"},
        {"other/z.zzip", true, "", "other"},
        {"mapsx/z.zzip", true, "", "mapsx"},
        {"z.zzip", true, "", ""},
        {"#hero.mm1/maps/M.zzip", false, "", ""},
        {"maps/A.mm1x.zzip", false, "", ""},
    };
    for (const Case& c : cases) {
        auto placement = classify_archive(c.archive);
        // Stops the test on a mismatch, so the lines below read a placement just where the case
        // expects one.
        ASSERT_EQ(placement.has_value(), c.indexed) << c.archive;
        if (!placement) continue;
        EXPECT_EQ(placement->dictionary, RelPath(c.dictionary)) << c.archive;
        EXPECT_EQ(placement->base, RelPath(c.base)) << c.archive;
    }
}

// Checks where a path that the world does not hold yet will be stored. Without any dictionary in
// the world the answer is the overlay for all names.
TEST(WorldStorage, RoutesNewFiles) {
    struct Case {
        const char* file;
        bool dictionary_present;
        const char* archive;  // nullptr: the overlay
        const char* dictionary;
    };
    // A name ending in .map goes to an archive named after its folder, and this is tested before
    // the "o." prefix: maps/A/o.1.map lands in maps/A.zzip. Other names starting with "o." get an
    // archive of their own in an overmaps folder beside them, so sub/o.x goes to
    // sub/overmaps/o.x.zzip. Case counts: C.MAP and O.1 stay loose.
    const Case cases[] = {
        {"maps/A/C.map", false, nullptr, ""},
        {"o.1.2", false, nullptr, ""},
        {"maps/A/C.map", true, "maps/A.zzip", "maps.dict"},
        {"maps/A/o.1.map", true, "maps/A.zzip", "maps.dict"},
        {"o.1.2", true, "overmaps/o.1.2.zzip", "overmaps.dict"},
        {"sub/o.x", true, "sub/overmaps/o.x.zzip", "overmaps.dict"},
        {"maps/A/C.MAP", true, nullptr, ""},
        {"master.gsav", true, nullptr, ""},
        {"O.1", true, nullptr, ""},
    };
    for (const Case& c : cases) {
        auto route = route_new_file(c.file, c.dictionary_present);
        ASSERT_EQ(route.has_value(), c.archive != nullptr) << c.file;
        if (!route) continue;
        EXPECT_EQ(route->archive, RelPath(c.archive)) << c.file;
        EXPECT_EQ(route->dictionary, RelPath(c.dictionary)) << c.file;
        EXPECT_EQ(route->name, RelPath(c.file).file_name()) << c.file;
    }
    // The archive keeps the parent's text as the caller wrote it.
    EXPECT_EQ(route_new_file("maps\\A\\C.map", true)->archive.text(), "maps\\A.zzip");
}

TEST(WorldStorage, OpensAndReadsArchivedAndLooseFiles) {
    TempDir tmp;
    make_game_world(tmp.path());
    WorldStorage s = open_world_storage(tmp.path());
    // The archive below #hero.mm1 is missing here, while the listing further down still names it
    // as a plain file on disk.
    EXPECT_EQ(keys(s.archives()), test_support::native_separators(std::vector<std::string>{"maps/A.zzip", "overmaps/o.0.0.zzip"}));
    EXPECT_EQ(keys(s.index()), (std::vector<std::string>{"maps/A/B.map", "maps/A/D.map", "o.0.0"}));
    EXPECT_EQ(*s.archives().at("maps/A.zzip").dictionary, maps_dict);
    EXPECT_EQ(*s.archives().at("overmaps/o.0.0.zzip").dictionary, overmaps_dict);
    // Opening reads indexes and dictionaries but decodes no entry; the first read from maps/A.zzip
    // below is what fills its `entries`.
    for (const auto& [path, record] : s.archives()) EXPECT_FALSE(record.entries) << path.text();
    EXPECT_TRUE(s.overlay().empty());

    EXPECT_EQ(read_world_file(s, "maps/A/B.map"), "[\"B\"]");
    EXPECT_EQ(read_world_file(s, "maps\\A\\B.map"), "[\"B\"]");
    EXPECT_TRUE(s.archives().at("maps/A.zzip").entries);
    EXPECT_EQ(read_world_file(s, "o.0.0"), "overmap");
    EXPECT_EQ(read_world_json(s, "master.gsav"), parse_json("{\"next_mission_id\":7}"));
    // The archive M.zzip is not indexed, so its entry is unknown and the read falls through to the
    // disk. There the folder M does not exist, which is why the expected system text is the one
    // for a missing folder and not for a missing file.
    EXPECT_EQ(error_of([&] { read_world_file(s, "#hero.mm1/maps/M/x.map"); }),
              "reading #hero.mm1/maps/M/x.map: " + test_support::system_error_text(test_support::SystemError::no_such_folder));

    EXPECT_TRUE(world_file_exists(s, "maps/A/D.map"));
    EXPECT_TRUE(world_file_exists(s, "master.gsav"));
    EXPECT_FALSE(world_file_exists(s, "maps"));  // a folder
    EXPECT_FALSE(world_file_exists(s, "nope"));

    // Files found on disk are named with the system's separator, archived
    // ones as their archive's index names them.
    EXPECT_EQ(texts(list_world_files(s)),
              (std::vector<std::string>{on_disk("#hero.mm1/maps/M.zzip"), "maps/A/B.map", "maps/A/D.map",
                                        on_disk("maps/A.zzip"), "maps.dict", "master.gsav", "o.0.0",
                                        on_disk("overmaps/o.0.0.zzip"), "overmaps.dict"}));
}

// Opened for reading a few files: only they are indexed and decoded, their
// archive's dictionary is read when first needed, and nothing can be written.
TEST(WorldStorage, OpensForReadingTheFilesItIsAskedFor) {
    TempDir tmp;
    make_game_world(tmp.path());
    // The map archive also holds an entry that does not decode: never touched.
    std::string broken = test_support::rle_zstd_frame(300 * 1024, 'm');
    // Dropping the last four bytes leaves the frame incomplete, while the archive around it is
    // assembled afterwards and stays well formed. A read of B.map therefore fails in the decoder
    // and not while the index is read.
    broken.resize(broken.size() - 4);
    write_test_file(tmp / "maps" / "A.zzip",
                    test_support::assemble_test_archive({{"B.map", broken}, {"D.map", zstd_text("[\"D\"]")}}));
    std::vector<RelPath> walked;
    WorldOpenOptions options;
    // The filter is given the archive's path and the entry's name inside it, so it compares
    // "D.map" and not "maps/A/D.map".
    options.index_file = [](const RelPath&, const RelPath& entry) {
        return entry.text() == "D.map" || entry.text() == "o.0.0";
    };
    options.lazy_dictionaries = true;
    options.walked = &walked;
    WorldStorage s = open_world_storage(tmp.path(), options);
    EXPECT_EQ(keys(s.index()), (std::vector<std::string>{"maps/A/D.map", "o.0.0"}));
    // The walk reports the files it met, including those the filter left out, so a caller need not
    // walk the world a second time.
    EXPECT_EQ(texts(walked), texts(walk_world(tmp.path())));
    // Unset differs from empty: with `lazy_dictionaries` the file has not been read yet, and the
    // read of o.0.0 below fills it in.
    EXPECT_FALSE(s.archives().at("overmaps/o.0.0.zzip").dictionary);
    EXPECT_EQ(read_world_file(s, "o.0.0"), "overmap");
    EXPECT_EQ(*s.archives().at("overmaps/o.0.0.zzip").dictionary, overmaps_dict);
    EXPECT_EQ(read_world_file(s, "maps/A/D.map"), "[\"D\"]");
    EXPECT_EQ(read_world_file(s, "master.gsav"), "{\"next_mission_id\":7}");
    // In this mode a read decodes the one entry asked for and keeps no decoded archive. That is
    // how D.map could be read beside the broken B.map.
    for (const auto& [path, record] : s.archives()) EXPECT_FALSE(record.entries) << path.text();
    EXPECT_EQ(error_of([&] { write_world_file(s, "o.0.0", "x"); }), "world storage opened for reading only");
    EXPECT_EQ(error_of([&] { write_changed_archives(s); }), "world storage opened for reading only");
    // Opened whole, the same world's broken entry fails every read of its archive.
    WorldStorage whole = open_world_storage(tmp.path());
    // The failure names B.map although D.map was asked for, because a storage opened without a
    // filter decodes the whole archive before it hands out any entry.
    EXPECT_EQ(error_of([&] { read_world_file(whole, "maps/A/D.map"); }),
              "reading " + on_disk("maps/A.zzip") + ": entry B.map: incomplete zstd frame");
}

TEST(WorldStorage, WorldWithoutArchivesReadsFromDisk) {
    TempDir tmp;
    write_test_file(tmp / "a" / "b", "ab");
    WorldStorage s = open_world_storage(tmp.path());
    EXPECT_TRUE(s.archives().empty());
    EXPECT_TRUE(s.index().empty());
    // A dot inside the path is accepted and skipped; one at its start is refused, as the next test
    // shows.
    EXPECT_EQ(read_world_file(s, "a/./b"), "ab");
    // Loose files are looked up when they are read, not when the world is opened, so a file that
    // appears later is found.
    write_test_file(tmp / "later", "on disk after opening");
    EXPECT_EQ(read_world_file(s, "later"), "on disk after opening");
    // The message repeats the path as the caller wrote it, with its backslash.
    EXPECT_EQ(error_of([&] { read_world_file(s, "a\\missing"); }),
              "reading a\\missing: " + test_support::system_error_text(test_support::SystemError::no_such_file));
}

TEST(WorldStorage, UnsafePathsAreRefusedBeforeAnything) {
    TempDir tmp;
    write_test_file(tmp / "w" / "a" / "b", "ab");
    write_test_file(tmp / "x", "outside");
    // The world is the inner folder w, so "../x" names a file that really exists next to it.
    // Without the check the read would succeed and the write could replace the file.
    WorldStorage s = open_world_storage(tmp / "w");
    // Covers a step above the world, an absolute path, a drive letter, a leading dot, an empty
    // path, and a path that enters a folder before climbing out: a/../../x ends one level above w.
    for (const char* path : {"../x", "/x", "C:x", "./x", "", "a/../../x"}) {
        EXPECT_EQ(error_of([&] { read_world_file(s, path); }), "unsafe relative path") << path;
        EXPECT_EQ(error_of([&] { read_world_json(s, path); }), "unsafe relative path") << path;
        EXPECT_EQ(error_of([&] { write_world_file(s, path, "x"); }), "unsafe relative path") << path;
    }
    // A refused write must leave no trace in memory either, or a later `write_changed_archives`
    // would carry it to the disk.
    EXPECT_TRUE(s.overlay().empty());
    EXPECT_EQ(read_test_file(tmp / "x"), "outside");
}

TEST(WorldStorage, OpeningFailures) {
    struct Case {
        const char* what;
        // Damages an empty folder before it is opened. The lambdas in the table capture nothing,
        // so they convert to this plain function pointer.
        void (*build)(const fs::path&);
        std::string expected;
    };
    const Case cases[] = {
        {"unsafe entry name",
         [](const fs::path& w) { write_test_archive(w / "other" / "z.zzip", {{"../escape", "x"}}); },
         "reading " + on_disk("other/z.zzip") + ": entry ../escape: unsafe relative path"},
        {"duplicate across archives",
         [](const fs::path& w) {
             // Both archives lead to the same key: one below overmaps takes the folder above as
             // its base, and z.zzip lies at the top, so o.1 becomes "o.1" twice.
             write_test_archive(w / "overmaps" / "o.1.zzip", {{"o.1", "a"}});
             write_test_archive(w / "z.zzip", {{"o.1", "b"}});
         },
         "duplicate archived entry"},
        {"duplicate inside one archive (separator kinds)",
         [](const fs::path& w) { write_test_archive(w / "z.zzip", {{"d/f", "a"}, {"d\\f", "b"}}); },
         "duplicate archived entry"},
        {"duplicate key inside one index",
         [](const fs::path& w) {
             // The index is built by hand because `ZzipEntries` holds one value per name and could
             // not carry "f" twice.
             flexbuffers::Builder b;
             b.Map([&] {
                 b.Map("entries", [&] {
                     for (int i = 0; i < 2; ++i) b.Map("f", [&] {
                         b.UInt("offset", 24);
                         b.UInt("len", 8);
                     });
                 });
             });
             b.Finish();
             const std::string footer(b.GetBuffer().begin(), b.GetBuffer().end());
             std::string a;
             auto put = [&](std::uint64_t v, int n) {
                 // Appends the low `n` bytes of `v`, lowest first: put(16, 4) adds the bytes 10 00
                 // 00 00.
                 for (int i = 0; i < n; ++i) a += static_cast<char>(v >> (8 * i));
             };
             // The header is a zstd skippable frame: a magic number, a payload size of 16, then
             // two 8-byte values, the index's length and its checksum. That makes 24 bytes, which
             // is why the entry above gives 24 as its offset.
             put(0x184D2A5F, 4);
             put(16, 4);
             put(footer.size(), 8);
             // The checksum must match the index, or opening would stop there and the duplicate
             // name would not be reached.
             put(XXH64(footer.data(), footer.size(), 0x1337C0DE), 8);
             // Room for the one entry the index names (its metadata and name).
             a += std::string(25, '\0') + footer;
             write_test_file(w / "z.zzip", a);
         },
         "duplicate archived entry"},
        {"unreadable index",
         [](const fs::path& w) { write_test_file(w / "maps" / "bad.zzip", "not an archive"); },
         "reading " + on_disk("maps/bad.zzip") + ": "},
        {"link in world",
         [](const fs::path& w) {
             write_test_file(w / "f", "");
             fs::create_symlink(w / "f", w / "link");
         },
         "symlink in world: "},
    };
    for (const Case& c : cases) {
        // Wine, where the Windows tests run, cannot create links.
        if (c.what == std::string("link in world") && test_support::running_on_windows()) continue;
        TempDir tmp;
        c.build(tmp.path());
        std::string text = error_of([&] { open_world_storage(tmp.path()); });
        const std::string& expected = c.expected;
        // The expected text is compared as a prefix, because some messages go on with a cause or a
        // path that the case leaves open. If opening succeeds, `text` is empty and the comparison
        // fails.
        EXPECT_EQ(text.substr(0, expected.size()), expected) << c.what << ": " << text;
        EXPECT_GE(text.size(), c.expected.size()) << c.what;
    }
}

TEST(WorldStorage, WritesStayInMemoryAndAreReadBack) {
    TempDir tmp;
    make_game_world(tmp.path());
    WorldStorage s = open_world_storage(tmp.path());
    write_world_file(s, "notes/new.txt", "first");
    // The same file as the line before, spelled with the other separator: the second write must
    // replace the first and not add another file.
    write_world_file(s, "notes\\new.txt", "second");
    // Key order, the fraction and the unescaped UTF-8 letter must come back exactly, as the text
    // comparison below checks. Sorting the keys would put "a" before "b" and fail it.
    write_world_json(s, "master.gsav", parse_json("{\"b\":1,\"a\":[1,2.5],\"s\":\"\xC3\xA9\"}"));
    write_world_file(s, "maps/A/B.map", "[\"B2\"]");

    EXPECT_EQ(read_world_file(s, "notes/new.txt"), "second");
    EXPECT_EQ(read_world_file(s, "master.gsav"), "{\"b\":1,\"a\":[1,2.5],\"s\":\"\xC3\xA9\"}");
    EXPECT_EQ(read_world_file(s, "maps/A/B.map"), "[\"B2\"]");
    // A write to one entry decodes the whole archive first, so the untouched neighbour is still
    // there to be read and, later, written.
    EXPECT_EQ(read_world_file(s, "maps/A/D.map"), "[\"D\"]");
    EXPECT_TRUE(world_file_exists(s, "notes/new.txt"));
    auto listed = list_world_files(s);
    EXPECT_NE(std::find(listed.begin(), listed.end(), RelPath("notes/new.txt")), listed.end());
    // The mark decides which archives `write_changed_archives` rewrites; writing B.map must set it
    // for maps/A.zzip and for no other archive.
    EXPECT_TRUE(s.archives().at("maps/A.zzip").dirty);
    EXPECT_FALSE(s.archives().at("overmaps/o.0.0.zzip").dirty);

    // Nothing reached the disk.
    EXPECT_FALSE(test_support::exists(tmp / "notes"));
    EXPECT_EQ(read_test_file(tmp / "master.gsav"), "{\"next_mission_id\":7}");
    EXPECT_EQ(read_zzip_archive(read_test_file(tmp / "maps" / "A.zzip"), maps_dict).at("B.map"), "[\"B\"]");
}

TEST(WorldStorage, RewritesChangedArchivesWholeAndReopensToSameContent) {
    TempDir tmp;
    make_game_world(tmp.path());
    // Replaces the archive with one that has a lower-case name as well. Entries are written in
    // byte order, where capitals come first, so the rewritten archive must list B, C, D and then
    // a.
    write_test_archive(tmp / "maps" / "A.zzip", {{"a.map", "low"}, {"B.map", "[\"B\"]"}, {"D.map", "[\"D\"]"}},
                       maps_dict);
    fs::path unchanged = tmp / "overmaps" / "o.0.0.zzip";
    std::string unchanged_bytes = read_test_file(unchanged);
    WorldStorage s = open_world_storage(tmp.path());
    write_world_file(s, "maps/A/D.map", "[\"D2\"]");
    write_world_file(s, "maps/A/C.map", "[\"C\"]");     // new entry of an existing archive
    write_world_file(s, "maps/N/E.map", "[\"E\"]");     // new archive
    write_world_file(s, "o.9.9", "new overmap");         // new overmap archive
    write_world_file(s, "mods.json", "[\"base\"]");      // loose file
    write_changed_archives(s);

    fs::path a = tmp / "maps" / "A.zzip";
    EXPECT_EQ(list_zzip_entries(a), (std::vector<std::string>{"B.map", "C.map", "D.map", "a.map"}));
    EXPECT_EQ(read_zzip_archive(read_test_file(a), maps_dict),
              (ZzipEntries{{"B.map", "[\"B\"]"}, {"C.map", "[\"C\"]"}, {"D.map", "[\"D2\"]"}, {"a.map", "low"}}));
    EXPECT_EQ(read_zzip_archive(read_test_file(tmp / "maps" / "N.zzip"), maps_dict),
              (ZzipEntries{{"E.map", "[\"E\"]"}}));
    EXPECT_EQ(read_zzip_archive(read_test_file(tmp / "overmaps" / "o.9.9.zzip"), overmaps_dict),
              (ZzipEntries{{"o.9.9", "new overmap"}}));
    EXPECT_EQ(read_test_file(tmp / "mods.json"), "[\"base\"]");
    // Comparing bytes, not contents, also catches an archive that was written again with equal
    // entries.
    EXPECT_EQ(read_test_file(unchanged), unchanged_bytes);  // clean archives are left alone
    EXPECT_FALSE(test_support::exists(tmp / "maps" / "A" / "C.map"));

    // Marks and overlay stay: a second call writes the same files again.
    std::string first = read_test_file(a);
    // Spoiling the file shows that the second call works from memory: it neither skips the archive
    // as already written nor reads it back from the disk.
    write_test_file(a, "clobbered");
    write_changed_archives(s);
    EXPECT_EQ(read_test_file(a), first);

    WorldStorage again = open_world_storage(tmp.path());
    for (const char* path : {"maps/A/a.map", "maps/A/B.map", "maps/A/C.map", "maps/A/D.map", "maps/N/E.map",
                             "o.9.9", "o.0.0", "mods.json"})
        EXPECT_EQ(read_world_file(again, path), read_world_file(s, path)) << path;
    // The index of the reopened world names the archive that holds a file, which shows that the
    // new entries were routed into archives and not left loose.
    EXPECT_EQ(again.index().at("maps/N/E.map").archive, RelPath("maps/N.zzip"));
    EXPECT_EQ(again.index().at("o.9.9").archive, RelPath("overmaps/o.9.9.zzip"));
}

TEST(WorldStorage, WithoutDictionariesNewMapFilesStayLoose) {
    TempDir tmp;
    write_test_file(tmp / "master.gsav", "{}");
    WorldStorage s = open_world_storage(tmp.path());
    // The world has no .dict file, so routing is off and the path goes to the overlay, though its
    // name would otherwise select maps/A.zzip.
    write_world_file(s, "maps/A/C.map", "[\"C\"]");
    EXPECT_TRUE(s.archives().empty());
    EXPECT_EQ(keys(s.overlay()), (std::vector<std::string>{"maps/A/C.map"}));
    write_changed_archives(s);
    EXPECT_EQ(read_test_file(tmp / "maps" / "A" / "C.map"), "[\"C\"]");
    EXPECT_FALSE(test_support::exists(tmp / "maps" / "A.zzip"));
}

TEST(WorldStorage, AnyDictionaryFileTurnsRoutingOn) {
    TempDir tmp;
    fs::create_directories(tmp / "mmr.dict");  // as anything, even a folder
    WorldStorage s = open_world_storage(tmp.path());
    write_world_file(s, "maps/A/C.map", "[\"C\"]");
    // An `ASSERT` because the next line looks up the record with `at`, which would throw if the
    // archive were missing.
    ASSERT_TRUE(s.archives().contains("maps/A.zzip"));
    EXPECT_EQ(*s.archives().at("maps/A.zzip").dictionary, "");  // maps.dict is missing: empty
    EXPECT_TRUE(s.overlay().empty());
}

// A dictionary that cannot be read counts as none: the world opens, and only
// the entries that need the dictionary fail, when they are read.
TEST(WorldStorage, UnreadableDictionaryIsEmpty) {
    TempDir tmp;
    make_game_world(tmp.path());
    // A folder in the file's place makes the path exist but fail to read, which is a different
    // case from a missing dictionary.
    fs::remove(tmp / "maps.dict");
    fs::create_directory(tmp / "maps.dict");
    // An entry that the compressor takes from the dictionary, and one
    // compressed without any.
    write_test_archive(tmp / "maps" / "Q.zzip", {{"q.map", maps_dict}}, maps_dict);
    write_test_archive(tmp / "maps" / "P.zzip", {{"p.map", "[\"P\"]"}});

    // Opening must succeed in spite of the dictionary, so the failure below belongs to the read.
    const WorldStorage s = open_world_storage(tmp.path());
    EXPECT_EQ(*s.archives().at("maps/Q.zzip").dictionary, "");
    EXPECT_EQ(*s.archives().at("overmaps/o.0.0.zzip").dictionary, overmaps_dict);
    EXPECT_TRUE(s.index().contains("maps/Q/q.map"));
    const std::string failure = error_of([&] { read_world_file(s, "maps/Q/q.map"); });
    // The text of q.map equals the dictionary, so its frame refers back to bytes that an empty
    // dictionary lacks. The frame holds no dictionary id, so zstd reports corrupt data and not a
    // wrong dictionary. The entry p.map was made without one and decodes.
    EXPECT_TRUE(failure.ends_with("Data corruption detected")) << failure;
    EXPECT_EQ(read_world_file(s, "maps/P/p.map"), "[\"P\"]");
    EXPECT_EQ(read_world_file(s, "o.0.0"), "overmap");
}

TEST(WorldStorage, UnindexedArchiveOnDiskIsNotReplacedByNewEntry) {
    TempDir tmp;
    make_game_world(tmp.path());
    fs::path memory = tmp / "#hero.mm1" / "maps" / "M.zzip";
    WorldStorage s = open_world_storage(tmp.path());
    // The path is not in the index, so it is treated as a new file and routed to
    // #hero.mm1/maps/M.zzip. That archive is on disk already and has to be loaded first, or the
    // new entry would replace x.map.
    write_world_file(s, "#hero.mm1/maps/M/y.map", "new");
    write_changed_archives(s);
    EXPECT_EQ(read_zzip_archive(read_test_file(memory), maps_dict),
              (ZzipEntries{{"x.map", "memory"}, {"y.map", "new"}}));

    // One that cannot be decoded fails the write instead of being overwritten.
    const std::string before = "not an archive the storage can read";
    write_test_file(memory, before);
    // Opening still succeeds, because an archive outside the index is not looked into; the same
    // bytes in maps/bad.zzip make opening fail.
    WorldStorage t = open_world_storage(tmp.path());
    EXPECT_NE(error_of([&] { write_world_file(t, "#hero.mm1/maps/M/y.map", "new"); }), "");
    // The failed write must leave nothing marked for writing, so this call succeeds and the file
    // keeps its bytes.
    write_changed_archives(t);
    EXPECT_EQ(read_test_file(memory), before);
}

TEST(WorldStorage, ArchiveFailuresAfterOpening) {
    TempDir tmp;
    make_game_world(tmp.path());
    WorldStorage s = open_world_storage(tmp.path());

    // The archive lost an entry since the storage was opened.
    write_test_archive(tmp / "maps" / "A.zzip", {{"B.map", "[\"B\"]"}}, maps_dict);
    // The index still names D.map, so the archive is loaded, and the lookup in its decoded entries
    // is what fails. The load itself is sound, so B.map can be read.
    EXPECT_EQ(error_of([&] { read_world_file(s, "maps/A/D.map"); }), "no entry found for key");
    EXPECT_EQ(read_world_file(s, "maps/A/B.map"), "[\"B\"]");

    // An archive that cannot be read stays unloaded; a later call tries again.
    fs::path o = tmp / "overmaps" / "o.0.0.zzip";
    std::string good = read_test_file(o);
    fs::remove(o);
    // Even a write that replaces the archive's one entry has to load the archive first, so the
    // missing file shows up here and not when changes are written out.
    EXPECT_EQ(error_of([&] { write_world_file(s, "o.0.0", "x"); }),
              "reading " + on_disk("overmaps/o.0.0.zzip") + ": " +
                  test_support::system_error_text(test_support::SystemError::no_such_file));
    EXPECT_FALSE(s.archives().at("overmaps/o.0.0.zzip").entries);
    EXPECT_FALSE(s.archives().at("overmaps/o.0.0.zzip").dirty);
    write_test_file(o, good);
    // Returns the old content: the refused write of "x" left nothing behind, and the failed load
    // was not remembered.
    EXPECT_EQ(read_world_file(s, "o.0.0"), "overmap");

    // A dirty archive without data writes nothing at all.
    WorldStorage broken = open_world_storage(tmp.path());
    write_world_file(broken, "loose.txt", "x");
    // Forces a state that a write cannot reach, since a write loads the entries before it sets the
    // mark. All dirty archives must be checked before the first file is written, or loose.txt
    // would be on disk although the call failed.
    WorldStorageTestAccess::record(broken, "maps/A.zzip").dirty = true;
    EXPECT_EQ(error_of([&] { write_changed_archives(broken); }), "dirty archive missing data");
    EXPECT_FALSE(test_support::exists(tmp / "loose.txt"));
}

// Reads drop clean archives again beyond a few; written ones stay, and
// what a reader holds never changes under it.
TEST(WorldStorage, KeepsFewCleanArchivesDecodedAndEveryWrittenOne) {
    TempDir tmp;
    write_test_file(tmp / "maps.dict", maps_dict);
    // Two archives are written below, so count - 2 stay clean, ten more than the bound. Reading
    // them all must therefore drop some.
    const int count = static_cast<int>(world_storage_decoded_archives) + 12;
    auto file = [](int i) { return "maps/A" + std::to_string(i) + "/x.map"; };
    for (int i = 0; i < count; ++i)
        write_test_archive(tmp / "maps" / ("A" + std::to_string(i) + ".zzip"), {{"x.map", "old " + std::to_string(i)}},
                           maps_dict);
    WorldStorage s = open_world_storage(tmp.path());
    EXPECT_EQ(s.dictionaries().size(), 1u);
    EXPECT_EQ(s.archives().at("maps/A0.zzip").dictionary, s.archives().at("maps/A1.zzip").dictionary);  // one copy

    // Taken before the write to the same file. The write must put a new string in place and not
    // change this one, or the holder would see "new 1".
    const std::shared_ptr<const std::string> held = read_world_shared(s, file(1));
    write_world_file(s, file(0), "new 0");
    write_world_file(s, file(1), "new 1");
    EXPECT_EQ(*held, "old 1");
    // The second round reads archives that the first round dropped, so they have to be decoded
    // again with the same result. It also shows that the two written ones were not dropped, as
    // their new text is in memory alone.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            const std::string want = i < 2 ? "new " + std::to_string(i) : "old " + std::to_string(i);
            EXPECT_EQ(read_world_file(s, file(i)), want) << i;
            EXPECT_EQ(*read_world_shared(s, file(i)), want) << i;
        }
    }
    std::size_t clean_decoded = 0;
    for (const auto& [path, record] : s.archives()) {
        // Dropping a dirty archive would lose its changes, so it must stay decoded and does not
        // count towards the bound.
        if (record.dirty) {
            EXPECT_TRUE(record.entries) << path.text();
        } else if (record.entries) {
            ++clean_decoded;
        }
    }
    EXPECT_LE(clean_decoded, world_storage_decoded_archives);
    EXPECT_EQ(*held, "old 1");
    // Still the old text: making room for other archives must not write a changed one to disk.
    EXPECT_EQ(read_zzip_archive(read_test_file(tmp / "maps" / "A1.zzip"), maps_dict).at("x.map"), "old 1");

    const std::string clean = read_test_file(tmp / "maps" / "A5.zzip");
    // Writes the two dirty archives; A5 was read, and possibly dropped and decoded again, but not
    // changed, so its bytes must stay the same.
    write_changed_archives(s);
    EXPECT_EQ(read_zzip_archive(read_test_file(tmp / "maps" / "A1.zzip"), maps_dict).at("x.map"), "new 1");
    EXPECT_EQ(read_test_file(tmp / "maps" / "A5.zzip"), clean);
}

// Clean archives kept decoded stay within a number of bytes as well: large
// archives are dropped sooner.
TEST(WorldStorage, KeepsCleanArchivesDecodedWithinABound) {
    TempDir tmp;
    constexpr std::uint64_t MiB = 1024 * 1024;
    const std::uint64_t size = 30 * MiB;  // five of them are more than the bound, four are not
    // Ties the sizes to the constant: four archives take 120 MiB and five take 150 MiB, so the
    // bound must be at least 120 and below 150. If it moves out of that range, the build stops
    // instead of the test checking nothing.
    static_assert(4 * 30 * MiB <= world_storage_decoded_bytes && 5 * 30 * MiB > world_storage_decoded_bytes);
    for (int i = 0; i < 5; ++i)
        write_test_file(tmp / "maps" / ("A" + std::to_string(i) + ".zzip"),
                        test_support::assemble_test_archive({{"x.map", test_support::rle_zstd_frame(size, 'r')}}));
    WorldStorage s = open_world_storage(tmp.path());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read_world_shared(s, "maps/A" + std::to_string(i) + "/x.map")->size(), size) << i;
    // Reading A4 would bring the total to 150 MiB, so the archive read longest ago, A0, is dropped
    // and 120 MiB remain.
    EXPECT_FALSE(s.archives().at("maps/A0.zzip").entries);
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(s.archives().at("maps/A" + std::to_string(i) + ".zzip").entries) << i;
}

// Many files read at once: each path gets the bytes or the failure that
// reading it alone gives.
TEST(WorldStorage, ReadsManyFilesEachWithItsOwnFailure) {
    TempDir tmp;
    make_game_world(tmp.path());
    write_test_archive(tmp / "maps" / "Z.zzip", {{"z.map", "[\"Z\"]"}}, maps_dict);
    write_test_file(tmp / "loose.txt", "loose");
    WorldStorage s = open_world_storage(tmp.path());
    // The changed text is in memory alone, so reading many files must use the storage's entries
    // for this archive and not the file on disk.
    write_world_file(s, "maps/A/D.map", "[\"D2\"]");  // a dirty archive
    write_world_file(s, "notes.txt", "written");      // the overlay
    // Done after opening, so the index still names z.map and the damage is met when the file is
    // read.
    write_test_file(tmp / "maps" / "Z.zzip", "damaged since opening");
    write_test_archive(tmp / "overmaps" / "o.0.0.zzip", {}, overmaps_dict);  // lost its entry

    // Mixes all the sources with failures of several kinds, and names maps/A/B.map twice: a
    // repeated path must be delivered at both positions.
    const std::vector<RelPath> paths = {"maps/A/B.map", "maps/A/D.map", "notes.txt", "loose.txt", "missing.txt",
                                        "../x", "maps/Z/z.map", "o.0.0", "master.gsav", "maps/A/B.map"};
    // Sized beforehand so that a callback fills the slot of its own path, whatever order the files
    // come in. The view is copied into a string, so nothing depends on how long the bytes stay
    // valid.
    std::vector<std::string> seen(paths.size());
    const std::vector<std::exception_ptr> failures =
        read_world_files(s, paths, [&](std::size_t i, std::string_view bytes) {
            // An exception from the callback counts as the failure of that one path and must not
            // stop the others.
            if (paths[i] == RelPath("master.gsav")) fail("refused by its use");
            seen[i] = bytes;
        });
    ASSERT_EQ(failures.size(), paths.size());
    // Only read: nothing was decoded into the storage for it.
    EXPECT_FALSE(s.archives().at("overmaps/o.0.0.zzip").entries);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string failure;
        // A null pointer means the path was read. It leaves `failure` empty, which is also what
        // `error_of` returns when nothing is thrown, so successes and failures compare in the same
        // way below.
        if (failures[i]) failure = error_of([&] { std::rethrow_exception(failures[i]); });
        // Reading a path alone may load its archive into the storage, so this comes after the
        // check that the bulk read decoded nothing. The callback's refusal has no counterpart in a
        // single read and is given by hand.
        const std::string alone = paths[i] == RelPath("master.gsav")
                                      ? "refused by its use"
                                      : error_of([&] { read_world_file(s, paths[i]); });
        EXPECT_EQ(failure, alone) << paths[i].text();
        if (!failures[i]) {
            EXPECT_EQ(seen[i], read_world_file(s, paths[i])) << paths[i].text();
        }
    }
    // Fixed values, because the loop compares two ways of reading with each other and would not
    // notice both returning the same stale text.
    EXPECT_EQ(seen[1], "[\"D2\"]");
    EXPECT_EQ(seen[2], "written");
    EXPECT_NE(failures[4], nullptr);
}

TEST(WorldStorage, ArchiveFailuresNameTheArchiveAndTheEntry) {
    // Each case damages the world of make_game_world, then reads maps/A/B.map,
    // which loads the whole archive maps/A.zzip (entries B.map and D.map).
    constexpr std::uint64_t MiB = 1024 * 1024;
    // Edits an archive's bytes; `end` is where its index starts.
    using Edit = std::function<void(std::string& bytes, std::size_t end)>;
    auto edit_archive = [](const fs::path& archive, const Edit& edit) {
        std::string bytes = read_test_file(archive);
        std::uint64_t footer = 0;
        // Reads the index's length, eight bytes from offset 8 with the lowest first, starting at
        // the highest: 2C 01 followed by zeros gives 0x012C, or 300. The cast keeps bytes of 0x80
        // and more from being sign-extended.
        for (int i = 7; i >= 0; --i) footer = footer << 8 | static_cast<unsigned char>(bytes[8 + i]);
        // The index is the last part of the file, so its start is the file's size less its length:
        // 1000 bytes with an index of 300 give 700.
        edit(bytes, bytes.size() - static_cast<std::size_t>(footer));
        write_test_file(archive, bytes);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::string expected;
    };
    const Case cases[] = {
        {"entry data changed",
         [&](const fs::path& w) {
             // The last byte before the index is D.map's.
             edit_archive(w / "maps" / "A.zzip", [](std::string& b, std::size_t end) { b[end - 1] ^= 1; });
         },
         "reading " + on_disk("maps/A.zzip") + ": entry D.map: zzip entry checksum mismatch"},
        {"entry cut short",
         [&](const fs::path& w) {
             // The index keeps its old length for D.map, so with one byte less the entry would
             // reach into the index. The index itself is intact and still ends the file, so it is
             // found as before.
             edit_archive(w / "maps" / "A.zzip",
                          [](std::string& b, std::size_t end) { b.erase(end - 1, 1); });
         },
         "reading " + on_disk("maps/A.zzip") + ": entry D.map: zzip entry bounds"},
        {"another dictionary",
         [](const fs::path& w) {
             // The archive and the dictionary file are each valid but do not belong together. The
             // failure must name the dictionary, not the first entry that happens not to decode.
             write_test_archive(w / "maps" / "A.zzip", {{"B.map", "[\"B\"]"}, {"D.map", "[\"D\"]"}},
                                test_support::fixture_maps_dictionary());
             write_test_file(w / "maps.dict", test_support::fixture_overmaps_dictionary());
         },
         "damaged dictionary maps.dict"},
        {"damaged dictionary",
         [](const fs::path& w) {
             // The four bytes are zstd's dictionary magic number, so zstd takes the file for a
             // structured dictionary and refuses what follows. Without them the text would pass as
             // raw content.
             write_test_file(w / "maps.dict", std::string("\x37\xA4\x30\xEC", 4) + "garbage-garbage-garbage");
         },
         "damaged dictionary maps.dict"},
        {"contents over the bound",
         [=](const fs::path& w) {
             // Frames that declare 400 MiB each but hold only their first block.
             const std::string part = test_support::rle_zstd_frame(400 * MiB, 'z').substr(0, 18);
             // The three parts declare 1200 MiB together. The message is about size and not about
             // an incomplete frame, so the declared sizes must be added up before any entry is
             // decoded.
             const std::string archive =
                 test_support::assemble_test_archive({{"B.map", part}, {"C.map", part}, {"D.map", part}});
             write_test_file(w / "maps" / "A.zzip", archive);
         },
         "reading " + on_disk("maps/A.zzip") + ": zzip archive too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        make_game_world(tmp.path());
        c.damage(tmp.path());
        // Opening succeeds in all these cases; the damage is met when the archive is loaded.
        const WorldStorage s = open_world_storage(tmp.path());
        EXPECT_EQ(error_of([&] { read_world_file(s, "maps/A/B.map"); }), c.expected);
        // Reading many files at once fails the same way.
        const std::vector<std::exception_ptr> many =
            read_world_files(s, {"maps/A/B.map"}, [](std::size_t, std::string_view) {});
        EXPECT_EQ(error_of([&] { if (many[0]) std::rethrow_exception(many[0]); }), c.expected);
    }
}

// A file whose text does not read names the file, loose or archived, with
// the parser's text as the cause: every truncation of a file, and nesting
// deeper than the parser takes.
TEST(WorldStorage, FilesThatDoNotParseAreNamed) {
    const std::string document = R"({"next_mission_id":7,"active_missions":[{"uid":1,"target":[1,2,0]}]})";
    const std::string too_deep = std::string(600, '[') + std::string(600, ']');
    std::vector<std::string> texts{too_deep};
    // Starts at 0, an empty file, and stops one short of the full length, so no text in the list
    // is a complete document.
    for (std::size_t n = 0; n < document.size(); ++n) texts.push_back(document.substr(0, n));
    TempDir tmp;
    std::vector<std::string> loose;
    ZzipEntries entries;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        loose.push_back("f" + std::to_string(i) + ".json");
        write_test_file(tmp / loose.back(), texts[i]);
        // The same text under the same number, once loose and once archived, so both messages can
        // be built from one index `i`.
        entries["e" + std::to_string(i) + ".map"] = texts[i];
    }
    write_test_archive(tmp / "maps" / "A.zzip", entries);
    const WorldStorage s = open_world_storage(tmp.path());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].substr(0, 20));
        // Taken from the parser directly, so the checks below are about what the storage puts
        // before it: the path for a loose file, the archive and the entry for an archived one.
        const std::string cause = test_support::parse_error_of(texts[i]);
        EXPECT_EQ(error_of([&] { read_world_json(s, RelPath(loose[i])); }), "reading " + loose[i] + ": " + cause);
        EXPECT_EQ(error_of([&] { read_world_json(s, RelPath("maps/A/e" + std::to_string(i) + ".map")); }),
                  "reading " + on_disk("maps/A.zzip") + ": entry e" + std::to_string(i) + ".map: " + cause);
    }
    // Pins two causes as fixed texts, since the loop compares the storage with the parser's own
    // words and would accept any wording.
    EXPECT_EQ(test_support::parse_error_of(too_deep), "too deep");
    EXPECT_EQ(test_support::parse_error_of(document.substr(0, document.size() - 1)), "incomplete JSON");
}

// However zstd takes a damaged maps.dict (refused when loaded, or taken and
// then not matching the entries' data), the dictionary is named as damaged,
// in one text; so is another dictionary in its place.
TEST(WorldStorage, DamagedDictionaryIsNamedWhateverZstdSays) {
    const std::string& good = test_support::fixture_maps_dictionary();
    // XOR with a nonzero value changes the byte whatever it was, so the copy is sure to differ
    // from the good dictionary at `at`, which must lie inside it.
    const auto flipped = [&](std::size_t at) {
        std::string d = good;
        d[at] = static_cast<char>(d[at] ^ 0x55);
        return d;
    };
    struct Case {
        const char* what;
        std::string dictionary;
    };
    // In a zstd dictionary the magic number takes bytes 0 to 3 and the id bytes 4 to 7, with the
    // entropy tables after them; the offsets and the cut at 8 follow from that. Without the magic
    // number, as in the first case and in the zeros, zstd takes the file as raw content, and the
    // mismatch appears when entries are decoded.
    const Case cases[] = {
        {"magic number", flipped(0)},
        {"dictionary id", flipped(4)},
        {"entropy tables, refused", flipped(40)},
        {"entropy tables, taken", flipped(10)},
        {"cut to its header", good.substr(0, 8)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"zeros", std::string(good.size(), '\0')},
        {"another dictionary", test_support::fixture_overmaps_dictionary()},
    };
    const ZzipEntries entries{{"B.map", to_compact(test_support::make_map_file(0, 0, 0, "t_dirt"))},
                              {"D.map", to_compact(test_support::make_map_file(1, 0, 0, "t_grass"))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // The archive is made with the good dictionary and just the file beside it is damaged, so
        // the entries themselves are not at fault.
        write_test_archive(tmp / "maps" / "A.zzip", entries, good);
        write_test_file(tmp / "maps.dict", c.dictionary);
        const WorldStorage s = open_world_storage(tmp.path());
        EXPECT_EQ(error_of([&] { read_world_file(s, "maps/A/B.map"); }), "damaged dictionary maps.dict");
        const std::vector<std::exception_ptr> many =
            read_world_files(s, {"maps/A/D.map"}, [](std::size_t, std::string_view) {});
        EXPECT_EQ(error_of([&] { if (many[0]) std::rethrow_exception(many[0]); }), "damaged dictionary maps.dict");
    }
    // A new archive cannot be written with a dictionary zstd refuses either.
    TempDir tmp;
    write_test_file(tmp / "maps.dict", flipped(40));
    WorldStorage s = open_world_storage(tmp.path());
    // Succeeds, because a new entry is kept uncompressed in memory; the dictionary is first needed
    // when the archive is written.
    write_world_file(s, "maps/N/C.map", "[]");
    EXPECT_EQ(error_of([&] { write_changed_archives(s); }), "damaged dictionary maps.dict");
}

// A file that does not fit on the disk is named, with the system's error.
TEST(WorldStorage, WritingOnAFullDiskNamesTheFile) {
    // Holds 256 KiB, half of what big.bin needs, while the tiny a.txt fits.
    test_support::SmallDisk disk(256 * 1024);
    // Where such a disk cannot be mounted the test is skipped with the reason, not failed.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    WorldStorage s = open_world_storage(disk.path());
    write_world_file(s, "a.txt", "a");
    write_world_file(s, "sub/big.bin", test_support::SmallDisk::ballast(512 * 1024));
    EXPECT_EQ(error_of([&] { write_changed_archives(s); }),
              "writing sub/big.bin: No space left on device (os error 28)");
    // The files written before the failure stay: the call does not undo them.
    EXPECT_EQ(read_test_file(disk / "a.txt"), "a");
}

TEST(WorldStorage, WriteFailureKeepsEarlierFiles) {
    TempDir tmp;
    write_test_file(tmp / "blocker", "a file where a folder is needed");
    WorldStorage s = open_world_storage(tmp.path());
    write_world_file(s, "a.txt", "a");
    // Needs a folder named blocker where a file stands, so creating it fails; a.txt is written
    // before that.
    write_world_file(s, "blocker/inner.txt", "b");
    // The cause depends on the system, so the check asks for some failure and leaves its text
    // open.
    EXPECT_NE(error_of([&] { write_changed_archives(s); }), "");
    EXPECT_EQ(read_test_file(tmp / "a.txt"), "a");
    EXPECT_EQ(read_test_file(tmp / "blocker"), "a file where a folder is needed");
}

// Covers the steps in their order: byte order marks at the start are dropped, two in a row as
// well, then one line starting with '#' up to its line feed, and the rest is parsed as a single
// JSON value. The steps are not repeated, so a mark or a second '#' line after the first line is a
// syntax error. A '#' line without a line feed has no body, which differs from an empty one.
TEST(WorldStorage, ParseSaveText) {
    struct Case {
        std::string text;
        const char* json;      // expected value, or nullptr
        const char* message;   // expected error when json is nullptr
    };
    const std::string bom = "\xEF\xBB\xBF";
    // The UTF-8 messages count bytes from 0. In the text with E2 82 inside a string, '[' and the
    // quote are bytes 0 and 1, and the closing quote breaks the sequence after two good bytes: 2
    // bytes from index 2. After "[1]" the same two bytes end the text, so they are incomplete from
    // index 3. ED A0 would start a surrogate, which UTF-8 forbids, so ED alone is reported.
    const Case cases[] = {
        {"{\"a\":1}", "{\"a\":1}", nullptr},
        {" \n{\"a\":1} \r\n", "{\"a\":1}", nullptr},
        {"# version 39\n{\"a\":1}", "{\"a\":1}", nullptr},
        {"# version 39\r\n{\"a\":1}", "{\"a\":1}", nullptr},
        {bom + bom + "# version 39\n{\"a\":1}", "{\"a\":1}", nullptr},
        {bom + "[1,2]", "[1,2]", nullptr},
        {"#\n7", "7", nullptr},
        {"# no line feed", nullptr, "missing JSON body"},
        {bom + "#", nullptr, "missing JSON body"},
        {"", nullptr, "incomplete JSON"},
        {bom, nullptr, "incomplete JSON"},
        {"#\n", nullptr, "incomplete JSON"},
        {"# one\n" + bom + "{}", nullptr, "syntax error"},
        {"# one\n# two\n{}", nullptr, "syntax error"},
        {"{} []", nullptr, "extra data"},
        {"\xFF{}", nullptr, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"[\"\xE2\x82\"]", nullptr, "invalid utf-8 sequence of 2 bytes from index 2"},
        {"[1]\xE2\x82", nullptr, "incomplete utf-8 byte sequence from index 3"},
        {"[\"\xED\xA0\x80\"]", nullptr, "invalid utf-8 sequence of 1 bytes from index 2"},
        {"[\"\xC3\xA9\"]", "[\"\xC3\xA9\"]", nullptr},
    };
    for (const Case& c : cases) {
        if (c.json) {
            // Compares parsed values, not texts, so white space around the body makes no
            // difference.
            EXPECT_EQ(parse_save_text(c.text), parse_json(c.json)) << c.text;
        } else {
            EXPECT_EQ(error_of([&] { parse_save_text(c.text); }), c.message) << c.text;
        }
    }
}

}  // namespace
}  // namespace corvane
