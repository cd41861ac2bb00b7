// A recording's lines, as whoever wrote the file chose them (a replay reads
// files from anywhere). The first line is read as the header, the others as
// records. A record read back is one the recorder would write the same way
// again, and the time shown for it is computed without overflow.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "session/recording_format.hpp"
#include "session/recording_lines.hpp"

namespace {

using namespace bookwatch;
using fuzz::check;

// The record's line as the recorder writes it.
std::string written(const RecordedEntry& entry) {
    const std::string_view feed = entry.feed == RecordedFeed::L2 ? "l2" : "luld";
    std::string line;
    switch (entry.kind) {
        case RecordKind::Text:
            append_text_record(line, entry.t, feed, entry.payload);
            break;
        case RecordKind::Connected:
            append_event_record(line, entry.t, feed, RecordKind::Connected);
            break;
        case RecordKind::Disconnected:
            append_event_record(line, entry.t, feed, RecordKind::Disconnected);
            break;
        case RecordKind::Symbol:
            append_symbol_record(line, entry.t, entry.payload);
            break;
    }
    line.pop_back();  // its newline
    return line;
}

bool same(const RecordedEntry& a, const RecordedEntry& b) {
    return a.kind == b.kind && a.t == b.t && a.payload == b.payload &&
           (a.kind == RecordKind::Symbol || a.feed == b.feed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto lines = fuzz::split_lines(text);
    if (lines.empty()) {
        return 0;
    }
    const auto header = parse_recording_header(lines.front());
    if (header) {
        check(!header->symbol.empty(), "a header names a symbol", lines.front());
        check(header->version == RECORDING_VERSION, "a header read is of this version",
              lines.front());
    }
    RecordLineParser parser;
    RecordLineParser again;
    RecordedEntry entry;
    RecordedEntry reread;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!parser.parse(lines[i], entry)) {
            continue;
        }
        check(entry.t >= 0 && entry.t <= MAX_RECORDED_TIME, "a record's time is in range",
              lines[i]);
        check(entry.kind != RecordKind::Symbol || !entry.payload.empty(),
              "a symbol switch names a symbol", lines[i]);
        const std::string line = written(entry);
        check(static_cast<bool>(again.parse(line, reread)) && same(entry, reread),
              "a record written again reads back the same", lines[i]);
        if (header) {
            check(recorded_clock(header->started, entry.t).size() == 12,
                  "the recorded clock reads HH:MM:SS.mmm", lines[i]);
        }
    }
    return 0;
}
