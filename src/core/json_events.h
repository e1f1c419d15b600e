#pragma once
// JSON text read as a stream of events, for a large text that is looked at
// once and whose value is never needed: no value is built, so nothing is
// allocated per node. The text is read by the same parser with the same
// options as parse_json, so it is refused exactly when parse_json refuses it,
// with the same message.
//
// `Events` receives, in text order:
//   object_begin(), object_end(), array_begin(), array_end();
//   key(std::string_view) for each member name, whole and unescaped (the view
//     lives during the call only);
//   string() for a string value (its text is not passed on);
//   scalar(const Json&) for a number, boolean or null, of the same kind and
//     value parse_json gives it.
// A reader that needs more declares the wider forms instead, and the texts
// are passed on (each view lives during the call only):
//   string(std::string_view) gets the value's text, whole and unescaped;
//   scalar(const Json&, std::string_view) gets a number's text as written
//     ("-0" reads as the integer 0) and an empty text for a boolean or null.
// An Error thrown by an event ends the reading and passes on.
#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane {

namespace json_events_detail {

template <class Events>
concept WantsStringText = requires(Events& e, std::string_view s) { e.string(s); };
template <class Events>
concept WantsNumberText = requires(Events& e, const Json& v, std::string_view s) { e.scalar(v, s); };

template <class Events>
class Handler {
public:
    static constexpr std::size_t max_object_size = JsonObject::max_size();
    static constexpr std::size_t max_array_size = JsonArray::max_size();
    static constexpr std::size_t max_key_size = JsonString::max_size();
    static constexpr std::size_t max_string_size = JsonString::max_size();

    explicit Handler(Events& events) : events_(events) {}

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) {
        events_.object_begin();
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        events_.object_end();
        return true;
    }
    bool on_array_begin(boost::json::error_code&) {
        events_.array_begin();
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        events_.array_end();
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (key_.empty()) {
            events_.key(std::string_view(s.data(), s.size()));
        } else {
            key_.append(s.data(), s.size());
            events_.key(key_);
            key_.clear();
        }
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if constexpr (WantsStringText<Events>) string_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if constexpr (WantsStringText<Events>) {
            if (string_.empty()) {
                events_.string(std::string_view(s.data(), s.size()));
            } else {
                string_.append(s.data(), s.size());
                events_.string(std::string_view(string_));
                string_.clear();
            }
        } else {
            events_.string();
        }
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view s, boost::json::error_code&) {
        number(Json(i), s);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view s, boost::json::error_code&) {
        number(Json(u), s);
        return true;
    }
    // A floating-point number from its text, as parse_json reads it.
    bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
        number_.append(s.data(), s.size());
        number(Json(exact_double(number_, d)), {});
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&) {
        scalar(Json(b), {});
        return true;
    }
    bool on_null(boost::json::error_code&) {
        scalar(Json(nullptr), {});
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    // A number whose text is number_ followed by `last`, its final part.
    void number(const Json& v, boost::json::string_view last) {
        if constexpr (WantsNumberText<Events>) number_.append(last.data(), last.size());
        scalar(v, number_);
        number_.clear();
    }
    void scalar(const Json& v, std::string_view text) {
        if constexpr (WantsNumberText<Events>) {
            events_.scalar(v, text);
        } else {
            events_.scalar(v);
        }
    }

    Events& events_;
    std::string key_;
    std::string string_;
    std::string number_;
};

}  // namespace json_events_detail

// Reads `text` and passes its events to `events`. `valid_utf8` as for
// parse_valid_utf8_json: the whole text was checked already. Throws Error with
// the parser's description of a fault.
template <class Events>
void read_json_events(std::string_view text, Events& events, bool valid_utf8) {
    boost::json::parse_options opts;
    opts.max_depth = json_max_depth;
    opts.allow_invalid_utf8 = valid_utf8;
    boost::json::basic_parser<json_events_detail::Handler<Events>> parser(opts, events);
    boost::json::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = boost::json::error::extra_data;
    if (ec) fail(ec.message());
}

}  // namespace corvane
