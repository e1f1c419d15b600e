/*
 * Tests the zzip writer, the whole-archive reader and the listing from two sides: archives from
 * write_zzip_archive are taken apart byte by byte, and archives put together by hand are fed to
 * the readers. The helpers build up in layers, from integers to frames, entries, an index and a
 * complete archive, each able to produce a part that is wrong in one chosen way while the rest
 * stays right. An archive is a 24-byte header, the entries and then a flexbuffers index called the
 * footer, whose length and checksum stand in the header. Later tests cover size limits, selective
 * decoding and the shared decode budget.
 */
#include "storage/zzip.h"

#include "core/error.h"
#include "support/system.h"
#include "support/world_builder.h"

#include <flatbuffers/flexbuffers.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>
#include <zdict.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using test_support::error_of;

namespace fs = std::filesystem;

// Must equal the seed the archive code uses, or each checksum made here would be refused and the
// failure cases would stop at the wrong check.
constexpr std::uint64_t seed = 0x1337C0DE;

// ---- byte helpers ---------------------------------------------------------

void put32(std::string& s, std::uint32_t v) {
    // Writes the lowest byte first whatever the machine's own order: 0x184D2A5F becomes 5F 2A 4D
    // 18.
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
void put64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
}
// Inverse of put64: starts at the highest byte, at + 7, and shifts down to the lowest. The caller
// must make sure that 8 bytes follow `at`. Without the cast to unsigned char, a byte of 0x80 or
// more could be sign-extended and spoil the bits above it.
std::uint64_t get64(const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint64_t xxh(std::string_view s) { return XXH64(s.data(), s.size(), seed); }

std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// ---- fixtures ---------------------------------------------------------------

using test_support::assemble_test_archive;
using test_support::rle_zstd_frame;

// A folder that lives as long as the object, for the listing, which takes a path and not bytes.
// Two random numbers in the name keep test processes running side by side apart.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / fmt::format("corvane-zzip-{:08x}{:08x}", rd(), rd());
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code does not throw for a file system error, which in a
        // destructor would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Replaces a file of the same name, which lets loops reuse one name. The stream is closed when
    // the function returns, so the bytes are written out before the caller opens the path.
    fs::path write(const std::string& name, std::string_view bytes) const {
        fs::path p = path_ / name;
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    fs::path path_;
};

// A map file of the game's kind: one submap with coordinates, terrain runs,
// furniture and items, varied by `n`.
std::string map_file_text(unsigned n) {
    // Within one build the same `n` gives the same text. The + 1 matters because this generator
    // turns a seed of 0 into 1, so 0 and 1 would otherwise produce the same file. The order in
    // which the rng() arguments of one format call are evaluated is left to the compiler, so do
    // not compare against a stored text.
    std::minstd_rand rng(n + 1);
    static const char* terrain[] = {"t_grass", "t_dirt", "t_floor", "t_wall", "t_pavement",
                                    "t_shrub", "t_tree_young", "t_water_sh"};
    static const char* furniture[] = {"f_chair", "f_table", "f_bed", "f_dresser", "f_locker"};
    static const char* items[] = {"rock", "stick", "can_beans", "bandages", "flashlight"};
    std::string s = fmt::format(R"([{{"version":33,"coordinates":[{},{},{}],"turn_last_touched":{},)",
                                static_cast<int>(rng() % 360) - 180, static_cast<int>(rng() % 360),
                                static_cast<int>(rng() % 3) - 1, 5000000 + rng() % 100000);
    s += R"("temperature":0,"terrain":[)";
    // Adds runs of 1 to 30 cells until at least 144 are covered; the last run may go past that.
    for (int cells = 0; cells < 144;) {
        int run = 1 + static_cast<int>(rng() % 30);
        if (cells) s += ',';
        s += fmt::format(R"(["{}",{}])", terrain[rng() % 8], run);
        cells += run;
    }
    s += R"(],"radiation":[0,144],"furniture":[)";
    for (unsigned i = 0, k = rng() % 6; i < k; ++i) {
        s += fmt::format(R"({}[{},{},"{}"])", i ? "," : "", rng() % 12, rng() % 12, furniture[rng() % 5]);
    }
    s += R"(],"items":[)";
    for (unsigned i = 0, k = rng() % 5; i < k; ++i) {
        s += fmt::format(R"({}{},{},[{{"typeid":"{}","charges":{}}}])", i ? "," : "", rng() % 12,
                         rng() % 12, items[rng() % 5], rng() % 10);
    }
    s += R"(],"traps":[],"fields":[],"cosmetics":[],"spawns":[],"vehicles":[],"partial_constructions":[]}])";
    return s;
}

// A zstd dictionary trained on map file texts, built once for the whole file.
const std::string& trained_dictionary() {
    // Initialised on first use by the lambda, then shared. The samples use the numbers 1000 to
    // 1399, while sample_entries uses 0 to 11, so the dictionary is not trained on the very texts
    // it later compresses.
    static const std::string dict = [] {
        std::string samples;
        // The trainer wants all samples joined in one buffer plus the length of each, in the same
        // order.
        std::vector<std::size_t> sizes;
        for (unsigned i = 0; i < 400; ++i) {
            std::string t = map_file_text(1000 + i);
            samples += t;
            sizes.push_back(t.size());
        }
        std::string d(16 * 1024, '\0');
        std::size_t n = ZDICT_trainFromBuffer(d.data(), d.size(), samples.data(), sizes.data(),
                                              static_cast<unsigned>(sizes.size()));
        // Must come before the resize: on failure `n` is an error code in the form of a huge size,
        // not a length.
        if (ZDICT_isError(n)) throw std::runtime_error(ZDICT_getErrorName(n));
        d.resize(n);
        return d;
    }();
    return dict;
}

// Assembles an archive from raw entry bytes and an index, with a correct header.
std::string assemble(std::string_view content, std::string_view footer) {
    // Header layout: magic at 0, the number 16 at 4, the footer length at 8 and its checksum at
    // 16, so content begins at 24. The 16 counts the two 8-byte fields that follow it. The
    // checksum is taken over whatever footer is passed, so a malformed index still gets past the
    // checksum test and reaches the check it is meant for.
    std::string a;
    put32(a, 0x184D2A5F);
    put32(a, 16);
    put64(a, footer.size());
    put64(a, xxh(footer));
    a += content;
    a += footer;
    return a;
}

// Layout of a zstd skippable frame: magic, 32-bit payload length, payload. It takes 8 bytes more
// than its payload.
std::string frame(std::uint32_t magic, std::string_view payload) {
    std::string f;
    put32(f, magic);
    put32(f, static_cast<std::uint32_t>(payload.size()));
    f += payload;
    return f;
}

std::string checksum_payload(std::string_view data) {
    std::string p;
    put64(p, xxh(data));
    return p;
}

// A well-formed entry: name frame, checksum frame, data.
std::string entry(std::string_view name, std::string_view data) {
    // The checksum covers the stored data, not the decompressed contents. It is computed from the
    // data as given, so broken zstd data still carries a matching checksum unless it is altered
    // afterwards. Metadata takes 24 bytes plus the name: 8 and the name, then 8 and 8. For "a" the
    // data therefore starts 25 bytes into the entry.
    return frame(0x184D2A50, name) + frame(0x184D2A51, checksum_payload(data)) + std::string(data);
}

std::string zstd_frame(std::string_view contents) {
    std::string out(ZSTD_compressBound(contents.size()), '\0');
    // The one-shot call records the content size in the frame, which is what sets it apart from
    // zstd_frame_without_size.
    std::size_t n = ZSTD_compress(out.data(), out.size(), contents.data(), contents.size(), 3);
    out.resize(n);
    return out;
}

// Offset and length exactly as they go into the index. Nothing checks them here, so tests can
// state impossible values.
struct IndexEntry {
    std::string name;
    std::uint64_t offset;
    std::uint64_t len;
};

// Writes "entries" without "meta", so archives built with it also show that the readers manage
// without "meta". The builder sorts the keys of a map when it closes it, and equal keys both stay,
// which RepeatedIndexKeys relies on.
std::string index_of(const std::vector<IndexEntry>& entries) {
    flexbuffers::Builder b;
    b.Map([&] {
        b.Map("entries", [&] {
            for (const auto& e : entries) {
                b.Key(e.name);
                b.Map([&] {
                    b.UInt("offset", e.offset);
                    b.UInt("len", e.len);
                });
            }
        });
    });
    b.Finish();
    return as_string(b.GetBuffer());
}

// Hands a fresh builder to `f`, which may write any root at all, including one that is not a map.
template <class F>
std::string flex(F f) {
    flexbuffers::Builder b;
    f(b);
    b.Finish();
    return as_string(b.GetBuffer());
}

// An archive with one entry of raw bytes at offset 24 described by a correct index.
std::string single_entry_archive(const std::string& name, const std::string& entry_bytes) {
    // 24 is the header's size, so the entry is the first and only content.
    return assemble(entry_bytes, index_of({{name, 24, entry_bytes.size()}}));
}

// A zstd frame that does not declare its content size.
std::string zstd_frame_without_size(std::string_view contents) {
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // With the flag off, a reader learns the size only by decoding, so a limit cannot be enforced
    // from the frame header alone.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(contents.size()), '\0');
    std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), contents.data(), contents.size());
    out.resize(n);
    return out;
}

// Contents and names with edge cases: an empty file, a name outside ASCII, bytes that are not
// text, and a capital letter that sorts ahead of all the lower-case names.
ZzipEntries sample_entries() {
    ZzipEntries e;
    for (unsigned i = 0; i < 12; ++i) {
        // For i = 5 the name is "maps/1.1.0/10.15.0.map".
        e[fmt::format("maps/{}.{}.0/{}.{}.0.map", i / 4, i % 4, i * 2, i * 3)] = map_file_text(i);
    }
    e["o.0.0"] = "";
    // Length 10 counts the four leading bytes and " bytes"; without it the string would end at the
    // zero byte and be empty.
    e["z\xC3\xA9/binary"] = std::string("\0\x01\xFF\x80 bytes", 10);
    e["Zupper"] = "upper case sorts before lower case";
    return e;
}

// ---- writing and reading ----------------------------------------------------

TEST(Zzip, RoundTripWithTrainedDictionary) {
    const std::string& dict = trained_dictionary();
    // An ID of 0 would mean that the buffer is not a proper zstd dictionary. Frames would then not
    // record one, and the last check of this test, decoding without it, could not fail with the
    // "wrong dictionary" error.
    ASSERT_GT(ZDICT_getDictID(dict.data(), dict.size()), 0u);
    ZzipEntries entries = sample_entries();
    std::string archive = write_zzip_archive(entries, dict);

    EXPECT_EQ(read_zzip_archive(archive, dict), entries);

    TempDir dir;
    std::vector<std::string> names = list_zzip_entries(dir.write("a.zzip", archive));
    std::vector<std::string> expected;
    for (const auto& [name, contents] : entries) expected.push_back(name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.front(), "Zupper");  // ascending byte order
    EXPECT_EQ(names.back(), "z\xC3\xA9/binary");

    // The entries really use the dictionary: without it they do not decode.
    EXPECT_EQ(error_of([&] { read_zzip_archive(archive, ""); }),
              std::string("entry Zupper: ") + ZSTD_getErrorString(ZSTD_error_dictionary_wrong));
}

TEST(Zzip, HeaderEntriesAndMeta) {
    const std::string& dict = trained_dictionary();
    ZzipEntries entries = sample_entries();
    std::string archive = write_zzip_archive(entries, dict);

    ASSERT_GE(archive.size(), 24u);
    // Spelled out as bytes instead of built with put32, so a mistake in the helper cannot hide one
    // in the writer.
    EXPECT_EQ(archive.substr(0, 8), std::string("\x5F\x2A\x4D\x18\x10\x00\x00\x00", 8));
    const std::uint64_t footer_len = get64(archive, 8);
    // Has to stop the test on failure: a longer footer would make the subtraction in the next line
    // wrap around.
    ASSERT_LE(footer_len, archive.size() - 24);
    const std::string footer = archive.substr(archive.size() - footer_len);
    EXPECT_EQ(get64(archive, 16), xxh(footer));
    const std::uint64_t content_end = archive.size() - footer_len;

    const auto* data = reinterpret_cast<const std::uint8_t*>(footer.data());
    // The accessors that follow trust the buffer's inner offsets, so it is verified before they
    // walk it.
    ASSERT_TRUE(flexbuffers::VerifyBuffer(data, footer.size()));
    flexbuffers::Map root = flexbuffers::GetRoot(data, footer.size()).AsMap();
    ASSERT_EQ(root.Keys().size(), 2u);
    EXPECT_STREQ(root.Keys()[0].AsKey(), "entries");
    EXPECT_STREQ(root.Keys()[1].AsKey(), "meta");
    flexbuffers::Map meta = root["meta"].AsMap();
    EXPECT_TRUE(meta["content_end"].IsUInt());
    EXPECT_EQ(meta["content_end"].AsUInt64(), content_end);
    EXPECT_TRUE(meta["total_content_size"].IsUInt());
    // Counts the stored bytes of all entries, their metadata frames included, and not the size of
    // the decompressed contents.
    EXPECT_EQ(meta["total_content_size"].AsUInt64(), content_end - 24);

    // Entries lie back to back from offset 24 in name order; each is a name
    // frame, a checksum frame and one zstd frame that records its size and
    // the dictionary.
    flexbuffers::Map index = root["entries"].AsMap();
    ASSERT_EQ(index.size(), entries.size());
    // Grows by each entry's length. Matching every offset on the way and content_end after the
    // loop rules out gaps, overlaps and stray bytes before the footer.
    std::uint64_t expected_offset = 24;
    std::size_t i = 0;
    for (const auto& [name, contents] : entries) {
        SCOPED_TRACE(name);
        ASSERT_EQ(std::string(index.Keys()[i].AsKey()), name);
        // Keys and values are parallel vectors, so the same position must be used for both; `i`
        // moves on only after the key has been compared.
        flexbuffers::Map e = index.Values()[i++].AsMap();
        ASSERT_TRUE(e["offset"].IsUInt());
        ASSERT_TRUE(e["len"].IsUInt());
        const std::uint64_t offset = e["offset"].AsUInt64();
        const std::uint64_t len = e["len"].AsUInt64();
        EXPECT_EQ(offset, expected_offset);
        expected_offset += len;
        const std::string bytes = archive.substr(offset, len);
        // Skips the 24 bytes of metadata and the name: for "o.0.0", with five letters, the data
        // starts at 29.
        const std::string data = bytes.substr(24 + name.size());
        EXPECT_EQ(bytes.substr(0, 24 + name.size()),
                  frame(0x184D2A50, name) + frame(0x184D2A51, checksum_payload(data)));
        // The frame's own length must equal all that remains, so nothing may follow it within the
        // entry.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(data.data(), data.size()), data.size());
        EXPECT_EQ(ZSTD_getFrameContentSize(data.data(), data.size()), contents.size());
        EXPECT_EQ(ZSTD_getDictID_fromFrame(data.data(), data.size()),
                  ZDICT_getDictID(dict.data(), dict.size()));
    }
    EXPECT_EQ(expected_offset, content_end);
}

TEST(Zzip, EmptyArchive) {
    std::string archive = write_zzip_archive({}, trained_dictionary());
    const std::uint64_t footer_len = get64(archive, 8);
    EXPECT_EQ(archive.size(), 24 + footer_len);
    const std::string footer = archive.substr(24);
    flexbuffers::Map root =
        flexbuffers::GetRoot(reinterpret_cast<const std::uint8_t*>(footer.data()), footer.size()).AsMap();
    EXPECT_EQ(root["entries"].AsMap().size(), 0u);
    EXPECT_EQ(root["meta"].AsMap()["content_end"].AsUInt64(), 24u);
    EXPECT_EQ(root["meta"].AsMap()["total_content_size"].AsUInt64(), 0u);
    // The archive was written with a dictionary but is read without one, which works because there
    // is no frame to decode.
    EXPECT_TRUE(read_zzip_archive(archive, "").empty());
    TempDir dir;
    EXPECT_TRUE(list_zzip_entries(dir.write("e.zzip", archive)).empty());
}

TEST(Zzip, WriterRefusesNamesItCouldNotReadBack) {
    // Keys in a flexbuffers map end at the first zero byte, so "a\0b" would come back from the
    // index as "a".
    EXPECT_EQ(error_of([] { write_zzip_archive({{std::string("a\0b", 3), "x"}}, ""); }),
              "zzip entry name contains a zero byte");
    // The offending byte appears in the message as U+FFFD, so the message itself stays valid
    // UTF-8.
    EXPECT_EQ(error_of([] { write_zzip_archive({{"bad\xFF", "x"}}, ""); }),
              "zzip entry name is not valid UTF-8: bad\xEF\xBF\xBD");
}

TEST(Zzip, DictionaryLoadFailureIsReported) {
    // A dictionary with the zstd dictionary magic but a damaged body; zstd
    // reports the failed dictionary set-up as an allocation error.
    std::string bad("\x37\xA4\x30\xEC" "garbage-garbage-garbage", 27);
    EXPECT_EQ(error_of([&] { write_zzip_archive({{"a", "x"}}, bad); }),
              ZSTD_getErrorString(ZSTD_error_memory_allocation));
    // The archive itself is in order and its frame needs no dictionary, so the failure can come
    // only from loading `bad`.
    std::string archive = single_entry_archive("a", entry("a", zstd_frame("x")));
    EXPECT_EQ(error_of([&] { read_zzip_archive(archive, bad); }),
              ZSTD_getErrorString(ZSTD_error_memory_allocation));
    // The reader's callers tell it apart by its kind, which context keeps; an
    // entry's own fault has none. (The writer's zstd reports the dictionary
    // only when it compresses, like any other compression failure.)
    EXPECT_EQ(test_support::error_kind_of([&] { read_zzip_archive(archive, bad); }), ErrorKind::damaged_dictionary);
    // The index says "a" while the name frame says "b": a fault of the entry, with a good
    // dictionary argument.
    const std::string misnamed = single_entry_archive("a", entry("b", zstd_frame("x")));
    EXPECT_EQ(error_of([&] { read_zzip_archive(misnamed, ""); }), "entry a: zzip entry name mismatch");
    EXPECT_EQ(test_support::error_kind_of([&] { read_zzip_archive(misnamed, ""); }), ErrorKind::none);
}

// ---- what the readers accept ------------------------------------------------

TEST(Zzip, ReaderAcceptsOtherConformingLayouts) {
    // Every case below stores this one frame under the name "a", so all of them must read back as
    // the same single entry.
    const std::string data = zstd_frame("hello");
    struct Case {
        const char* what;
        std::string archive;
    };
    const std::string swapped = frame(0x184D2A51, checksum_payload(data)) + frame(0x184D2A50, "a") + data;
    // The first pair holds a wrong name and a wrong checksum. A reader that kept the first frame
    // of each kind would fail on both.
    const std::string repeated = frame(0x184D2A50, "wrong") + frame(0x184D2A51, checksum_payload("x")) +
                                 frame(0x184D2A50, "a") + frame(0x184D2A51, checksum_payload(data)) + data;
    const std::string plain = entry("a", data);
    // The payload has 11 bytes: the checksum in the first 8 and three more that must be ignored.
    const std::string long_checksum =
        frame(0x184D2A50, "a") + frame(0x184D2A51, checksum_payload(data) + "pad") + data;
    // Passes the entry's true length to `make`, so each index describes the entry correctly and
    // differs only in how it is encoded.
    auto with_index = [&](auto make) {
        return assemble(plain, flex([&](flexbuffers::Builder& b) { make(b, plain.size()); }));
    };
    const std::vector<Case> cases = {
        {"frames in opposite order", single_entry_archive("a", swapped)},
        {"repeated frames, the later wins", single_entry_archive("a", repeated)},
        {"checksum frame longer than 8 bytes", single_entry_archive("a", long_checksum)},
        {"signed integers and no meta", with_index([](flexbuffers::Builder& b, std::size_t len) {
             // The writer stores both numbers as unsigned; signed ones must be accepted too, as
             // long as they are not negative.
             b.Map([&] {
                 b.Map("entries", [&] {
                     b.Map("a", [&] {
                         b.Int("offset", 24);
                         b.Int("len", static_cast<std::int64_t>(len));
                     });
                 });
             });
         })},
        {"indirect integers, extra keys, shared keys", with_index([](flexbuffers::Builder& b, std::size_t len) {
             b.Map([&] {
                 b.Map("entries", [&] {
                     b.Map("a", [&] {
                         // Indirect numbers are stored apart from the map's slots and have types
                         // of their own, so a reader that tested for plain integers only would
                         // miss them.
                         b.IndirectUInt("offset", 24);
                         b.IndirectInt("len", static_cast<std::int64_t>(len));
                         b.String("note", "ignored");
                     });
                 });
                 b.String("meta", "not looked at");
             });
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZzipEntries got;
        // Comparing the error text with "" makes an exception show up as a readable difference
        // under the case's name, and the loop goes on.
        EXPECT_EQ(error_of([&] { got = read_zzip_archive(c.archive, ""); }), "");
        EXPECT_EQ(got, (ZzipEntries{{"a", "hello"}}));
        TempDir dir;
        EXPECT_EQ(list_zzip_entries(dir.write("x.zzip", c.archive)), std::vector<std::string>{"a"});
    }
}

// ---- failures -----------------------------------------------------------------

enum class Op { read, list };

// Each case breaks one thing and leaves whatever is checked earlier in order, so the message shows
// which check caught it. The reader and the listing word some faults differently, so a case names
// the operation it applies to. Faults inside an entry carry the prefix "entry a: ", while faults
// of the header or the index do not.
TEST(Zzip, EveryFailureHasItsMessage) {
    const std::string data = zstd_frame("contents of a");
    const std::string good = entry("a", data);
    const std::size_t good_len = good.size();
    // Builds no valid footer: everything after the length field is zero. That is enough for cases
    // that must fail before the footer checksum is compared. `total` can also cut the header
    // short; with 12, only half of the footer length remains.
    auto header_only = [](std::uint32_t magic, std::uint32_t size, std::uint64_t footer_len, std::size_t total) {
        std::string a;
        put32(a, magic);
        put32(a, size);
        put64(a, footer_len);
        a.resize(total, '\0');
        return a;
    };
    auto corrupt_footer_checksum = [&] {
        std::string a = single_entry_archive("a", good);
        // Byte 16 is the lowest byte of the checksum stored in the header; the footer itself stays
        // intact.
        a[16] ^= 1;
        return a;
    };
    auto with_index = [&](auto make) {
        return assemble(good, flex([&](flexbuffers::Builder& b) { make(b); }));
    };
    // Wraps `fields` in the maps "entries" and "a", so a case has to state only the values that it
    // gets wrong.
    auto entry_map = [&](auto fields) {
        return with_index([&](flexbuffers::Builder& b) {
            b.Map([&] { b.Map("entries", [&] { b.Map("a", [&] { fields(b); }); }); });
        });
    };
    std::string flipped_data = good;
    // Changed after the checksum was computed, so the entry must fail its checksum before zstd
    // sees the data.
    flipped_data.back() ^= 0x40;
    // This text goes through entry(), which gives it a matching checksum, so here the error must
    // come from zstd.
    std::string bad_zstd_data = "this is no zstd frame";

    struct Case {
        const char* what;
        Op op;
        std::string archive;
        std::string message;
    };
    // Some numbers sit right at a boundary. A 64-byte archive has 40 bytes after its header, so a
    // footer of 41 is one too long. An offset of 23 points one byte into the header, and good_len
    // + 1 reaches one byte into the footer. In the overflow case 24 + (2^64 - 9) wraps around to
    // 15, which a check of the plain sum would take for a position inside the content.
    const std::vector<Case> cases = {
        // header
        {"7 bytes", Op::read, std::string("\x5F\x2A\x4D\x18\x10\x00\x00", 7), "invalid zzip header"},
        {"wrong magic", Op::read, header_only(0x184D2A5E, 16, 0, 64), "invalid zzip header"},
        {"wrong frame size", Op::read, header_only(0x184D2A5F, 15, 0, 64), "invalid zzip header"},
        {"list: wrong magic", Op::list, header_only(0xFD2FB528, 16, 0, 64), "invalid zzip header"},
        {"list: wrong frame size", Op::list, header_only(0x184D2A5F, 24, 0, 64), "invalid zzip header"},
        {"12 bytes", Op::read, header_only(0x184D2A5F, 16, 0, 12), "truncated zzip"},
        {"20 bytes, footer length 0", Op::read, header_only(0x184D2A5F, 16, 0, 20), "truncated zzip"},
        {"20 bytes, footer length 1", Op::read, header_only(0x184D2A5F, 16, 1, 20), "invalid zzip footer length"},
        {"footer longer than the archive", Op::read, header_only(0x184D2A5F, 16, 41, 64),
         "invalid zzip footer length"},
        {"list: 20 bytes", Op::list, header_only(0x184D2A5F, 16, 0, 20), "unexpected end of file"},
        {"list: footer longer than the file", Op::list, header_only(0x184D2A5F, 16, 41, 64),
         "invalid zzip index size"},
        {"footer checksum", Op::read, corrupt_footer_checksum(), "zzip footer checksum mismatch"},
        {"list: footer checksum", Op::list, corrupt_footer_checksum(), "zzip index checksum mismatch"},
        // index structure
        {"hostile index", Op::read, assemble(good, "\x7F\xFF\xFF\xFF\x24\x04"), "invalid flexbuffers data"},
        {"list: hostile index", Op::list, assemble(good, "\x7F\xFF\xFF\xFF\x24\x04"), "invalid flexbuffers data"},
        {"empty index", Op::read, assemble(good, ""), "invalid flexbuffers data"},
        {"root not a map", Op::read, assemble(good, flex([](auto& b) { b.UInt(24); })), "missing zzip entries"},
        {"no entries", Op::read, with_index([](auto& b) { b.Map([&] { b.UInt("meta", 1); }); }),
         "missing zzip entries"},
        {"entries not a map", Op::read,
         with_index([](auto& b) { b.Map([&] { b.Vector("entries", [&] { b.UInt(24); }); }); }),
         "missing zzip entries"},
        {"list: root not a map", Op::list, assemble(good, flex([](auto& b) { b.String("x"); })), "missing entries"},
        {"list: no entries", Op::list, with_index([](auto& b) { b.Map([&] { b.UInt("entriez", 1); }); }),
         "missing entries"},
        {"list: entries not a map", Op::list,
         with_index([](auto& b) { b.Map([&] { b.String("entries", "a"); }); }), "missing entries"},
        // index values
        {"entry not a map", Op::read,
         with_index([](auto& b) { b.Map([&] { b.Map("entries", [&] { b.UInt("a", 24); }); }); }),
         "entry a: missing offset"},
        {"no offset", Op::read, entry_map([&](auto& b) { b.UInt("len", good_len); }), "entry a: missing offset"},
        {"negative offset", Op::read,
         entry_map([&](auto& b) {
             b.Int("offset", -1);
             b.UInt("len", good_len);
         }),
         "entry a: missing offset"},
        {"fractional offset", Op::read,
         entry_map([&](auto& b) {
             // The value is the right offset, but a floating-point type counts as no offset at
             // all.
             b.Double("offset", 24.0);
             b.UInt("len", good_len);
         }),
         "entry a: missing offset"},
        {"no len", Op::read, entry_map([&](auto& b) { b.UInt("offset", 24); }), "entry a: missing length"},
        {"negative len", Op::read,
         entry_map([&](auto& b) {
             // The offset is correct so that the length is what gets refused.
             b.UInt("offset", 24);
             b.Int("len", -5);
         }),
         "entry a: missing length"},
        {"len as text", Op::read,
         entry_map([&](auto& b) {
             // Text is not converted to a number, even when it reads like one.
             b.UInt("offset", 24);
             b.String("len", "27");
         }),
         "entry a: missing length"},
        // bounds
        {"offset below 24", Op::read, assemble(good, index_of({{"a", 23, good_len}})), "entry a: zzip entry bounds"},
        {"past the content end", Op::read, assemble(good, index_of({{"a", 24, good_len + 1}})),
         "entry a: zzip entry bounds"},
        {"offset + len overflows", Op::read, assemble(good, index_of({{"a", 24, ~std::uint64_t{0} - 8}})),
         "entry a: zzip entry bounds"},
        {"huge offset", Op::read, assemble(good, index_of({{"a", ~std::uint64_t{0}, 1}})), "entry a: zzip entry bounds"},
        // entry metadata
        {"len below 8", Op::read, assemble(good, index_of({{"a", 24, 7}})), "entry a: zzip entry name mismatch"},
        {"no name frame", Op::read, single_entry_archive("a", frame(0x184D2A51, checksum_payload(data)) + data),
         "entry a: zzip entry name mismatch"},
        {"name differs", Op::read, single_entry_archive("a", entry("b", data)), "entry a: zzip entry name mismatch"},
        {"name is a prefix", Op::read, single_entry_archive("a", entry("ab", data)), "entry a: zzip entry name mismatch"},
        {"name not UTF-8", Op::read, single_entry_archive("a", entry("\xC3", data)),
         "entry a: invalid UTF-8 in zzip entry name"},
        {"frame longer than the entry", Op::read,
         single_entry_archive("a", frame(0x184D2A50, "a") + std::string("\x51\x2A\x4D\x18\xFF\x00\x00\x00", 8)),
         "entry a: truncated zzip metadata"},
        {"checksum frame of 7 bytes", Op::read,
         single_entry_archive("a", frame(0x184D2A50, "a") + frame(0x184D2A51, "1234567") + data),
         "entry a: truncated zzip"},
        {"unknown skippable frame", Op::read,
         single_entry_archive("a", frame(0x184D2A50, "a") + frame(0x184D2A51, checksum_payload(data)) +
                                       frame(0x184D2A52, "xx") + data),
         "entry a: unexpected zzip entry metadata"},
        {"no checksum frame", Op::read, single_entry_archive("a", frame(0x184D2A50, "a") + data),
         "entry a: zzip entry checksum mismatch"},
        {"data flipped", Op::read, single_entry_archive("a", flipped_data), "entry a: zzip entry checksum mismatch"},
        // contents
        {"not a zstd frame", Op::read, single_entry_archive("a", entry("a", bad_zstd_data)),
         std::string("entry a: ") + ZSTD_getErrorString(ZSTD_error_prefix_unknown)},
        {"truncated zstd frame", Op::read, single_entry_archive("a", entry("a", data.substr(0, data.size() - 2))),
         "entry a: incomplete zstd frame"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.op == Op::read) {
            EXPECT_EQ(error_of([&] { read_zzip_archive(c.archive, ""); }), c.message);
        } else {
            fs::path p = dir.write("case.zzip", c.archive);
            EXPECT_EQ(error_of([&] { list_zzip_entries(p); }), c.message);
        }
    }
    // The listing reports a missing file with the system's text alone, without the path.
    EXPECT_EQ(error_of([&] { list_zzip_entries(dir.path() / "missing.zzip"); }),
              test_support::system_error_text(test_support::SystemError::no_such_file));
}

TEST(Zzip, AnyFlippedFooterByteIsDetected) {
    std::string archive = write_zzip_archive(sample_entries(), trained_dictionary());
    const std::size_t footer_at = archive.size() - get64(archive, 8);
    TempDir dir;
    // Flips one bit in every footer byte in turn. Both readers must compare the checksum before
    // they parse the index; otherwise some of these flips would surface as a structural error, or
    // as a changed name or offset.
    for (std::size_t i = footer_at; i < archive.size(); ++i) {
        SCOPED_TRACE(i);
        std::string damaged = archive;
        damaged[i] ^= 0x01;
        EXPECT_EQ(error_of([&] { read_zzip_archive(damaged, trained_dictionary()); }),
                  "zzip footer checksum mismatch");
        fs::path p = dir.write("f.zzip", damaged);
        EXPECT_EQ(error_of([&] { list_zzip_entries(p); }), "zzip index checksum mismatch");
    }
}

TEST(Zzip, ListingIgnoresDamagedEntries) {
    ZzipEntries entries = sample_entries();
    std::string archive = write_zzip_archive(entries, trained_dictionary());
    const std::size_t content_end = archive.size() - get64(archive, 8);
    // Overwrites all content and leaves header and index alone. The listing must not notice, as it
    // works from the index, while the reader finds no name frame in the first entry.
    for (std::size_t i = 24; i < content_end; ++i) archive[i] = '\xFF';
    TempDir dir;
    std::vector<std::string> names = list_zzip_entries(dir.write("d.zzip", archive));
    EXPECT_EQ(names.size(), entries.size());
    EXPECT_EQ(names.front(), entries.begin()->first);
    EXPECT_EQ(error_of([&] { read_zzip_archive(archive, trained_dictionary()); }),
              "entry " + entries.begin()->first + ": zzip entry name mismatch");
}

TEST(Zzip, RepeatedIndexKeys) {
    // The listing returns every key as stored, so that the storage can refuse
    // the archive; the reader keeps one entry per name.
    const std::string good = entry("a", zstd_frame("hello"));
    // Both keys describe the same bytes, so the two readings agree and the reader's result does
    // not depend on which one it keeps.
    const std::string archive = assemble(good, index_of({{"a", 24, good.size()}, {"a", 24, good.size()}}));
    TempDir dir;
    EXPECT_EQ(list_zzip_entries(dir.write("r.zzip", archive)), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(read_zzip_archive(archive, ""), (ZzipEntries{{"a", "hello"}}));
}

TEST(Zzip, ListingRefusesAnIndexOver64MiB) {
    // A sparse file large enough for the index, whose claimed length is one
    // byte over the listing's limit; the whole-archive reader has no such limit.
    TempDir dir;
    std::string header;
    put32(header, 0x184D2A5F);
    put32(header, 16);
    put64(header, zzip_max_index_size + 1);
    // The checksum field can stay 0 because the claimed length must be refused before the index is
    // read.
    put64(header, 0);
    fs::path p = dir.write("big.zzip", header);
    // The size is exactly what the header claims. A shorter file would give the same message for
    // being too short, and the limit would go untested. Extending the file this way writes no
    // data.
    fs::resize_file(p, 24 + zzip_max_index_size + 1);
    EXPECT_EQ(error_of([&] { list_zzip_entries(p); }), "invalid zzip index size");
}

TEST(Zzip, EntrySizeLimit) {
    // Under a bound for the archive above it, exactly 512 MiB is read; one
    // byte more is refused.
    const std::uint64_t bound = 2 * zzip_max_entry_size;
    {
        // An RLE frame describes its contents as a repeated byte, so the archive stays small while
        // the result is 512 MiB. The inner scope frees that result before the second archive is
        // read.
        std::string archive =
            single_entry_archive("big", entry("big", rle_zstd_frame(zzip_max_entry_size, 'x')));
        ZzipEntries got = read_zzip_archive(archive, "", bound);
        // Stops the test when there is no entry, as the next line dereferences begin().
        ASSERT_EQ(got.size(), 1u);
        const std::string& contents = got.begin()->second;
        EXPECT_EQ(contents.size(), zzip_max_entry_size);
        EXPECT_EQ(contents.front(), 'x');
        EXPECT_EQ(contents.back(), 'x');
    }
    std::string archive =
        single_entry_archive("big", entry("big", rle_zstd_frame(zzip_max_entry_size + 1, 'x')));
    EXPECT_EQ(error_of([&] { read_zzip_archive(archive, "", bound); }), "entry big: zzip entry too large");
}

TEST(Zzip, ArchiveSizeLimit) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // Frames that declare their sizes but hold only their first block: an
    // archive refused for its declared total has not been decoded at all
    // (decoding would stop at the missing blocks with another error).
    // The bound is 64 MiB, far above any real archive.
    auto declaring = [](std::uint64_t size) { return rle_zstd_frame(size, 'z').substr(0, 18); };
    // Adds up to 64 MiB and one byte, though each entry alone is far below the limit, so only a
    // running total can catch it.
    const std::string over = assemble_test_archive(
        {{"a", declaring(32 * MiB)}, {"b", declaring(16 * MiB)}, {"c", declaring(16 * MiB + 1)}});
    EXPECT_EQ(error_of([&] { read_zzip_archive(over, ""); }), "zzip archive too large");
    // Exactly 64 MiB passes the check of the total, and decoding then fails on the missing blocks.
    // That different error is the proof that the bound itself is allowed.
    const std::string exact = assemble_test_archive({{"a", declaring(32 * MiB)}, {"b", declaring(32 * MiB)}});
    EXPECT_EQ(error_of([&] { read_zzip_archive(exact, ""); }), "entry a: incomplete zstd frame");
    // Frames that declare nothing are stopped as soon as they pass it.
    const std::string undeclared = assemble_test_archive(
        {{"a", zstd_frame_without_size(std::string(48 * MiB, 'u'))},
         {"b", zstd_frame_without_size(std::string(16 * MiB + 1, 'u'))}});
    // 48 MiB and 16 MiB plus one byte pass the default bound only in the second entry.
    EXPECT_EQ(error_of([&] { read_zzip_archive(undeclared, ""); }), "zzip archive too large");

    // What comes out counts too, for frames that declare nothing; a small
    // bound keeps these cheap.
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        bool declared;
        bool refused;
    };
    // All cases run with a bound of 1000: 600 + 400 is accepted, 600 + 401 is refused, and the
    // single entry of 1001 exceeds it alone. The results must not depend on whether the frames
    // declare their sizes.
    const Case cases[] = {
        {"declared: exactly the bound", {600, 400}, true, false},
        {"declared: one byte over", {600, 401}, true, true},
        {"undeclared: exactly the bound", {600, 400}, false, false},
        {"undeclared: one byte over", {600, 401}, false, true},
        {"undeclared: one entry over", {1001}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZzipEntries expected;
        std::vector<std::pair<std::string, std::string>> entries;
        for (std::size_t size : c.sizes) {
            // Names follow the position, "a" and then "b", because the vector's size is read
            // before the entry is added.
            const std::string name(1, static_cast<char>('a' + entries.size()));
            expected[name] = std::string(size, 'z');
            const std::string& contents = expected[name];
            entries.emplace_back(name, c.declared ? zstd_frame(contents) : zstd_frame_without_size(contents));
        }
        const std::string archive = assemble_test_archive(entries);
        if (c.refused) {
            EXPECT_EQ(error_of([&] { read_zzip_archive(archive, "", 1000); }), "zzip archive too large");
        } else {
            EXPECT_EQ(read_zzip_archive(archive, "", 1000), expected);
        }
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(Zzip, ListingRefusesMoreEntriesThanTheArchiveHolds) {
    // Each entry takes at least its 24 bytes of metadata and its name; an
    // index of many names over a few bytes is refused before they are kept.
    TempDir dir;
    std::vector<IndexEntry> names;
    std::size_t least = 0;
    for (int i = 0; i < 1000; ++i) {
        // Every name claims the same 8 bytes at offset 24. The listing does not check entry
        // bounds, so only the number and length of the names matter.
        names.push_back({fmt::format("{:04}.map", i), 24, 8});
        // Each name has 8 letters, so an entry needs at least 32 bytes and the thousand need
        // 32000.
        least += 24 + names.back().name.size();
    }
    const std::string index = index_of(names);
    // One byte short, 31999 zeros, is refused; the next check passes with exactly 32000. The zeros
    // are no valid entries, which the listing does not mind.
    EXPECT_EQ(error_of([&] { list_zzip_entries(dir.write("few.zzip", assemble(std::string(least - 1, '\0'), index))); }),
              "invalid zzip index size");
    EXPECT_EQ(list_zzip_entries(dir.write("enough.zzip", assemble(std::string(least, '\0'), index))).size(), 1000u);
    // A name repeated next to itself may name the same entry: counted once.
    const std::string repeats = index_of(std::vector<IndexEntry>(1000, {"a", 24, 25}));
    // 25 bytes are room for one entry named "a", and that suffices for a thousand equal
    // neighbours, all of which are still returned.
    EXPECT_EQ(list_zzip_entries(dir.write("repeats.zzip", assemble(std::string(25, '\0'), repeats))).size(), 1000u);
}

TEST(Zzip, DecodingIsChargedToTheBudgetAndGivenBack) {
    // Archives decoding on many threads at once, charged to one small
    // budget: together they never hold much more than it (the limit and one
    // archive's decode), and everything comes back.
    constexpr std::uint64_t MiB = 1024 * 1024;
    // One entry declares its size and the other does not, so both ways of charging the budget are
    // exercised.
    const std::string contents(MiB, 'q');
    const std::string archive = assemble_test_archive(
        {{"a", zstd_frame_without_size(contents)}, {"b", zstd_frame(contents)}});
    ZzipReadOptions exact;
    exact.max_total = 2 * MiB;  // what the two entries hold
    // The most that one decode holds at any moment.
    DecodeBudget alone(1024 * MiB);
    // The budget of 1024 MiB is far above the need, so its peak shows what one decode uses without
    // any limit at work. The result is dropped at once.
    decode_zzip_archive(archive, "", exact, DecodeReservation(alone));
    const std::uint64_t one_decode = alone.peak();
    // The peak cannot be lower than the two contents of 1 MiB each; the upper bound leaves room
    // for working memory but catches a decode that holds far more.
    EXPECT_GE(one_decode, 2 * MiB);
    EXPECT_LE(one_decode, 6 * MiB);
    // Room for two finished results at most, while twelve threads compete for it.
    DecodeBudget budget(4 * MiB);
    std::vector<std::thread> threads;
    // Worker threads only count successes; the comparison with the expected number waits until
    // they have ended.
    std::atomic<int> right{0};
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                // The result carries its charge in `held`, which is released when `decoded` goes
                // out of scope at the end of each round. Without that release the budget could not
                // return to zero.
                DecodedZzip decoded = decode_zzip_archive(archive, "", exact, DecodeReservation(budget));
                // What is kept stays charged: both contents, at least.
                if (decoded.entries == ZzipEntries{{"a", contents}, {"b", contents}} &&
                    decoded.held.bytes() >= 2 * MiB)
                    ++right;
            }
        });
    }
    // The threads use the budget and the archive by reference, so they must end before those are
    // inspected or destroyed.
    for (std::thread& t : threads) t.join();
    // Twelve threads with four rounds each.
    EXPECT_EQ(right, 48);
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_GE(budget.peak(), 2 * MiB);
    // The limit may be exceeded, but by no more than a single decode, however many threads are
    // running.
    EXPECT_LE(budget.peak(), budget.limit() + one_decode);

    // The plain reader gives everything back on return, also when it fails.
    const std::uint64_t before = process_decode_budget().in_use();
    // This reader uses the budget shared by the whole process. Its use is compared with the
    // earlier value and not with zero, as other holders may exist.
    EXPECT_EQ(read_zzip_archive(archive, "").size(), 2u);
    EXPECT_EQ(error_of([&] { read_zzip_archive(archive, "", MiB); }), "zzip archive too large");
    EXPECT_EQ(process_decode_budget().in_use(), before);
}

TEST(Zzip, OnlyWantedEntriesAreDecoded) {
    // The others are still checked, but never decompressed: a frame that
    // does not decode is passed over.
    std::string broken = zstd_frame("never decoded");
    // Cut before the archive is assembled, so the stored checksum matches the shortened frame and
    // only decompression can fail.
    broken.pop_back();
    const std::string archive = assemble_test_archive({{"a.sav", zstd_frame("save")}, {"b.map", broken}});
    // Without a filter the broken frame is decoded and the whole read fails, which shows that the
    // success below comes from leaving it out.
    EXPECT_NE(error_of([&] { read_zzip_archive(archive, ""); }), "");
    ZzipReadOptions options;
    // Decides by name which entries are decompressed; the result holds only those.
    options.wanted = [](const std::string& name) { return name == "a.sav"; };
    EXPECT_EQ(decode_zzip_archive(archive, "", options).entries, (ZzipEntries{{"a.sav", "save"}}));
    std::string damaged = archive;
    // The first match for the name is in the entry's name frame, as the index comes last. Five
    // letters and the 16-byte checksum frame further on is the first byte of the data.
    damaged[damaged.find("b.map") + 5 + 16] ^= 0x55;  // the unwanted entry's data, its checksum now wrong
    EXPECT_EQ(error_of([&] { decode_zzip_archive(damaged, "", options); }), "entry b.map: zzip entry checksum mismatch");
}

}  // namespace
}  // namespace corvane
