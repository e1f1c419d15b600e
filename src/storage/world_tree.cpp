#include "storage/world_tree.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_walk(const fs::path& path, const Error& io) {
    fail(fmt::format("IO error for operation on {}: {}", display_path(path), io.full_text()));
}

// Depth-first walk below `folder`, whose relative path is `rel`.
void walk_folder(const fs::path& folder, std::vector<std::string>& rel, std::vector<RelPath>& out) {
    std::vector<std::string> names;
    try {
        names = list_directory(folder);
    } catch (const Error& e) {
        fail_walk(folder, e);
    }
    for (const auto& name : names) {
        fs::path full = folder / path_from_utf8(name);
        FileKind kind;
        try {
            kind = file_kind(full, false);
        } catch (const Error& e) {
            fail_walk(full, e);
        }
        if (kind == FileKind::symlink) fail(fmt::format("symlink in world: {}", display_path(full)));
        if (kind == FileKind::reparse_point) fail("reparse point in world");
        // A FIFO or device would block or never end when read.
        if (kind == FileKind::other) fail(fmt::format("special file in world: {}", display_path(full)));
        rel.push_back(name);
        if (kind == FileKind::directory)
            walk_folder(full, rel, out);
        else
            out.push_back(RelPath::from_components(rel));
        rel.pop_back();
    }
}

// The SHA-256 of one file's contents alone.
std::string contents_digest(std::string_view contents) {
    Sha256 digest;
    digest.update(contents);
    return digest.finish_hex();
}

}  // namespace

std::vector<RelPath> walk_world(const fs::path& folder) {
    // The starting folder counts as found, even through a link.
    FileKind kind;
    try {
        kind = file_kind(folder, true);
    } catch (const Error& e) {
        fail_walk(folder, e);
    }
    if (kind == FileKind::reparse_point) fail("reparse point in world");
    std::vector<RelPath> out;
    if (kind == FileKind::directory) {
        std::vector<std::string> rel;
        walk_folder(folder, rel, out);
    } else {
        // A file given as the folder is its own only entry.
        out.emplace_back();
    }
    std::sort(out.begin(), out.end());
    return out;
}

void copy_tree(const fs::path& source, const fs::path& destination) {
    if (path_exists(destination)) fail("copy destination already exists");
    make_directories(destination);
    const std::vector<RelPath> files = walk_world(source);
    auto copy = [&](std::size_t i) {
        const fs::path from = files[i].under(source);
        fs::path to = files[i].under(destination);
        with_context(fmt::format("copying {}", display_path(from)), [&] {
            make_directories(to.parent_path());
            copy_file_flushed(from, to);
        });
    };
    // Copied and flushed side by side.
    std::vector<std::exception_ptr> failures(files.size());
    parallel_for(files.size(), [&](std::size_t i) {
        try {
            copy(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    const auto failed = std::find_if(failures.begin(), failures.end(), [](const auto& f) { return f != nullptr; });
    if (failed == failures.end()) return;
    // A file may have failed only because of the files copied beside it (a
    // full disk). From the first failed file on, the copies are undone and
    // made again one after the other, so that the failure is the one a copy
    // in walk order meets and nothing after that file is left copied.
    const auto first = static_cast<std::size_t>(failed - failures.begin());
    // A copy that cannot be undone fails its second copy, which names it.
    for (std::size_t i = first; i < files.size(); ++i) {
        if (!try_file_kind(files[i].under(destination), false)) continue;
        try {
            remove_entry(files[i].under(destination));
        } catch (const Error&) {
        }
    }
    for (std::size_t i = first; i < files.size(); ++i) copy(i);
}

WorldFingerprint world_fingerprint(const fs::path& folder, FingerprintedFiles* fingerprinted) {
    const std::vector<RelPath> files = walk_world(folder);
    if (fingerprinted != nullptr) {
        fingerprinted->names.resize(files.size());
        fingerprinted->digests.resize(files.size());
    }
    // A file read, and its own digest taken where asked for.
    auto read_one = [&](std::size_t i) {
        std::string contents = read_file(files[i].under(folder));
        if (fingerprinted != nullptr) {
            fingerprinted->names[i] = display_name(files[i].text());
            fingerprinted->digests[i] = contents_digest(contents);
        }
        return contents;
    };
    Sha256 digest;
    auto hash_file = [&](const RelPath& rel, std::string_view contents) {
        digest.update(display_name(rel.text()));
        digest.update(std::string_view("\0", 1));
        digest.update(contents);
    };

    if (worker_count() < 2) {
        for (std::size_t i = 0; i < files.size(); ++i) hash_file(files[i], read_one(i));
    } else {
        // One task hashes the files in order while the others read ahead of
        // it, at most `ahead` files beyond the one being hashed. Readers
        // waiting for the window are woken every `step` files, the hasher
        // only by the reader of the file it waits for. A file no reader has
        // taken yet the hasher reads itself, so that it never waits for a
        // reader that has not started (there may be no thread to run it).
        const std::size_t ahead = 2 * worker_count();
        const std::size_t step = std::max<std::size_t>(1, ahead / 4);
        constexpr std::size_t nobody = static_cast<std::size_t>(-1);
        struct Slot {
            std::string contents;
            std::exception_ptr failure;
            bool ready = false;
            bool taken = false;
        };
        std::vector<Slot> slots(files.size());
        std::mutex mutex;
        std::condition_variable filled, moved;
        std::size_t hashed = 0;
        std::size_t awaited = nobody;
        bool stopped = false;
        parallel_for(files.size() + 1, [&](std::size_t task) {
            if (task == 0) {
                struct Stop {
                    std::mutex& mutex;
                    std::condition_variable& moved;
                    bool& stopped;
                    ~Stop() {
                        std::lock_guard lock(mutex);
                        stopped = true;
                        moved.notify_all();
                    }
                } stop{mutex, moved, stopped};
                for (std::size_t i = 0; i < files.size(); ++i) {
                    Slot slot;
                    bool read_here = false;
                    {
                        std::unique_lock lock(mutex);
                        if (!slots[i].taken) {
                            slots[i].taken = true;
                            read_here = true;
                        } else {
                            awaited = i;
                            filled.wait(lock, [&] { return slots[i].ready; });
                            awaited = nobody;
                            slot = std::move(slots[i]);
                        }
                    }
                    if (read_here) {
                        try {
                            slot.contents = read_one(i);
                        } catch (...) {
                            slot.failure = std::current_exception();
                        }
                    }
                    if (slot.failure) std::rethrow_exception(slot.failure);
                    hash_file(files[i], slot.contents);
                    std::lock_guard lock(mutex);
                    hashed = i + 1;
                    if (hashed % step == 0) moved.notify_all();
                }
                return;
            }
            const std::size_t i = task - 1;
            {
                std::unique_lock lock(mutex);
                moved.wait(lock, [&] { return stopped || i < hashed + ahead; });
                if (stopped || slots[i].taken) return;
                slots[i].taken = true;
            }
            Slot slot;
            try {
                slot.contents = read_one(i);
            } catch (...) {
                slot.failure = std::current_exception();
            }
            slot.ready = true;
            slot.taken = true;
            std::lock_guard lock(mutex);
            slots[i] = std::move(slot);
            if (awaited == i) filled.notify_one();
        });
    }

    return digest.finish_hex();
}

std::vector<FingerprintResult> world_fingerprints(const std::vector<fs::path>& folders) {
    std::vector<FingerprintResult> results(folders.size());
    parallel_for(folders.size(), [&](std::size_t i) {
        try {
            results[i].value = world_fingerprint(folders[i], &results[i].files);
        } catch (...) {
            results[i].failure = std::current_exception();
        }
    });
    return results;
}

bool world_unchanged(const fs::path& folder, const FingerprintedFiles& fingerprinted) {
    const std::vector<RelPath> files = walk_world(folder);
    // Every file is read, as the fingerprint would read it, so that a failure
    // is the one the fingerprint would meet first.
    std::vector<std::string> digests(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    parallel_for(files.size(), [&](std::size_t i) {
        try {
            digests[i] = contents_digest(read_file(files[i].under(folder)));
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    rethrow_first(failures);
    if (files.size() != fingerprinted.names.size() || digests != fingerprinted.digests) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (display_name(files[i].text()) != fingerprinted.names[i]) return false;
    }
    return true;
}

std::vector<UnchangedResult> worlds_unchanged(const std::vector<FingerprintCheck>& checks) {
    std::vector<UnchangedResult> results(checks.size());
    parallel_for(checks.size(), [&](std::size_t i) {
        try {
            results[i].unchanged = world_unchanged(checks[i].folder, *checks[i].files);
        } catch (...) {
            results[i].failure = std::current_exception();
        }
    });
    return results;
}

}  // namespace corvane
