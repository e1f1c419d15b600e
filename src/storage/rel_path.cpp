/*
 * Parses path text once, in the constructor, into a prefix, a root flag and components, with the
 * byte span of each component. The safety rule, the comparisons and the name queries look at those
 * parsed parts, while parent, join and under cut or extend the original text. The results of
 * parent and join go through the constructor again, so their parts always match their text.
 */
#include "storage/rel_path.h"

#include <algorithm>

#include "core/error.h"
#include "platform/path_text.h"

namespace corvane {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// End of the component starting at `i`.
std::size_t component_end(const std::string& s, std::size_t i) {
    while (i < s.size() && !is_separator(s[i])) ++i;
    return i;
}

}  // namespace

RelPath::RelPath(std::string text) : text_(std::move(text)) {
    // The parameter has been moved from by now, so the parsing reads the member.
    const std::string& s = text_;
    std::size_t i = 0;
    if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
        // Network, device or verbatim prefix: "\\server\share", "\\?\...", "\\.\...".
        prefix_ = "\\\\";
        i = 2;
        // Takes up to two parts, server and share: "//srv/share/a" gives the prefix "\\srv\share"
        // and leaves `i` on the separator before "a", which then counts as the root.
        for (int part = 0; part < 2 && i < s.size(); ++part) {
            std::size_t end = component_end(s, i);
            if (part > 0) prefix_ += '\\';
            prefix_.append(s, i, end - i);
            i = end;
            if (part == 0 && i < s.size()) ++i;
        }
    } else if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') {
        prefix_ = s.substr(0, 2);
        i = 2;
    }
    if (i < s.size() && is_separator(s[i])) rooted_ = true;
    // For "C:\a" this is 3, so parent() gives "C:\"; for "C:a" it is 2, which gives "C:".
    head_ = rooted_ ? i + 1 : i;

    bool first = true;
    while (i < s.size()) {
        while (i < s.size() && is_separator(s[i])) ++i;
        if (i >= s.size()) break;
        std::size_t end = component_end(s, i);
        std::string_view part(s.data() + i, end - i);
        // "." counts only as the first component of a path without root or prefix.
        if (part != "." || (first && !rooted_ && prefix_.empty())) {
            components_.emplace_back(part);
            spans_.push_back({i, end});
        }
        first = false;
        i = end;
    }
}

RelPath RelPath::from_components(const std::vector<std::string>& components) {
    std::string text;
    for (const auto& c : components) {
        if (!text.empty()) text += static_cast<char>(std::filesystem::path::preferred_separator);
        text += c;
    }
    return RelPath(std::move(text));
}

bool RelPath::is_safe() const {
    if (text_.empty() || has_prefix() || rooted_ || components_.empty()) return false;
    if (components_.front() == ".") return false;
    return std::none_of(components_.begin(), components_.end(),
                        [](const std::string& c) { return c == ".."; });
}

std::string RelPath::file_name() const {
    if (components_.empty()) return {};
    const std::string& last = components_.back();
    if (last == "." || last == "..") return {};
    return last;
}

std::optional<std::string> RelPath::extension() const {
    std::string name = file_name();
    std::size_t dot = name.rfind('.');
    // ".sav" has no extension, whereas "a." has an empty one.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

RelPath RelPath::parent() const {
    // Cutting at the end of the second-to-last component also drops whatever was ignored after it:
    // "a/./b/" gives "a".
    if (components_.size() >= 2) return RelPath(text_.substr(0, spans_[spans_.size() - 2].second));
    if (components_.size() == 1) return RelPath(text_.substr(0, head_));
    return RelPath();
}

RelPath RelPath::join(const RelPath& child) const {
    if (text_.empty()) return child;
    if (child.text_.empty()) return *this;
    // The child's root does not survive behind a non-empty parent: "a" joined with "/b" is "a//b",
    // which parses as the relative components "a" and "b".
    if (is_separator(text_.back())) return RelPath(text_ + child.text_);
    return RelPath(text_ + "/" + child.text_);
}

std::filesystem::path RelPath::under(const std::filesystem::path& root) const {
    if (text_.empty()) return root;
    // Either separator becomes the system's own: a "/" is no separator inside
    // a Windows extended-length path.
    std::string host = text_;
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    for (char& c : host)
        if (c == '\\' || c == '/') c = separator;
    // An absolute right-hand side would replace `root` altogether, so the result is sure to start
    // with `root` only for a path without prefix or root.
    return root / path_from_utf8(host);
}

bool operator==(const RelPath& a, const RelPath& b) {
    return a.rooted_ == b.rooted_ && a.prefix_ == b.prefix_ && a.components_ == b.components_;
}

// Compares the same three parts as ==, so "a\b" and "a//b" tie here too. With equal prefixes, a
// path without a root sorts before one with a root.
std::strong_ordering operator<=>(const RelPath& a, const RelPath& b) {
    if (auto c = a.prefix_ <=> b.prefix_; c != 0) return c;
    if (auto c = a.rooted_ <=> b.rooted_; c != 0) return c;
    return a.components_ <=> b.components_;
}

void require_safe_path(const RelPath& path) {
    if (!path.is_safe()) fail("unsafe relative path");
}

}  // namespace corvane
