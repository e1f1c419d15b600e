#pragma once
// World-relative paths: a path inside a world folder, following the game's
// (Windows) path rules whatever the host is.
//  - "/" and "\" both separate components; empty components and "."
//    components inside a path are ignored (a leading "." is kept, so that the
//    safety rule can see it).
//  - Paths compare and sort component by component, each component by its
//    bytes; a component that is a prefix of another sorts first. So "a/b" and
//    "a\b" and "a/./b" name the same file, and "a/b" sorts before "a.b".
//  - The text is kept exactly as given, for messages.
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

class RelPath {
public:
    RelPath() = default;
    // Implicit on purpose: callers write read_world_file(s, "master.gsav").
    RelPath(std::string text);
    RelPath(std::string_view text) : RelPath(std::string(text)) {}
    RelPath(const char* text) : RelPath(std::string(text)) {}

    // Joins components with "/" (this host's separator).
    static RelPath from_components(const std::vector<std::string>& components);

    // The text as given.
    const std::string& text() const { return text_; }
    // The components after the drive/network prefix and root, if any. A leading
    // "." is kept; ".." is kept wherever it is; empty and inner "." are dropped.
    const std::vector<std::string>& components() const { return components_; }

    // True when the text is empty.
    bool empty() const { return text_.empty(); }
    // True when the path starts with a drive ("C:") or network ("\\server") prefix.
    bool has_prefix() const { return !prefix_.empty(); }
    // True when the path has a leading separator (after any prefix).
    bool has_root() const { return rooted_; }

    // Not empty, no prefix, no root, no "." as first component, no ".." anywhere.
    bool is_safe() const;

    // The last component ("" when there is none, or when it is ".." or ".").
    std::string file_name() const;
    // The text after the last "." of the file name; none when the file name has
    // no "." or its only "." is its first character.
    std::optional<std::string> extension() const;
    // The path without its last component, as a prefix of this text (empty
    // for a one-component relative path).
    RelPath parent() const;
    // This path followed by `child` (separated by "/"); an empty side gives the other.
    RelPath join(const RelPath& child) const;

    // The file-system path of this path below `root`. Meant for safe paths; an
    // unsafe one is mapped the way the host would join it.
    std::filesystem::path under(const std::filesystem::path& root) const;

    friend bool operator==(const RelPath& a, const RelPath& b);
    friend std::strong_ordering operator<=>(const RelPath& a, const RelPath& b);

private:
    std::string text_;
    std::string prefix_;  // normalised: separators as "\"
    bool rooted_ = false;
    std::size_t head_ = 0;  // length of the prefix and root in text_
    std::vector<std::string> components_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;  // of components_ in text_
};

// Throws Error("unsafe relative path") unless `path` is safe.
void require_safe_path(const RelPath& path);

}  // namespace corvane
