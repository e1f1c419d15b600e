#include "storage/zzip.h"

#include "core/error.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/input_file.h"

#include <flatbuffers/flexbuffers.h>
#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace corvane {

namespace {

// Every frame but an entry's compressed data is a zstd skippable frame: a
// magic of the skippable range, the payload size (4 bytes each), the payload.
constexpr std::uint32_t skippable_first = 0x184D2A50;
constexpr std::uint32_t skippable_last = 0x184D2A5F;
constexpr std::size_t frame_size_at = 4;
constexpr std::size_t frame_header_size = 8;

// The header frame's payload: the footer's length, then its checksum.
constexpr std::uint32_t header_magic = 0x184D2A5F;
constexpr std::uint32_t header_payload_size = 16;
constexpr std::size_t footer_length_at = frame_header_size;
constexpr std::size_t footer_checksum_at = footer_length_at + sizeof(std::uint64_t);
constexpr std::size_t header_size = frame_header_size + header_payload_size;
static_assert(header_size == 24);

// An entry: a name frame, a checksum frame holding the checksum of the
// compressed data, then the compressed data.
constexpr std::uint32_t name_frame_magic = 0x184D2A50;
constexpr std::uint32_t checksum_frame_magic = 0x184D2A51;
constexpr std::uint32_t checksum_payload_size = sizeof(std::uint64_t);
// The bytes of an entry besides its name and its compressed data: the two
// frame headers and the checksum.
constexpr std::size_t entry_metadata_size = 2 * frame_header_size + checksum_payload_size;
static_assert(entry_metadata_size == 24);

constexpr std::uint64_t checksum_seed = 0x1337C0DE;
constexpr int compression_level = 3;

std::uint32_t load_u32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

std::uint64_t load_u64(const char* p) {
    return std::uint64_t{load_u32(p)} | std::uint64_t{load_u32(p + 4)} << 32;
}

void store_u32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

void store_u64(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

std::uint64_t checksum(std::string_view bytes) {
    return XXH64(bytes.data(), bytes.size(), checksum_seed);
}

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Throws the zstd error name when `code` is an error code.
void check_zstd(std::size_t code) {
    if (ZSTD_isError(code)) fail(ZSTD_getErrorName(code));
}

// The index of an archive, checked structurally before any value is read, so a
// damaged or hostile index can never make the reader leave the buffer.
flexbuffers::Map decode_index(std::string_view footer, const char* missing_entries_message) {
    if (footer.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) fail("flexbuffers buffer too large");
    const auto* data = reinterpret_cast<const std::uint8_t*>(footer.data());
    // The reuse tracker keeps verification linear in the buffer size even when
    // many references point at the same vector.
    std::vector<std::uint8_t> reuse_tracker;
    if (!flexbuffers::VerifyBuffer(data, footer.size(), &reuse_tracker)) {
        fail("invalid flexbuffers data");
    }
    flexbuffers::Reference root = flexbuffers::GetRoot(data, footer.size());
    if (!root.IsMap()) fail(missing_entries_message);
    flexbuffers::Reference entries = root.AsMap()["entries"];
    if (!entries.IsMap()) fail(missing_entries_message);
    flexbuffers::Map map = entries.AsMap();
    if (map.Keys().size() != map.Values().size()) {
        fail("invalid flexbuffers data: map keys and values differ in number");
    }
    return map;
}

// A non-negative integer of the index (signed or unsigned, inline or indirect).
std::optional<std::uint64_t> index_integer(const flexbuffers::Reference& ref) {
    if (ref.IsUInt()) return ref.AsUInt64();
    if (ref.IsInt()) {
        std::int64_t v = ref.AsInt64();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// What zstd reports when it cannot decode an entry's data.
class ZstdDecodeFault : public Error {
public:
    using Error::Error;
};

// One entry's contents, or the news that there are more than the limit.
struct Decompressed {
    std::string contents;
    bool over_limit = false;
};

// Decodes one entry's compressed data: a zstd stream read to its end, stopping
// once more than `limit` has come out. Fails only past the entry size limit;
// past a smaller `limit` the caller is told so. The stream writes straight
// into the result, sized at first to what the first frame declares (or one
// block) and grown to the limit when more comes out, never beyond: whether
// anything follows is seen through one more byte outside it. Each buffer of the result is
// charged to `held` before it is made (while the old one still lives, both),
// and so is the context's memory as the frame needs it.
Decompressed decompress_entry(ZSTD_DCtx* dctx, std::string_view data, std::uint64_t limit, DecodeReservation& held,
                              std::uint64_t& context_charged) {
    const std::uint64_t cap = std::min(limit, zzip_max_entry_size);
    const std::uint64_t step = ZSTD_DStreamOutSize();
    std::uint64_t size = step;
    std::string out;
    std::uint64_t out_charged = 0;  // the buffer's capacity, as charged
    auto make_room = [&](std::uint64_t capacity) {
        if (capacity <= out.capacity()) return;
        held.grow(capacity);
        // A new buffer of just this capacity (growing `out` in place could
        // double it), holding what came out so far.
        std::string bigger;
        bigger.reserve(static_cast<std::size_t>(capacity));
        bigger.append(out);
        out.swap(bigger);
        bigger = std::string();
        const std::uint64_t now = out.capacity();
        held.resize(held.bytes() - capacity - out_charged + now);
        out_charged = now;
    };
    unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
        // Room for one byte beyond the declared size, so that the end of the
        // stream shows without growing the result. It is only reserved: no
        // more than `first_size_limit` is filled before anything has come
        // out, whatever a frame declares.
        constexpr std::uint64_t first_size_limit = 4 << 20;
        make_room(std::min<std::uint64_t>(declared + 1, cap));
        size = std::min<std::uint64_t>(declared, first_size_limit) + 1;
    }
    size = std::min(size, cap);
    make_room(size);
    out.resize(static_cast<std::size_t>(size));
    std::size_t written = 0;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::size_t pending = 0;  // non-zero while a frame is unfinished
    char beyond = 0;          // where a byte past the limit would go
    while (in.pos < in.size || pending != 0) {
        // Full: twice the size within the room reserved for what the frame
        // declares; beyond it, room up to the cap at once. Only a frame that
        // declares no size or a wrong one gets that far; one buffer that
        // large comes from the system and goes back to it when freed, where
        // buffers growing step by step would leave their freed memory with
        // the allocator.
        if (written == out.size() && written < cap) {
            std::uint64_t next = std::min<std::uint64_t>(2 * written, out.capacity());
            if (next <= written) {
                make_room(cap);
                next = cap;
            }
            out.resize(static_cast<std::size_t>(next));
        }
        const bool at_cap = written == out.size();
        ZSTD_outBuffer ob = at_cap ? ZSTD_outBuffer{&beyond, 1, 0}
                                   : ZSTD_outBuffer{out.data() + written, out.size() - written, 0};
        std::size_t ret = ZSTD_decompressStream(dctx, &ob, &in);
        // The context grows its buffers to what a frame asks for (the window
        // is bounded by zzip_max_window_log).
        const std::uint64_t context = ZSTD_sizeof_DCtx(dctx);
        if (context > context_charged) {
            held.grow(context - context_charged);
            context_charged = context;
        }
        if (ZSTD_isError(ret)) throw ZstdDecodeFault(ZSTD_getErrorName(ret));
        if (at_cap && ob.pos > 0) {
            if (cap == zzip_max_entry_size) fail("zzip entry too large");
            return {std::string(), true};
        }
        written += ob.pos;
        pending = ret;
        // All input taken and the output not filled: nothing more can come out.
        if (in.pos == in.size && ob.pos < ob.size && ret != 0) fail("incomplete zstd frame");
    }
    out.resize(written);
    // A buffer much larger than its contents is given back.
    if (out.capacity() > 2 * written + step) {
        out.shrink_to_fit();
        held.resize(held.bytes() - out_charged + out.capacity());
    }
    return {std::move(out), false};
}

// The decoded size that an entry's compressed data declares in its first
// frame; zero when it declares none (decoding still counts what comes out).
std::uint64_t declared_size(std::string_view data) {
    unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return 0;
    return declared;
}

// A fault of one entry, named: "entry <name>: <fault>".
Error entry_error(const std::string& entry, const Error& fault) {
    return fault.context(fmt::format("entry {}", lossy_utf8(entry)));
}

[[noreturn]] void fail_entry(const std::string& entry, std::string message) {
    throw entry_error(entry, Error(std::move(message)));
}

[[noreturn]] void fail_archive_too_large() { fail("zzip archive too large"); }

}  // namespace

std::string write_zzip_archive(const ZzipEntries& entries, std::string_view dictionary) {
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx) fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
    check_zstd(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, compression_level));
    try {
        check_zstd(ZSTD_CCtx_loadDictionary(cctx.get(), dictionary.data(), dictionary.size()));
    } catch (const Error& e) {
        throw e.with_kind(ErrorKind::damaged_dictionary);
    }

    std::string out(header_size, '\0');
    flexbuffers::Builder fbb;
    std::size_t root = fbb.StartMap();
    fbb.Key("entries");
    std::size_t index = fbb.StartMap();
    for (const auto& [name, contents] : entries) {
        // The index keys are zero-terminated and the reader demands UTF-8:
        // refuse names that could not be read back.
        if (name.find('\0') != std::string::npos) {
            fail("zzip entry name contains a zero byte");
        }
        if (!is_valid_utf8(name)) {
            fail(fmt::format("zzip entry name is not valid UTF-8: {}", lossy_utf8(name)));
        }
        if (name.size() > std::numeric_limits<std::uint32_t>::max()) fail("zzip entry name too long");
        // An entry the reader would refuse must not be written.
        if (contents.size() > zzip_max_entry_size) fail("zzip entry too large");

        const std::size_t offset = out.size();
        const std::size_t data_at = offset + entry_metadata_size + name.size();
        const std::size_t bound = ZSTD_compressBound(contents.size());
        out.resize(data_at + bound);
        std::size_t written = ZSTD_compress2(cctx.get(), out.data() + data_at, bound,
                                             contents.data(), contents.size());
        // zstd takes the dictionary apart on its first use, here: into a
        // buffer of the bound, only the dictionary can make it fail.
        if (ZSTD_isError(written) && !dictionary.empty())
            throw Error(ZSTD_getErrorName(written)).with_kind(ErrorKind::damaged_dictionary);
        check_zstd(written);
        out.resize(data_at + written);

        char* p = out.data() + offset;
        store_u32(p, name_frame_magic);
        store_u32(p + frame_size_at, static_cast<std::uint32_t>(name.size()));
        std::memcpy(p + frame_header_size, name.data(), name.size());
        p += frame_header_size + name.size();
        store_u32(p, checksum_frame_magic);
        store_u32(p + frame_size_at, checksum_payload_size);
        store_u64(p + frame_header_size, checksum(std::string_view(out).substr(data_at)));

        fbb.Key(name);
        std::size_t entry = fbb.StartMap();
        fbb.UInt("offset", offset);
        fbb.UInt("len", out.size() - offset);
        fbb.EndMap(entry);
    }
    fbb.EndMap(index);
    const std::uint64_t content_end = out.size();
    fbb.Key("meta");
    std::size_t meta = fbb.StartMap();
    fbb.UInt("content_end", content_end);
    fbb.UInt("total_content_size", content_end - header_size);
    fbb.EndMap(meta);
    fbb.EndMap(root);
    fbb.Finish();
    const std::vector<std::uint8_t>& footer_bytes = fbb.GetBuffer();
    std::string_view footer(reinterpret_cast<const char*>(footer_bytes.data()), footer_bytes.size());

    store_u32(out.data(), header_magic);
    store_u32(out.data() + frame_size_at, header_payload_size);
    store_u64(out.data() + footer_length_at, footer.size());
    store_u64(out.data() + footer_checksum_at, checksum(footer));
    out.append(footer);
    return out;
}

namespace {

// Header step: checks the header frame's magic and payload size and that the
// footer length is there to read; returns the footer length.
std::uint64_t read_header(std::string_view archive) {
    if (archive.size() < frame_header_size || load_u32(archive.data()) != header_magic ||
        load_u32(archive.data() + frame_size_at) != header_payload_size) {
        fail("invalid zzip header");
    }
    if (archive.size() < footer_checksum_at) fail("truncated zzip");
    return load_u64(archive.data() + footer_length_at);
}

// The footer at the end of an archive and where it starts.
struct Footer {
    std::string_view bytes;
    std::size_t content_end;
};

// Footer step: checks that the footer fits behind the header, that the whole
// header is there and that the footer matches the header's checksum.
Footer read_footer(std::string_view archive, std::uint64_t footer_len) {
    const std::size_t size = archive.size();
    const std::uint64_t room = size < header_size ? 0 : size - header_size;
    if (footer_len > room) fail("invalid zzip footer length");
    const std::size_t content_end = size - static_cast<std::size_t>(footer_len);
    std::string_view footer = archive.substr(content_end);
    if (size < header_size) fail("truncated zzip");
    if (checksum(footer) != load_u64(archive.data() + footer_checksum_at)) {
        fail("zzip footer checksum mismatch");
    }
    return {footer, content_end};
}

// Entry bounds step: checks that the index gives the entry an offset and a
// length that lie between the header and the content end; returns its bytes.
std::string_view entry_bytes(std::string_view archive, std::size_t content_end,
                             const std::string& key, const flexbuffers::Reference& value) {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> len;
    if (value.IsMap()) {
        flexbuffers::Map fields = value.AsMap();
        offset = index_integer(fields["offset"]);
        if (offset) len = index_integer(fields["len"]);
    }
    if (!offset) fail_entry(key, "missing offset");
    if (!len) fail_entry(key, "missing length");
    if (*offset < header_size || *len > content_end || *offset > content_end - *len) {
        fail_entry(key, "zzip entry bounds");
    }
    if (*len < frame_header_size) fail_entry(key, "zzip entry name mismatch");
    return archive.substr(static_cast<std::size_t>(*offset), static_cast<std::size_t>(*len));
}

// Entry frame step: walks the metadata frames at the start of the entry (any
// order; a repeat replaces the earlier one) and checks the stored name against
// the key and the stored checksum against the rest; returns that rest, the
// compressed data.
std::string_view entry_data(const std::string& key, std::string_view rest) {
    std::optional<std::string_view> stored_name;
    std::optional<std::uint64_t> stored_checksum;
    while (rest.size() >= frame_header_size) {
        const std::uint32_t magic = load_u32(rest.data());
        if (magic < skippable_first || magic > skippable_last) break;
        const std::uint64_t frame_size = load_u32(rest.data() + frame_size_at);
        if (frame_header_size + frame_size > rest.size()) {
            fail_entry(key, "truncated zzip metadata");
        }
        std::string_view payload =
            rest.substr(frame_header_size, static_cast<std::size_t>(frame_size));
        if (magic == name_frame_magic) {
            if (!is_valid_utf8(payload)) fail_entry(key, "invalid UTF-8 in zzip entry name");
            stored_name = payload;
        } else if (magic == checksum_frame_magic) {
            if (frame_size < checksum_payload_size) fail_entry(key, "truncated zzip");
            stored_checksum = load_u64(payload.data());
        } else {
            fail_entry(key, "unexpected zzip entry metadata");
        }
        rest.remove_prefix(frame_header_size + static_cast<std::size_t>(frame_size));
    }
    if (!stored_name || *stored_name != key) fail_entry(key, "zzip entry name mismatch");
    if (!stored_checksum || checksum(rest) != *stored_checksum) {
        fail_entry(key, "zzip entry checksum mismatch");
    }
    return rest;
}

// An entry's compressed data, found and checked, under its index key.
struct Located {
    std::string key;
    std::string_view data;
};

// Entries step: checks every entry of the index and finds its compressed data
// before any is decoded; refuses an archive whose entries declare more than
// `max_total` decoded bytes altogether.
std::vector<Located> locate_entries(std::string_view archive, std::size_t content_end,
                                    const flexbuffers::Map& index, std::uint64_t max_total) {
    flexbuffers::TypedVector keys = index.Keys();
    flexbuffers::Vector values = index.Values();
    std::vector<Located> located;
    located.reserve(values.size());
    std::uint64_t declared_total = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string key = keys[i].AsKey();
        std::string_view data = entry_data(key, entry_bytes(archive, content_end, key, values[i]));
        // Each term is at most the bound + 1, so the sum cannot overflow.
        declared_total += std::min(declared_size(data), max_total + 1);
        located.push_back({std::move(key), data});
    }
    if (declared_total > max_total) fail_archive_too_large();
    return located;
}

// Decompression step: decodes the wanted entries in order with `dictionary`,
// failing once more than `max_total` bytes have come out altogether. What
// the decoding holds is charged to `held`; the context's share is given back
// at the end.
ZzipEntries decode_entries(std::vector<Located>& located, std::string_view dictionary,
                           const ZzipReadOptions& options, DecodeReservation& held) {
    ZzipEntries result;
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx;
    std::uint64_t context_charged = 0;
    std::uint64_t budget = options.max_total;
    for (Located& entry : located) {
        if (options.wanted && !options.wanted(entry.key)) continue;
        if (!dctx) {
            dctx.reset(ZSTD_createDCtx());
            if (!dctx) fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
            check_zstd(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, zzip_max_window_log));
            try {
                check_zstd(ZSTD_DCtx_loadDictionary(dctx.get(), dictionary.data(), dictionary.size()));
            } catch (const Error& e) {
                throw e.with_kind(ErrorKind::damaged_dictionary);
            }
        } else {
            // A fresh session; the loaded dictionary stays.
            check_zstd(ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only));
        }
        Decompressed decompressed;
        try {
            decompressed = decompress_entry(dctx.get(), entry.data, budget, held, context_charged);
        } catch (const ZstdDecodeFault& e) {
            // The data passed their checksum: what zstd cannot decode with
            // the dictionary it was given means the dictionary is not the
            // one they were written with.
            if (!dictionary.empty()) throw Error(e).with_kind(ErrorKind::damaged_dictionary);
            throw entry_error(entry.key, e);
        } catch (const Error& e) {
            throw entry_error(entry.key, e);
        }
        if (decompressed.over_limit) fail_archive_too_large();
        budget -= decompressed.contents.size();
        result.insert_or_assign(std::move(entry.key), std::move(decompressed.contents));
    }
    dctx.reset();
    held.resize(held.bytes() - context_charged);
    return result;
}

}  // namespace

DecodedZzip decode_zzip_archive(std::string_view archive, std::string_view dictionary,
                                const ZzipReadOptions& options, DecodeReservation held) {
    const Footer footer = read_footer(archive, read_header(archive));
    flexbuffers::Map index = decode_index(footer.bytes, "missing zzip entries");
    std::vector<Located> located = locate_entries(archive, footer.content_end, index, options.max_total);
    ZzipEntries entries = decode_entries(located, dictionary, options, held);
    return {std::move(entries), std::move(held)};
}

ZzipEntries read_zzip_archive(std::string_view archive, std::string_view dictionary,
                              std::uint64_t max_total) {
    ZzipReadOptions options;
    options.max_total = max_total;
    return std::move(decode_zzip_archive(archive, dictionary, options).entries);
}

std::vector<std::string> list_zzip_entries(const std::filesystem::path& path) {
    const InputFile file = InputFile::open(path);
    const std::uint64_t file_size = file.size();
    std::uint64_t offset = 0;
    auto read_exact = [&](char* buffer, std::size_t n) {
        file.read_exact(offset, buffer, n);
        offset += n;
    };
    char header[header_size];
    read_exact(header, header_size);
    if (load_u32(header) != header_magic ||
        load_u32(header + frame_size_at) != header_payload_size) {
        fail("invalid zzip header");
    }
    const std::uint64_t footer_len = load_u64(header + footer_length_at);
    const std::uint64_t room = file_size < header_size ? 0 : file_size - header_size;
    if (footer_len > room || footer_len > zzip_max_index_size) fail("invalid zzip index size");

    // The index and the verifier's record of it, charged while they live.
    DecodeReservation held;
    held.grow(2 * footer_len);
    std::string footer(static_cast<std::size_t>(footer_len), '\0');
    offset = file_size - footer_len;
    read_exact(footer.data(), footer.size());
    if (checksum(footer) != load_u64(header + footer_checksum_at)) {
        fail("zzip index checksum mismatch");
    }

    flexbuffers::Map index = decode_index(footer, "missing entries");
    flexbuffers::TypedVector keys = index.Keys();
    // Each entry takes its metadata and its name between the header and the
    // index; an index naming more than fit is refused before any name is
    // kept. A key repeated next to itself may name the same entry again.
    const std::uint64_t content_size = file_size - header_size - footer_len;
    std::uint64_t least = 0;
    const char* previous = nullptr;
    for (std::size_t i = 0; i < keys.size() && least <= content_size; ++i) {
        const char* key = keys[i].AsKey();
        if (previous == nullptr || std::strcmp(key, previous) != 0) least += entry_metadata_size + std::strlen(key);
        previous = key;
    }
    if (least > content_size) fail("invalid zzip index size");
    // Every key as stored, repeats included: the storage refuses an archive
    // that names one file twice.
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) names.emplace_back(keys[i].AsKey());
    return names;
}

}  // namespace corvane
