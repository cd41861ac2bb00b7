#include "config/settings_text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace bookwatch {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Why a member's value is unusable; the file's own text is never quoted.
constexpr std::string_view HOST_NOT_TEXT = "host is not a string";
constexpr std::string_view PORT_NOT_PORT = "port is not a number from 0 to 65535";
constexpr std::string_view API_KEY_NOT_TEXT = "api_key is not a string";

// A string or null; false for any other type.
bool read_text(const Json& value, std::optional<std::string>& field) {
    if (value.is_null()) {
        return true;
    }
    if (!value.is_string()) {
        return false;
    }
    field = value.get<std::string>();
    return true;
}

// An integer 0..65535 or null; false for anything else.
bool read_port(const Json& value, std::optional<std::uint16_t>& field) {
    if (value.is_null()) {
        return true;
    }
    // The parser types only plain non-negative integer literals as unsigned, so
    // "-0", "30401.0" and "3e4" are turned away here too.
    if (!value.is_number_unsigned()) {
        return false;
    }
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint16_t>::max()) {
        return false;
    }
    field = static_cast<std::uint16_t>(number);
    return true;
}

Error unusable(std::string_view reason) {
    return Error{std::string(reason)};
}

Expected<SavedSettings> from_object(const Json& object) {
    SavedSettings settings;
    for (const auto& [key, value] : object.items()) {
        if (key == "host" && !read_text(value, settings.host)) {
            return unusable(HOST_NOT_TEXT);
        }
        if (key == "port" && !read_port(value, settings.port)) {
            return unusable(PORT_NOT_PORT);
        }
        if (key == "api_key" && !read_text(value, settings.api_key)) {
            return unusable(API_KEY_NOT_TEXT);
        }
    }
    return settings;
}

// The positional form: [host, port, api_key].
Expected<SavedSettings> from_array(const Json& array) {
    SavedSettings settings;
    if (array.size() != 3) {
        return unusable("an array must hold exactly host, port and api_key");
    }
    if (!read_text(array[0], settings.host)) {
        return unusable(HOST_NOT_TEXT);
    }
    if (!read_port(array[1], settings.port)) {
        return unusable(PORT_NOT_PORT);
    }
    if (!read_text(array[2], settings.api_key)) {
        return unusable(API_KEY_NOT_TEXT);
    }
    return settings;
}

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "line 3: " + what, for the line that holds byte `offset` of `text`.
Error at_line(std::string_view text, std::size_t offset, std::string_view what) {
    offset = std::min(offset, text.size());
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    return unusable("line " + std::to_string(line) + ": " + std::string(what));
}

// Where the first byte that does not start well-formed UTF-8 is.
std::size_t first_invalid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char c = decode_utf8(text.substr(at));
        if (!c.valid) {
            break;
        }
        at += static_cast<std::size_t>(c.length);
    }
    return at;
}

// The parser's own message quotes the text around the fault, which may be
// the key; only its position is used. `offset` is that of the byte the
// parser stopped at; `value_complete` says whether a whole value had been
// read by then.
Error describe_parse_error(std::string_view text, std::size_t offset, bool value_complete) {
    if (offset >= text.size()) {
        if (std::all_of(text.begin(), text.end(), is_json_white_space)) {
            return unusable("empty");
        }
        return at_line(text, text.size(), "unexpected end");
    }
    if (text[offset] == '}' || text[offset] == ']') {
        std::size_t before = offset;
        while (before > 0 && is_json_white_space(text[before - 1])) {
            --before;
        }
        if (before > 0 && text[before - 1] == ',') {
            return at_line(text, before - 1, "trailing comma");
        }
    }
    if (value_complete) {
        return at_line(text, offset, "text after the end");
    }
    return at_line(text, offset, "syntax error");
}

}  // namespace

Expected<SavedSettings> settings_from_text(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return at_line(text, first_invalid_utf8(text), "not valid UTF-8");
    }
    // The parser skips a byte-order mark by itself, but it is not JSON whitespace.
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        return unusable("line 1: byte-order mark");
    }
    // The parser keeps the last of duplicate keys silently; a file that names a
    // member twice is ambiguous, so it is turned away.
    std::set<std::string, std::less<>> top_level_keys;
    std::optional<std::string> duplicate;
    // Set once the top-level value has been read whole: what fails after it is
    // text after the end.
    bool value_complete = false;
    const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event,
                                                  Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !duplicate &&
            !top_level_keys.insert(parsed.get<std::string>()).second) {
            duplicate = parsed.get<std::string>();
        }
        if (depth == 0 &&
            (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end ||
             event == Json::parse_event_t::value)) {
            value_complete = true;
        }
        return true;
    };
    Json document;
    try {
        document = Json::parse(text, note_keys);
    } catch (const Json::parse_error& error) {
        // `byte` counts from 1 and names the byte the parser stopped at.
        return describe_parse_error(text, error.byte == 0 ? 0 : error.byte - 1, value_complete);
    } catch (const Json::exception&) {
        return unusable("syntax error");
    }
    if (duplicate) {
        // Only the program's own names are repeated back; any other could be
        // anything, the key included.
        const bool known = *duplicate == "host" || *duplicate == "port" || *duplicate == "api_key";
        return unusable(known ? *duplicate + " is given twice" : "a member is given twice");
    }
    if (document.is_object()) {
        return from_object(document);
    }
    if (document.is_array()) {
        return from_array(document);
    }
    return unusable("not a JSON object");
}

std::vector<std::string_view> overridden_options(const SavedSettings& settings,
                                                 const Args& command_line) {
    std::vector<std::string_view> options;
    if (command_line.given.host && settings.host && *settings.host != command_line.host) {
        options.push_back(HOST_OPTION);
    }
    if (command_line.given.port && settings.port && *settings.port != command_line.port) {
        options.push_back(PORT_OPTION);
    }
    if (command_line.given.api_key && settings.api_key &&
        settings.api_key != command_line.api_key) {
        options.push_back(API_KEY_OPTION);
    }
    return options;
}

std::string serialize_settings(const SavedSettings& settings) {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? OrderedJson(*text) : OrderedJson(nullptr);
    };
    OrderedJson document = OrderedJson::object();
    document["host"] = text_or_null(settings.host);
    document["port"] = settings.port ? OrderedJson(*settings.port) : OrderedJson(nullptr);
    document["api_key"] = text_or_null(settings.api_key);
    // Malformed UTF-8 becomes U+FFFD rather than an exception, and the file
    // stays loadable.
    return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void apply_to(const SavedSettings& settings, Args& args) {
    if (settings.host) {
        args.host = *settings.host;
    }
    if (settings.port) {
        args.port = *settings.port;
    }
    if (settings.api_key) {
        args.api_key = settings.api_key;
    }
}

}  // namespace bookwatch
