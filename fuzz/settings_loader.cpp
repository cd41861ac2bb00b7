// The settings file's text, as a user or another program left it. A text
// that loads, written back and loaded again, gives the same record; and any
// record, whatever bytes its texts hold, is written as a text that loads.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "config/settings_text.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace bookwatch;
using fuzz::check;

void check_round_trip(std::string_view text) {
    const Expected<SavedSettings> loaded = settings_from_text(text);
    if (!loaded) {
        return;
    }
    const std::string written = serialize_settings(*loaded);
    const Expected<SavedSettings> again = settings_from_text(written);
    check(again.has_value(), "a loaded record, written, loads again", written);
    check(*again == *loaded, "a loaded record, written and loaded, stays the same", written);
}

// Lines of the input as the fields of a record: host, port, api_key; a
// missing line leaves its field absent.
void check_any_record_loads(std::string_view input) {
    const std::vector<std::string_view> lines = fuzz::split_lines(input);
    SavedSettings record;
    if (!lines.empty()) {
        record.host = std::string(lines[0]);
    }
    if (lines.size() > 1) {
        std::uint16_t port = 0;
        const auto [end, error] =
            std::from_chars(lines[1].data(), lines[1].data() + lines[1].size(), port);
        if (error == std::errc{} && end == lines[1].data() + lines[1].size()) {
            record.port = port;
        }
    }
    if (lines.size() > 2) {
        record.api_key = std::string(lines[2]);
    }
    const std::string written = serialize_settings(record);
    const Expected<SavedSettings> loaded = settings_from_text(written);
    check(loaded.has_value(), "every record is written as a text that loads", written);
    check(loaded->port == record.port, "the port survives writing", written);
    check(loaded->host.has_value() == record.host.has_value() &&
              loaded->api_key.has_value() == record.api_key.has_value(),
          "present fields stay present", written);
    // Malformed UTF-8 is written replaced; well-formed text is kept exactly.
    if (record.host && is_valid_utf8(*record.host)) {
        check(loaded->host == record.host, "the host survives writing", written);
    }
    if (record.api_key && is_valid_utf8(*record.api_key)) {
        check(loaded->api_key == record.api_key, "the API key survives writing", written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_round_trip(text);
    check_any_record_loads(text);
    return 0;
}
