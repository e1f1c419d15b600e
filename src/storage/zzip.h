#pragma once
// Zzip archives: the game's container for groups of small world files.
//
// An archive is a sequence of zstd frames: a 24-byte skippable header frame,
// then one entry per file (a name frame, a checksum frame and one zstd frame
// compressed with a shared dictionary), then a FlexBuffers index at the end of
// the file. All operations throw corvane::Error on failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "storage/decode_budget.h"

namespace corvane {

// Entry name -> decoded contents. Names are plain UTF-8 strings (no path
// checks happen here); std::map keeps them in ascending byte order, the order
// in which the writer stores them.
using ZzipEntries = std::map<std::string, std::string>;

// Largest decoded size of one entry (512 MiB); one byte more is refused.
inline constexpr std::uint64_t zzip_max_entry_size = std::uint64_t{512} * 1024 * 1024;
// Largest decoded size of all entries of one archive together (64 MiB); one
// byte more is refused. The largest real map archive decodes to 11 MB and a
// full 32 x 32 block of map files to about 33 MB; the bound leaves room for
// twice that and stops a small hostile archive from taking more.
inline constexpr std::uint64_t zzip_max_archive_size = std::uint64_t{64} * 1024 * 1024;
// Largest window a frame may ask the decoder to keep (8 MiB). Entries are
// compressed at level 3, whose window is at most 2 MiB; a frame asking for
// more fails with zstd's "Frame requires too much memory for decoding".
inline constexpr int zzip_max_window_log = 23;
// Largest index the listing accepts (64 MiB).
inline constexpr std::uint64_t zzip_max_index_size = std::uint64_t{64} * 1024 * 1024;

// An error of read_zzip_archive where one entry is at fault (its bounds,
// metadata, checksum or compressed data) names the entry: "entry <name>: "
// and the fault's own text. A dictionary that zstd cannot load, or cannot
// decode with an entry whose data passed their checksum (a damaged
// dictionary, or another one), fails with zstd's error text, of the kind
// ErrorKind::damaged_dictionary. write_zzip_archive fails with that kind too
// when zstd cannot load the dictionary or, with a dictionary, cannot
// compress: zstd takes a dictionary apart only when it first compresses.

// Builds the complete archive bytes for `entries`, each compressed at level 3
// with `dictionary` (raw zstd dictionary bytes).
std::string write_zzip_archive(const ZzipEntries& entries, std::string_view dictionary);

// How an archive is decoded.
struct ZzipReadOptions {
    // More than this many bytes of contents altogether fail with "zzip
    // archive too large": every entry is checked first, an archive whose
    // entries declare more is refused before anything is decoded, and
    // decoding stops once more has come out. Only tests pass another bound.
    std::uint64_t max_total = zzip_max_archive_size;
    // When set, only the entries whose names it accepts are decoded and
    // returned; the others are still located and checked (bounds, name,
    // checksum, declared size) but never decompressed.
    std::function<bool(const std::string&)> wanted;
};

// Decoded entries together with the share of the decode budget that their
// bytes hold: given back when `held` is dropped or released.
struct DecodedZzip {
    ZzipEntries entries;
    DecodeReservation held;
};

// Decodes every entry of a complete archive held in memory. The contents
// (their buffers as they grow) and the decompression context are charged to
// `held` as they grow, on top of what it holds (the archive's bytes, when the
// caller charged them); what the decoding no longer needs is given back.
DecodedZzip decode_zzip_archive(std::string_view archive, std::string_view dictionary,
                                const ZzipReadOptions& options, DecodeReservation held = {});

// The same, giving the budget back on return.
ZzipEntries read_zzip_archive(std::string_view archive, std::string_view dictionary,
                              std::uint64_t max_total = zzip_max_archive_size);

// The entry names of the archive file at `path`, in the order its index
// stores them. Reads only the header and the index, never the entries; the
// index is charged to the decode budget while it is checked. An index naming
// more entries than the archive's contents can hold (each takes at least 24
// bytes and its name) is refused as "invalid zzip index size".
std::vector<std::string> list_zzip_entries(const std::filesystem::path& path);

}  // namespace corvane
