#include "storage/scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "storage/scan_records.h"
#include "storage/world_storage.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

namespace fs = std::filesystem;
using test_support::SpecialFile;
using test_support::TempDir;
using test_support::write_test_archive;
using test_support::write_test_file;

std::string save_json(std::string_view player_members) {
    return fmt::format(R"({{"turn":1,"player":{{{}}}}})", player_members);
}

// Flips one byte of a file; a negative offset counts from the end.
void flip_byte(const fs::path& file, long offset) {
    std::string bytes = test_support::read_test_file(file);
    std::size_t at = offset < 0 ? bytes.size() - static_cast<std::size_t>(-offset)
                                : static_cast<std::size_t>(offset);
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x5A);
    write_test_file(file, bytes);
}

// Offset of the compressed data of an archive's first entry.
long first_entry_data(std::string_view name) { return 24 + 8 + static_cast<long>(name.size()) + 16; }

// The scan's result in the records' JSON form.
Json scan_json(const fs::path& save_folder) { return scan_result_to_json(scan_save_folder(save_folder)); }

std::vector<std::string> world_and_save(const Json& scan) {
    std::vector<std::string> out;
    for (const Json& c : member(scan, "characters").as_array())
        out.push_back(fmt::format("{}|{}|{}", get_string(member(c, "world_name")).value_or("?"),
                                  get_string(member(c, "save")).value_or("?"),
                                  get_string(member(c, "name")).value_or("?")));
    return out;
}

TEST(SaveFolderScan, FindsCharactersAndReportsBrokenWorldsAndSaves) {
    TempDir tmp;
    const fs::path saves = tmp / "saves";

    // A plain world; a save in a sub-folder and the world's other files are not characters.
    const fs::path plain = saves / "World";
    write_test_file(plain / "mods.json", "[]");
    write_test_file(plain / "master.gsav", "{}");
    write_test_file(plain / "b.sav", save_json(R"("name":"Bo","location":[1,2,3])"));
    write_test_file(plain / "a.sav", save_json(R"("name":"Al")"));
    write_test_file(plain / "maps" / "x.sav", save_json(R"("name":"Deep")"));

    // Map files in archives; a save that lives in an archive at the top of the world
    // is a character, one inside an archived map folder is not.
    const fs::path packed = saves / "apple";
    write_test_file(packed / "mods.json", "[]");
    write_test_archive(packed / "maps" / "A.zzip",
                       {{"1.map", "[]"}, {"x.sav", save_json(R"("name":"Hidden")")}});
    write_test_archive(packed / "pack.zzip",
                       {{"c.sav", "\xEF\xBB\xBF# version 1\n" + save_json(R"("name":"Cy")")}});
    write_test_file(packed / "d.sav", save_json(R"("name":"Di","location":{"x":5})"));

    // A damaged archive index makes the whole world unreadable.
    const fs::path damaged = saves / "damaged";
    write_test_file(damaged / "mods.json", "[]");
    write_test_file(damaged / "a.sav", save_json(R"("name":"Lost")"));
    write_test_archive(damaged / "maps" / "B.zzip", {{"1.map", "[]"}});
    flip_byte(damaged / "maps" / "B.zzip", -1);

    // Without "mods.json" a folder is no world, whatever it holds.
    write_test_file(saves / "nomods" / "a.sav", save_json(R"("name":"Nobody")"));
    // A world without character saves yields nothing.
    write_test_file(saves / "empty" / "mods.json", "[]");
    // "mods.json" may be anything, a folder too.
    fs::create_directories(saves / "modsdir" / "mods.json");
    write_test_file(saves / "modsdir" / "m.sav", save_json(R"("name":"Mo")"));
    // Plain files in the save folder are skipped.
    write_test_file(saves / "notes.txt", "x");

    // Broken saves, and names that do not count as character saves.
    const fs::path broken = saves / "broken";
    write_test_file(broken / "mods.json", "[]");
    write_test_file(broken / "bad.sav", "not json");
    write_test_file(broken / "empty.sav", "{}");
    write_test_file(broken / "num.sav", save_json(R"("name":5)"));
    write_test_file(broken / "noplayer.sav", R"({"player":"Ann"})");
    write_test_file(broken / "A.SAV", "not json");
    write_test_file(broken / ".sav", "not json");
    write_test_file(broken / "maps\\a.sav", "not json");
    write_test_file(broken / "x.sav.bak", "not json");
    write_test_file(broken / "zz.sav", save_json(R"("name":"Zed","location":null)"));
    write_test_file(broken / "a.b.sav", save_json(R"("name":"Ab","location":7)"));
    write_test_archive(broken / "packed.zzip", {{"c.sav", save_json(R"("name":"Gone")")}});
    flip_byte(broken / "packed.zzip", first_entry_data("c.sav") + 1);

    const Json scan = scan_json(saves);

    EXPECT_EQ(world_and_save(scan), (std::vector<std::string>{
                                        "World|a.sav|Al",
                                        "World|b.sav|Bo",
                                        "apple|c.sav|Cy",
                                        "apple|d.sav|Di",
                                        "broken|a.b.sav|Ab",
                                        "broken|zz.sav|Zed",
                                        "modsdir|m.sav|Mo",
                                    }));
    const JsonArray& characters = member(scan, "characters").as_array();
    ASSERT_EQ(characters.size(), 7u);
    EXPECT_EQ(to_compact(characters[0]),
              fmt::format(R"({{"world":{},"save":"a.sav","world_name":"World","name":"Al",)"
                          R"("location":null}})",
                          to_compact(Json(display_path(plain)))));
    EXPECT_EQ(to_compact(member(characters[1], "location")), "[1,2,3]");
    EXPECT_EQ(to_compact(member(characters[3], "location")), R"({"x":5})");
    EXPECT_EQ(to_compact(member(characters[4], "location")), "7");
    ASSERT_EQ(scan.as_object().size(), 2u);
    EXPECT_EQ(scan.as_object().begin()->key(), "characters");

    // Errors come world by world in listing order, and within a world in file order.
    const std::string not_json = error_of([] { parse_save_text("not json"); });
    const std::string bad = "角色数据或名称格式无效";
    std::map<std::string, std::vector<std::string>> errors_of_world = {
        // The archive as the walk names it, with the system's separator.
        {"damaged",
         {fmt::format("{}: reading {}: zzip index checksum mismatch", display_path(damaged),
                      display_path(fs::path("maps") / "B.zzip"))}},
        {"broken",
         {
             fmt::format("{} / bad.sav: {}", display_path(broken), not_json),
             fmt::format("{} / c.sav: reading packed.zzip: entry c.sav: zzip entry checksum mismatch",
                         display_path(broken)),
             fmt::format("{} / empty.sav: {}", display_path(broken), bad),
             fmt::format("{} / noplayer.sav: {}", display_path(broken), bad),
             fmt::format("{} / num.sav: {}", display_path(broken), bad),
         }},
    };
    std::vector<std::string> expected_errors;
    for (const std::string& entry : list_directory(saves)) {
        auto it = errors_of_world.find(entry);
        if (it != errors_of_world.end())
            expected_errors.insert(expected_errors.end(), it->second.begin(), it->second.end());
    }
    std::vector<std::string> errors;
    for (const Json& e : member(scan, "errors").as_array()) errors.emplace_back(e.as_string());
    EXPECT_EQ(errors, expected_errors);

    // The scan's value reads back as a ScanResult.
    ScanResult result = scan_result_from_json(scan);
    EXPECT_EQ(result.characters.size(), 7u);
    EXPECT_EQ(result.characters[0].world, plain);
    EXPECT_EQ(result.errors, expected_errors);
}

// The scan done one world after the other with each world's full storage
// (open_world_storage, list_world_files, read_world_file): the result that
// the scan, with its lighter opening and its worlds scanned in parallel, must
// give exactly.
Json scan_world_by_world(const fs::path& saves) {
    ScanResult result;
    for (const std::string& entry : list_directory(saves)) {
        const fs::path world = saves / path_from_utf8(entry);
        if (!test_support::is_folder(world) || !path_exists(world / "mods.json")) continue;
        const std::string shown = display_path(world);
        std::vector<RelPath> files;
        std::optional<WorldStorage> storage;
        try {
            storage = open_world_storage(world);
            files = list_world_files(*storage);
        } catch (const Error& e) {
            result.errors.push_back(fmt::format("{}: {}", shown, e.full_text()));
            continue;
        }
        for (const RelPath& file : files) {
            if (file.components().size() != 1 || file.extension() != "sav") continue;
            try {
                const Json save = parse_save_text(read_world_file(*storage, file));
                const Json& name = member(member(save, "player"), "name");
                if (!name.is_string()) {
                    result.errors.push_back(fmt::format("{} / {}: 角色数据或名称格式无效", shown, file.text()));
                    continue;
                }
                result.characters.push_back(Character{world, path_from_utf8(file.text()), display_name(entry),
                                                      std::string(name.get_string()),
                                                      member(member(save, "player"), "location")});
            } catch (const Error& e) {
                result.errors.push_back(fmt::format("{} / {}: {}", shown, file.text(), e.full_text()));
            }
        }
    }
    std::stable_sort(result.characters.begin(), result.characters.end(), [](const Character& a, const Character& b) {
        return std::pair(a.world.native(), a.save.native()) < std::pair(b.world.native(), b.save.native());
    });
    return scan_result_to_json(result);
}

TEST(SaveFolderScan, SameResultAsWorldByWorldWithTheFullStorage) {
    TempDir tmp;
    const fs::path saves = tmp / "saves";
    // A raw dictionary that the archived saves below use: without it they do not decode.
    const std::string dictionary = "o.0.0 overmap layers and more of their usual text, a raw dictionary";
    const std::string uses_dictionary = fmt::format(R"("name":"Over","location":"{}")", dictionary);
    // Worlds of every kind that the scan's own opening must treat as the full storage does.
    std::vector<std::function<void(const fs::path&)>> kinds = {
        [&](const fs::path& w) {  // saves loose and archived, good and broken
            write_test_file(w / "a.sav", save_json(R"("name":"Al")"));
            write_test_file(w / "bad.sav", "not json");
            write_test_file(w / "maps" / "x.sav", save_json(R"("name":"Deep")"));
            write_test_archive(w / "maps" / "A.zzip", {{"1.map", "[]"}, {"y.sav", save_json(R"("name":"In")")}});
            write_test_archive(w / "packed.zzip", {{"c.sav", save_json(R"("name":"Gone")")}});
            flip_byte(w / "packed.zzip", first_entry_data("c.sav") + 1);
        },
        [&](const fs::path& w) {  // one file named by two archives, spelled differently
            write_test_file(w / "a.sav", save_json(R"("name":"Al")"));
            write_test_archive(w / "maps" / "A.zzip", {{"B\\c.map", "[]"}});
            write_test_archive(w / "maps" / "A" / "B.zzip", {{"c.map", "[]"}});
        },
        [&](const fs::path& w) {  // an overmap archive's entries land at the top: one names a map file
            write_test_file(w / "a.sav", save_json(R"("name":"Al")"));
            write_test_archive(w / "maps" / "A.zzip", {{"1.map", "[]"}});
            write_test_archive(w / "overmaps" / "o.zzip", {{"maps/A/1.map", "[]"}});
        },
        [&](const fs::path& w) {  // a duplicate before a broken index: the duplicate is met first
            write_test_archive(w / "maps" / "A.zzip", {{"B/c.map", "[]"}});
            write_test_archive(w / "maps" / "A" / "B.zzip", {{"c.map", "[]"}});
            write_test_archive(w / "overmaps" / "o.zzip", {{"o.0.0", "x"}});
            flip_byte(w / "overmaps" / "o.zzip", -1);
        },
        [&](const fs::path& w) {  // a broken index before a duplicate
            write_test_archive(w / "maps" / "A.zzip", {{"1.map", "[]"}});
            flip_byte(w / "maps" / "A.zzip", -1);
            write_test_archive(w / "maps" / "B.zzip", {{"C/d.map", "[]"}});
            write_test_archive(w / "maps" / "B" / "C.zzip", {{"d.map", "[]"}});
        },
        [&](const fs::path& w) {  // an unsafe entry name
            write_test_archive(w / "maps" / "A.zzip", {{"1.map", "[]"}, {"../x.map", "[]"}});
        },
        [&](const fs::path& w) {  // archived saves at the top, one hiding a loose save of the same path
            write_test_file(w / "overmaps.dict", dictionary);
            write_test_file(w / "a.sav", save_json(R"("name":"Loose")"));
            write_test_archive(w / "pack.zzip", {{"a.sav/", save_json(R"("name":"Packed")")},
                                                 {"sub/b.sav", save_json(R"("name":"Sub")")}});
            write_test_archive(w / "overmaps" / "o.zzip",
                               {{"o.0.0", "x"}, {"z.sav", save_json(uses_dictionary)}},
                               dictionary);
        },
        [&](const fs::path& w) {  // an archive needing a dictionary the world lacks
            write_test_archive(w / "overmaps" / "o.zzip", {{"z.sav", save_json(uses_dictionary)}}, dictionary);
        },
        [&](const fs::path& w) {  // names and values that are no character
            write_test_file(w / "num.sav", save_json(R"("name":5)"));
            write_test_file(w / "A.SAV", "not json");
            write_test_file(w / "a.b.sav", save_json(R"("name":"Ab","location":7)"));
            write_test_archive(w / "below.mm1" / "x.zzip", {{"q.sav", "not json"}});
        },
    };
    std::vector<std::string> parts = {"duplicate archived entry", "unsafe relative path",
                                      "zzip index checksum mismatch", "entry ../x.map",
                                      "zzip entry checksum mismatch", R"("name":"Packed")", R"("name":"Over")",
                                      "A.zzip: zzip index checksum mismatch"};
    // Names with a drive part ("C:"), links and FIFOs exist on Linux only:
    // Windows reads such a name as a drive and makes neither of the others in a folder.
    if (!test_support::running_on_windows()) {
        kinds.push_back([&](const fs::path& w) {  // a loose save whose name has a drive part
            write_test_file(w / "C:x.sav", save_json(R"("name":"Drive")"));
        });
        kinds.push_back([&](const fs::path& w) {  // equal components, yet two files: one path has a drive prefix
            write_test_archive(w / "C:" / "p.zzip", {{"e.sav", save_json(R"("name":"Drive")")}});
            write_test_archive(w / "q.zzip", {{"e.sav", save_json(R"("name":"Plain")")}});
        });
        kinds.push_back([&](const fs::path& w) {  // a link inside the world
            write_test_file(w / "a.sav", save_json(R"("name":"Al")"));
            fs::create_symlink(w / "a.sav", w / "b.sav");
        });
        kinds.push_back([&](const fs::path& w) {  // a FIFO inside the world (never read: the walk refuses it)
            write_test_file(w / "a.sav", save_json(R"("name":"Al")"));
            test_support::make_special_file(w / "p.sav", SpecialFile::fifo);
        });
        parts.insert(parts.end(), {"symlink in world", "special file in world", R"("name":"Plain")", "C:x.sav",
                                   "C:/e.sav", "reading maps/A.zzip"});
    }
    // More worlds than most machines have cores, so that they are scanned side by side.
    for (std::size_t i = 0; i < 3 * kinds.size(); ++i) {
        const fs::path world = saves / path_from_utf8(fmt::format("w{}", (i * 7) % (3 * kinds.size())));
        write_test_file(world / "mods.json", "[]");
        kinds[i % kinds.size()](world);
    }
    write_test_file(saves / "nomods" / "a.sav", save_json(R"("name":"Nobody")"));

    const Json expected = scan_world_by_world(saves);
    EXPECT_EQ(to_compact(scan_json(saves)), to_compact(expected));
    // Each kind of world shows in the expected result, so none is vacuous.
    const std::string text = to_compact(expected);
    for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << part;
    // Neither a loose save hidden by an archived one nor saves below the top.
    EXPECT_EQ(text.find(R"("name":"Loose")"), std::string::npos);
    EXPECT_EQ(text.find(R"("name":"In")"), std::string::npos);
    EXPECT_EQ(text.find(R"("name":"Sub")"), std::string::npos);
}

// The scan reads each archive's header and index and the saves: an entry
// that is no save is never decoded, even in an archive that holds a save.
TEST(SaveFolderScan, DecodesNoEntryButTheSaves) {
    TempDir tmp;
    const fs::path world = tmp / "saves" / "w";
    write_test_file(world / "mods.json", "[]");
    std::string broken = test_support::rle_zstd_frame(300 * 1024, 'm');
    broken.resize(broken.size() - 4);  // stops short: decoding it fails
    const std::string save = save_json(R"("name":"Over")");
    std::string frame(ZSTD_compressBound(save.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), save.data(), save.size(), 3));
    write_test_file(world / "overmaps" / "o.zzip", test_support::assemble_test_archive({{"o.0.0", broken}, {"z.sav", frame}}));
    write_test_file(world / "maps" / "A.zzip", test_support::assemble_test_archive({{"1.map", broken}}));
    EXPECT_EQ(world_and_save(scan_json(tmp / "saves")), (std::vector<std::string>{"w|z.sav|Over"}));
    EXPECT_TRUE(member(scan_json(tmp / "saves"), "errors").as_array().empty());
}

TEST(SaveFolderScan, OrdersByBytesOfWorldThenSave) {
    // Windows names ignore case, so that "b" there would be the same entry as
    // "B": "c" stands in for it (the bytes still put "B" before "a" before it).
    const std::string b = test_support::running_on_windows() ? "c" : "b";
    const std::vector<std::string> worlds{b, "w2", "B", "a", "w10"};
    const std::vector<std::string> saves{b + ".sav", "B.sav", "a10.sav", "a2.sav"};
    TempDir tmp;
    for (const std::string& world : worlds) {
        write_test_file(tmp / world / "mods.json", "[]");
        for (const std::string& save : saves) write_test_file(tmp / world / save, save_json(R"("name":"n")"));
    }
    std::vector<std::string> expected;
    for (const std::string& world : {std::string("B"), std::string("a"), b, std::string("w10"), std::string("w2")})
        for (const std::string& save : {std::string("B.sav"), std::string("a10.sav"), std::string("a2.sav"), b + ".sav"})
            expected.push_back(fmt::format("{}|{}|n", world, save));
    EXPECT_EQ(world_and_save(scan_json(tmp.path())), expected);
}

TEST(SaveFolderScan, EmptyFolderAndFolderReachedThroughLinks) {
    TempDir tmp;
    fs::create_directories(tmp / "saves");
    EXPECT_EQ(to_compact(scan_json(tmp / "saves")), R"({"characters":[],"errors":[]})");

    // Wine, where the Windows tests run, cannot create links.
    if (test_support::running_on_windows()) GTEST_SKIP() << "links cannot be made here";
    write_test_file(tmp / "real" / "w" / "mods.json", "[]");
    write_test_file(tmp / "real" / "w" / "a.sav", save_json(R"("name":"Al")"));
    fs::create_directory_symlink(tmp / "real" / "w", tmp / "saves" / "linked");
    fs::create_directory_symlink(tmp / "real", tmp / "saves-link");
    EXPECT_EQ(world_and_save(scan_json(tmp / "saves")),
              std::vector<std::string>{"linked|a.sav|Al"});
    EXPECT_EQ(world_and_save(scan_json(tmp / "saves-link")),
              std::vector<std::string>{"w|a.sav|Al"});
}

TEST(SaveFolderScan, UnusableSaveFolderFails) {
    TempDir tmp;
    write_test_file(tmp / "file", "x");
    const std::string prefix = "存档目录不存在或不是文件夹：";
    EXPECT_EQ(error_of([&] { scan_save_folder(tmp / "missing"); }),
              prefix + (tmp / "missing").string());
    EXPECT_EQ(error_of([&] { scan_save_folder(tmp / "file"); }), prefix + (tmp / "file").string());
    EXPECT_EQ(error_of([] { scan_save_folder(fs::path()); }), prefix);
}

TEST(SaveFolderScan, PathsThatAreNotUtf8) {
    if (!test_support::invalid_names_can_be_made()) GTEST_SKIP() << "names that are not Unicode cannot be made here";
    const std::string invalid = "path contains invalid UTF-8 characters";
    {
        // An accepted character in a world whose name is not UTF-8 fails the scan.
        TempDir tmp;
        write_test_file(tmp / "ok" / "mods.json", "[]");
        write_test_file(tmp / "ok" / "a.sav", save_json(R"("name":"Al")"));
        const fs::path world = test_support::path_with_invalid_name(tmp.path());
        write_test_file(world / "mods.json", "[]");
        write_test_file(world / "a.sav", save_json(R"("name":"Al")"));
        EXPECT_EQ(error_of([&] { scan_save_folder(tmp.path()); }), invalid);
    }
    {
        // So does an accepted save whose file name is not UTF-8.
        TempDir tmp;
        write_test_file(tmp / "ok" / "mods.json", "[]");
        write_test_file(test_support::path_with_invalid_name(tmp / "ok", ".sav"), save_json(R"("name":"Al")"));
        EXPECT_EQ(error_of([&] { scan_save_folder(tmp.path()); }), invalid);
    }
    {
        // A broken save there is only an error line, with the path in display form.
        TempDir tmp;
        const fs::path world = test_support::path_with_invalid_name(tmp.path());
        write_test_file(world / "mods.json", "[]");
        write_test_file(test_support::path_with_invalid_name(world, ".sav"), "{}");
        Json scan = scan_json(tmp.path());
        EXPECT_EQ(to_compact(scan),
                  fmt::format(R"({{"characters":[],"errors":[{}]}})",
                              to_compact(Json(display_path(world) + " / bad\uFFFD.sav: 角色数据或名称格式无效"))));
    }
}

TEST(SaveFolderScan, WorldHoldingASpecialFileIsAnErrorLineAndTheScanGoesOn) {
    TempDir tmp;
    const fs::path saves = tmp / "saves";
    write_test_file(saves / "good" / "mods.json", "[]");
    write_test_file(saves / "good" / "a.sav", save_json(R"("name":"Al")"));
    // A FIFO as a character save would block the read; a device would never end.
    const std::pair<const char*, SpecialFile> specials[] = {
        {"pipe.sav", SpecialFile::fifo},
        {"zero.sav", SpecialFile::zero_device},
    };
    std::map<std::string, std::string> error_of_world;
    std::string skipped;
    for (const auto& [name, kind] : specials) {
        const fs::path world = saves / name;  // one world per special file
        write_test_file(world / "mods.json", "[]");
        write_test_file(world / "b.sav", save_json(R"("name":"Bo")"));
        const std::string made = test_support::make_special_file(world / name, kind);
        if (!made.empty()) {
            skipped += made + "\n";
            fs::remove_all(world);
            continue;
        }
        error_of_world[name] =
            fmt::format("{}: special file in world: {}", world.string(), (world / name).string());
    }

    test_support::Watchdog watchdog(20);
    const Json scan = scan_json(saves);
    EXPECT_EQ(world_and_save(scan), (std::vector<std::string>{"good|a.sav|Al"}));
    std::vector<std::string> expected_errors;
    for (const std::string& entry : list_directory(saves)) {
        auto it = error_of_world.find(entry);
        if (it != error_of_world.end()) expected_errors.push_back(it->second);
    }
    std::vector<std::string> errors;
    for (const Json& e : member(scan, "errors").as_array()) errors.emplace_back(e.as_string());
    EXPECT_EQ(errors, expected_errors);
    if (!skipped.empty()) GTEST_SKIP() << "cases left out: " << skipped;
}

}  // namespace
}  // namespace corvane
