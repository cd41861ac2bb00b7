// Recordings read back from files, plain and zstd: every record in order,
// the end told apart from a cut, and every fault named by file and line.
#include "session/io/recording_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/io/record_sink.hpp"
#include "session/recording_format.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The odd milliseconds matter: the header test compares the start time read back, so a header that
// kept whole seconds would fail.
const auto STARTED = std::chrono::system_clock::time_point(1'797'499'865s + 214ms);

// An entry in a few words, for comparing and for readable failures.
std::string describe(const RecordedEntry& entry) {
    // The feed goes into the text for texts and link events but not for symbols, which are written
    // without one.
    const std::string feed = entry.feed == RecordedFeed::L2 ? "l2" : "luld";
    switch (entry.kind) {
        case RecordKind::Text:
            return std::to_string(entry.t) + " " + feed + " text " + entry.payload;
        case RecordKind::Connected:
            return std::to_string(entry.t) + " " + feed + " connected";
        case RecordKind::Disconnected:
            return std::to_string(entry.t) + " " + feed + " disconnected";
        case RecordKind::Symbol:
            return std::to_string(entry.t) + " symbol " + entry.payload;
    }
    return "?";
}

// Record lines as the recorder writes them, and the entries they hold.
struct Records {
    std::vector<std::string> lines;  // each with its newline
    std::vector<std::string> entries;

    std::string text() const {
        std::string all;
        for (const auto& line : lines) {
            all += line;
        }
        return all;
    }
};

// `count` records of every kind, texts of about `text_size` bytes that do
// not repeat exactly, times from `first_t` on.
Records sample(int count, std::size_t text_size = 40, std::int64_t first_t = 1000) {
    // The kind goes by i % 6: 0 and 2 are l2 texts, 1 a luld text, then a connect, a disconnect
    // and a symbol. A sample below six records therefore lacks some kinds; sample(3) holds texts
    // only.
    Records records;
    for (int i = 0; i < count; ++i) {
        // Widened before the multiplication, as 6000 records reach some 7.4 billion, past a 32-bit
        // int. The third record of the default start is at 1000 + 2 * 1234567 = 2470134.
        const std::int64_t t = first_t + std::int64_t{i} * 1'234'567;
        std::string line;
        std::string entry;
        switch (i % 6) {
            case 3:
                append_event_record(line, t, "luld", RecordKind::Connected);
                entry = std::to_string(t) + " luld connected";
                break;
            case 4:
                append_event_record(line, t, "l2", RecordKind::Disconnected);
                entry = std::to_string(t) + " l2 disconnected";
                break;
            case 5:
                append_symbol_record(line, t, "SYM" + std::to_string(i));
                entry = std::to_string(t) + " symbol SYM" + std::to_string(i);
                break;
            default: {
                // Quotes, backslashes and a two-byte letter in the text make each record depend on
                // escaping being undone exactly. The string is left open here and closed after the
                // padding.
                std::string text = R"({"type":"Update","seq":)" + std::to_string(i) +
                                   R"(,"note":"a \"quoted\" \\ é)";
                // The padding number differs from record to record: 7919 for the second, 15838 -
                // 10007 = 5831 for the third. Appending whole numbers and the closing characters
                // takes the text a little past text_size.
                while (text.size() < text_size) {
                    text += " " + std::to_string(i * 7919 % 10007);
                }
                text += "\"}";
                const char* feed = i % 6 == 1 ? "luld" : "l2";
                append_text_record(line, t, feed, text);
                entry = std::to_string(t) + " " + feed + " text " + text;
            }
        }
        records.lines.push_back(line);
        records.entries.push_back(entry);
    }
    return records;
}

// The entries read against those expected, naming the first that differs
// rather than printing megabytes.
void expect_entries(const std::vector<std::string>& read,
                    const std::vector<std::string>& expected) {
    // An expectation, not an assertion, so that the first differing entry is still named when the
    // counts differ. The loop stops at the shorter list.
    EXPECT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < std::min(read.size(), expected.size()); ++i) {
        if (read[i] != expected[i]) {
            ADD_FAILURE() << "entry " << i << " differs:\n  read     " << read[i].substr(0, 200)
                          << "\n  expected " << expected[i].substr(0, 200);
            return;
        }
    }
}

std::string header() {
    return recording_header("ABAT", STARTED);
}

// Everything next() gives until it gives something other than a record.
struct ReadBack {
    // The entries read before the stop are kept in each case. After an error `error` is set and
    // `last` is empty; after an end or a cut it is the other way round.
    std::vector<std::string> entries;
    std::optional<RecordRead> last;  // end or cut; none after an error
    std::string error;
};

// `most` bounds a reader that never ends. The loop runs while at most `most` entries are held, so
// it gives up with one more: a limit of 2 reads 3 entries and sets the error.
ReadBack read_all(RecordingFile& file, std::size_t most = 1'000'000) {
    ReadBack back;
    RecordedEntry entry;
    while (back.entries.size() <= most) {
        auto got = file.next(entry);
        if (!got) {
            back.error = got.error().message;
            return back;
        }
        if (*got != RecordRead::Record) {
            back.last = *got;
            return back;
        }
        // Turned into text at once, since the same entry object is passed to the next call.
        back.entries.push_back(describe(entry));
    }
    back.error = "more records than were written";
    return back;
}

// Null after a failure, which has then been reported with the reader's own message. Callers assert
// on the pointer before they use it.
std::unique_ptr<RecordingFile> open_or_fail(const std::filesystem::path& path) {
    auto file = RecordingFile::open(path.string());
    if (!file) {
        ADD_FAILURE() << file.error().message;
        return nullptr;
    }
    return std::move(*file);
}

// Writes `pieces` through the recorder's zstd sink, flushing after each, and
// closes the file when asked (a recorder that crashed never did). The
// file's size after each flush.
std::vector<std::uintmax_t> write_zstd(const std::filesystem::path& path,
                                       const std::vector<std::string>& pieces, bool close = true) {
    std::vector<std::uintmax_t> sizes;
    auto sink = open_record_file(path.string());
    if (!sink) {
        ADD_FAILURE() << sink.error().message;
        return sizes;
    }
    for (const auto& piece : pieces) {
        // The order counts: the size is taken right after the flush, so it is the offset at which
        // the next piece's compressed bytes begin. The cut and damage tests aim by these offsets.
        EXPECT_TRUE((*sink)->write(piece));
        EXPECT_TRUE((*sink)->flush());
        sizes.push_back(std::filesystem::file_size(path));
    }
    // Without the close the compressed frame gets no end, which is what tells a crashed recorder's
    // file from a finished one.
    if (close) {
        EXPECT_TRUE((*sink)->close());
    }
    return sizes;
}

enum class Form : std::uint8_t { plain, zstd };

// Writes `text` to `name` in the temporary folder, compressed as asked
// whatever the name.
std::filesystem::path write_recording(const testing::TempDir& dir, const std::string& name,
                                      const std::string& text, Form form) {
    const auto path = dir / name;
    if (form == Form::plain) {
        testing::write_file(path, text);
        return path;
    }
    // Compressed under a .zst name first and then renamed, so the final name can disagree with the
    // contents. The reader has to go by the bytes.
    const auto compressed = dir / (name + ".tmp.zst");
    write_zstd(compressed, {text});
    std::filesystem::rename(compressed, path);
    return path;
}

const char* form_name(Form form) {
    return form == Form::plain ? "plain" : "zstd";
}

TEST(RecordingFile, ReadsEveryRecordBackInOrderThenTheEnd) {
    struct Case {
        const char* name;
        Form form;
        const char* file;
        int count;
        std::size_t text_size;
    };
    // The large cases hold about 4 MB of text, or one line of a megabyte, so that lines run across
    // the pieces a file is read in. A header alone must open and give the end at once.
    const Case cases[] = {
        {"plain", Form::plain, "a.jsonl", 30, 40},
        {"zstd", Form::zstd, "a.jsonl.zst", 30, 40},
        {"zstd, whatever its name", Form::zstd, "a.jsonl", 30, 40},
        {"plain, whatever its name", Form::plain, "a.zst", 30, 40},
        {"plain, megabytes", Form::plain, "big.jsonl", 6000, 700},
        {"zstd, megabytes", Form::zstd, "big.jsonl.zst", 6000, 700},
        {"zstd, one record of a megabyte", Form::zstd, "one.jsonl.zst", 1, 1'000'000},
        {"header alone, plain", Form::plain, "none.jsonl", 0, 0},
        {"header alone, zstd", Form::zstd, "none.jsonl.zst", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const Records records = sample(c.count, c.text_size);
        const auto path = write_recording(dir, c.file, header() + records.text(), c.form);
        auto file = open_or_fail(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->path(), path.string());
        EXPECT_EQ(file->header().symbol, "ABAT");
        EXPECT_EQ(file->header().started, STARTED);
        const ReadBack back = read_all(*file);
        EXPECT_EQ(back.error, "");
        // Compared through the helper, which prints one entry at most; a failed comparison of the
        // whole lists would print all 6000.
        expect_entries(back.entries, records.entries);
        EXPECT_EQ(back.last, RecordRead::End);
        // And the end stays the end.
        RecordedEntry entry;
        // A further call after the end must neither fail nor start over, as a caller may ask
        // again.
        const auto again = file->next(entry);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, RecordRead::End);
    }
}

TEST(RecordingFile, RewindGivesTheSameRecordsAgain) {
    for (const Form form : {Form::plain, Form::zstd}) {
        SCOPED_TRACE(form_name(form));
        const testing::TempDir dir;
        const Records records = sample(2000, 300);
        const auto path = write_recording(dir, "r.jsonl", header() + records.text(), form);
        auto file = open_or_fail(path);
        ASSERT_TRUE(file);
        // Part way, then from the start, twice.
        EXPECT_EQ(read_all(*file, 2).entries.size(), 3U);
        // The first rewind leaves from the fourth record, the second from the end. Both must drop
        // whatever was buffered or half decompressed and begin again after the header.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(file->rewind());
            const ReadBack back = read_all(*file);
            EXPECT_EQ(back.error, "");
            expect_entries(back.entries, records.entries);
            EXPECT_EQ(back.last, RecordRead::End);
        }
    }
}

TEST(RecordingFile, RewindAfterACutReadsToTheCutAgain) {
    const testing::TempDir dir;
    const Records records = sample(5);
    // Twenty bytes of a record that is otherwise good, without its newline: that makes it a cut,
    // not a bad line.
    const std::string cut_line = records.lines[0].substr(0, 20);
    const auto path = dir / "cut.jsonl";
    testing::write_file(path, header() + records.text() + cut_line);
    auto file = open_or_fail(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_all(*file).last, RecordRead::Cut);
    ASSERT_TRUE(file->rewind());
    const ReadBack back = read_all(*file);
    EXPECT_EQ(back.entries, records.entries);
    EXPECT_EQ(back.last, RecordRead::Cut);
    EXPECT_THAT(file->cut_warning(), HasSubstr("cut short at line 7:"));
}

TEST(RecordingFile, RefusesWhatIsNotARegularFileNamingIt) {
    const testing::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // Opening a fifo for reading normally blocks until something opens it for writing. Nothing
    // does here, so a reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string words;
    };
    const Case cases[] = {
        {"missing", "No such file or directory"},
        {"folder", "not a regular file"},
        {"fifo", "not a regular file"},  // and no wait for a writer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir / c.name).string();
        const auto file = RecordingFile::open(path);
        ASSERT_FALSE(file);
        EXPECT_THAT(file.error().message, StartsWith("Cannot replay " + path + ": "));
        EXPECT_THAT(file.error().message, HasSubstr(c.words));
    }
}

TEST(RecordingFile, RefusesAFileThatDoesNotBeginWithAHeader) {
    struct Case {
        const char* name;
        std::string bytes;
        Form form;
        std::string words;
    };
    // A full header but for its version, so the refusal has to come from the number and say so
    // rather than call the file no recording.
    const std::string v2 =
        R"({"bookwatch_recording":2,"symbol":"ABAT","started":"2026-12-17T09:31:05.214Z"})"
        "\n";
    const Records records = sample(3);
    // Some contents are written as plain bytes on purpose: the zstd magic followed by nonsense
    // must be taken for compressed data and fail there. The binary case needs its `s` suffix, as
    // the string would otherwise end at its first zero byte.
    const Case cases[] = {
        {"empty", "", Form::plain, "the file is empty"},
        {"empty, compressed", "", Form::zstd, "the file is empty"},
        {"an empty first line", "\n" + header(), Form::plain, "line 1: not a session recording"},
        {"text", "hello\n", Form::plain, "line 1: not a session recording"},
        {"records without a header", records.text(), Form::plain,
         "line 1: not a session recording"},
        {"records without a header, compressed", records.text(), Form::zstd,
         "line 1: not a session recording"},
        {"a header cut short", header().substr(0, 30), Form::plain,
         "line 1: not a session recording"},
        {"version 2", v2 + records.text(), Form::plain,
         "line 1: recording version 2 is not one this program reads"},
        {"zstd's magic, then nonsense", "\x28\xb5\x2f\xfd" + std::string(64, '\xee'), Form::plain,
         "line 1: the compressed data is damaged"},
        {"binary", "\x00\x01\x02\x03\n"s, Form::plain, "line 1: not a session recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const auto path = write_recording(dir, "bad.jsonl", c.bytes, c.form);
        // The header is read while opening, so these faults come from open itself and no reader is
        // handed out.
        const auto file = RecordingFile::open(path.string());
        ASSERT_FALSE(file);
        EXPECT_THAT(file.error().message, StartsWith("Cannot replay " + path.string() + ": "));
        EXPECT_THAT(file.error().message, HasSubstr(c.words));
    }
}

TEST(RecordingFile, ABadRecordLineIsAnErrorNamingItsLine) {
    struct Case {
        const char* name;
        std::string line;
        std::string words;
    };
    // Each line ends with a newline, and that makes it an error: a last line broken off without
    // one would count as a cut. So the third case is a fault though its record is cut.
    const Case cases[] = {
        {"not JSON", "garbage\n", "not a JSON object"},
        {"empty", "\n", "not a JSON object"},
        {"a record cut, then the next",
         R"({"t":5,"feed":"l2","te)"
         "\n",
         "not a JSON object"},
        {"an unknown feed",
         R"({"t":5,"feed":"l3","text":"x"})"
         "\n",
         "feed"},
        {"no time",
         R"({"feed":"l2","text":"x"})"
         "\n",
         R"(no time "t")"},
    };
    const Records records = sample(3);
    for (const Form form : {Form::plain, Form::zstd}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(form_name(form)) + ": " + c.name);
            const testing::TempDir dir;
            const auto path = write_recording(
                dir, "bad.jsonl", header() + records.lines[0] + c.line + records.lines[1], form);
            auto file = open_or_fail(path);
            ASSERT_TRUE(file);
            const ReadBack back = read_all(*file);
            // The record before the fault is given and the one after it is not: the reader stops
            // at a bad line rather than skipping it.
            EXPECT_EQ(back.entries, std::vector<std::string>{records.entries[0]});
            EXPECT_THAT(back.error, StartsWith("Cannot replay " + path.string() + ": line 3: "));
            EXPECT_THAT(back.error, HasSubstr(c.words));
        }
    }
}

TEST(RecordingFile, ALastLineCutShortEndsTheRecordsAsCut) {
    const Records records = sample(3, 200);
    const std::string& last = records.lines[0];
    for (const Form form : {Form::plain, Form::zstd}) {
        // From a single byte to all but the last two. Leaving out the newline and the closing
        // brace is the longest cut that is still one; with the brace kept the line would be a
        // whole record.
        for (const std::size_t kept : {std::size_t{1}, std::size_t{12}, last.size() - 2}) {
            SCOPED_TRACE(::testing::Message() << form_name(form) << ", " << kept << " bytes kept");
            const testing::TempDir dir;
            const auto path = write_recording(
                dir, "cut.jsonl", header() + records.text() + last.substr(0, kept), form);
            auto file = open_or_fail(path);
            ASSERT_TRUE(file);
            const ReadBack back = read_all(*file);
            EXPECT_EQ(back.error, "");
            EXPECT_EQ(back.entries, records.entries);
            EXPECT_EQ(back.last, RecordRead::Cut);
            EXPECT_EQ(file->cut_warning(),
                      "Recording " + path.string() +
                          " is cut short at line 5: replayed up to the record before it");
        }
    }
}

TEST(RecordingFile, AWholeLastLineWithoutItsNewlineIsARecord) {
    const Records records = sample(4);
    for (const Form form : {Form::plain, Form::zstd}) {
        SCOPED_TRACE(form_name(form));
        const testing::TempDir dir;
        std::string text = header() + records.text();
        // Takes off the final newline only. The last record is still complete JSON, so it must be
        // given and followed by the end, not by a cut.
        text.pop_back();
        const auto path = write_recording(dir, "last.jsonl", text, form);
        auto file = open_or_fail(path);
        ASSERT_TRUE(file);
        const ReadBack back = read_all(*file);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.entries, records.entries);
        EXPECT_EQ(back.last, RecordRead::End);
    }
}

TEST(RecordingFile, AHeaderWithoutItsNewlineIsARecordingOfNothing) {
    const testing::TempDir dir;
    std::string text = header();
    // The same for the header: it must be accepted without its newline, and the end must follow as
    // no record does.
    text.pop_back();
    const auto path = dir / "header.jsonl";
    testing::write_file(path, text);
    auto file = open_or_fail(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->header().symbol, "ABAT");
    const ReadBack back = read_all(*file);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.entries.empty());
    EXPECT_EQ(back.last, RecordRead::End);
}

TEST(RecordingFile, ACompressedFileCutShortGivesWhatWasFlushedThenTheCut) {
    // What a recorder that died leaves: pieces flushed one after the other,
    // the file ending anywhere after the first.
    const Records first = sample(20, 100);
    // The later start keeps the times rising across the pieces: the first 20 records end near 23.5
    // million, and these five end near 1004 million, before the third piece begins.
    const Records second = sample(5, 100, 999'000'000);
    const Records third = sample(5, 100, 1'999'000'000);
    using Sizes = std::vector<std::uintmax_t>;
    struct Case {
        const char* name;
        // Gets the file's size after each flush and gives the length to cut it to. sizes[0] is
        // where the first piece ends, sizes[1] where the second does.
        std::function<std::uintmax_t(const Sizes&)> cut_at;
    };
    const Case cases[] = {
        {"at the first flush", [](const Sizes& sizes) { return sizes[0]; }},
        {"one byte after it", [](const Sizes& sizes) { return sizes[0] + 1; }},
        {"half way into the next piece",
         [](const Sizes& sizes) { return sizes[0] + (sizes[1] - sizes[0]) / 2; }},
        {"one byte short of the next flush", [](const Sizes& sizes) { return sizes[1] - 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const auto path = dir / "died.jsonl.zst";
        const auto sizes = write_zstd(path, {header() + first.text(), second.text(), third.text()});
        ASSERT_EQ(sizes.size(), 3U);
        // With more than two bytes in the second piece, one byte after the first flush and one
        // byte short of the next are different cuts, and both lie inside that piece.
        ASSERT_LT(sizes[0] + 2, sizes[1]);
        std::filesystem::resize_file(path, c.cut_at(sizes));
        auto file = open_or_fail(path);
        ASSERT_TRUE(file);
        const ReadBack back = read_all(*file);
        EXPECT_EQ(back.error, "");
        // None of the second piece may come out, even when only its last byte is missing, while
        // all of the first must, since its flush ended it on whole blocks.
        expect_entries(back.entries, first.entries);
        EXPECT_EQ(back.last, RecordRead::Cut);
        EXPECT_EQ(file->cut_warning(),
                  "Recording " + path.string() +
                      " is cut short at line 22: replayed up to the record before it");
    }
}

TEST(RecordingFile, ACompressedFileNeverClosedGivesEverythingFlushedThenTheCut) {
    // A recorder that died after its last flush: whole blocks, no frame end.
    // Where the blocks end in the decompressor's output depends on what
    // each flush held: a few layouts.
    struct Case {
        int first_count;  // records flushed with the header; -1: all in one flush
        int count;
        std::size_t text_size;
    };
    // The sizes run from many short lines to a single line of 3 MB, with 20 small records flushed
    // ahead or all in one flush. The last bytes of decompressed text thus end at different places
    // in the reader's buffer, and none may be left there.
    const Case cases[] = {
        {20, 3000, 1000}, {20, 300, 10'000}, {20, 1, 3'000'000}, {20, 3000, 100},
        {-1, 3000, 1000}, {-1, 300, 10'000}, {-1, 1, 3'000'000}, {-1, 3000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first_count << " first, then " << c.count
                                          << " records of " << c.text_size);
        const testing::TempDir dir;
        // A first_count of -1 gives an empty sample here, so `expected` below holds just the
        // second one's entries.
        const Records first = sample(std::max(c.first_count, 0), 100);
        const Records second = sample(c.count, c.text_size, 999'000'000);
        const auto path = dir / "died.jsonl.zst";
        if (c.first_count < 0) {
            write_zstd(path, {header() + second.text()}, false);
        } else {
            write_zstd(path, {header() + first.text(), second.text()}, false);
        }
        auto file = open_or_fail(path);
        ASSERT_TRUE(file);
        const ReadBack back = read_all(*file);
        EXPECT_EQ(back.error, "");
        std::vector<std::string> expected = first.entries;
        expected.insert(expected.end(), second.entries.begin(), second.entries.end());
        expect_entries(back.entries, expected);
        // All records are whole, yet the result is a cut and not an end: with the frame left open,
        // the reader can't know that nothing more was to come.
        EXPECT_EQ(back.last, RecordRead::Cut);
        EXPECT_THAT(file->cut_warning(),
                    HasSubstr("cut short at line " + std::to_string(expected.size() + 2) + ":"));
    }
}

// The size of the zstd frame header that `bytes` begin with: the magic, the
// descriptor, then the window, dictionary and content size fields it asks
// for.
std::size_t zstd_frame_header_size(const std::string& bytes) {
    // The magic takes bytes 0 to 3, so the descriptor is byte 4. It goes through unsigned char so
    // that a byte above 0x7f doesn't turn negative before its bits are taken.
    const auto descriptor = static_cast<unsigned char>(bytes.at(4));
    const bool single_segment = (descriptor & 0x20U) != 0;
    const unsigned content_size_flag = descriptor >> 6U;
    constexpr std::size_t DICTIONARY_BYTES[] = {0, 1, 2, 4};
    constexpr std::size_t CONTENT_SIZE_BYTES[] = {0, 2, 4, 8};
    std::size_t content_size_bytes = CONTENT_SIZE_BYTES[content_size_flag];
    // Flag 0 normally means no content size field, but a single segment frame has no window byte
    // and must give its size instead, in one byte.
    if (content_size_flag == 0 && single_segment) {
        content_size_bytes = 1;
    }
    // The magic, the descriptor and, unless the frame is a single segment, the window byte, then
    // the optional fields. A descriptor of 0 gives 4 + 1 + 1 + 0 + 0 = 6.
    return 4 + 1 + (single_segment ? 0 : 1) + DICTIONARY_BYTES[descriptor & 3U] +
           content_size_bytes;
}

// The offset of each block header in the one zstd frame of `bytes`.
std::vector<std::size_t> zstd_blocks(const std::string& bytes) {
    std::vector<std::size_t> blocks;
    std::size_t at = zstd_frame_header_size(bytes);
    // A block header is three bytes; with fewer left there is none to read, and the lookups below
    // would run past the string.
    while (at + 3 <= bytes.size()) {
        blocks.push_back(at);
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
        };
        // The three bytes are a little-endian number: the lowest bit marks the last block, the
        // next two give the type, and the other 21 the size.
        const std::uint32_t block = byte(0) | (byte(1) << 8U) | (byte(2) << 16U);
        const bool last = (block & 1U) != 0;
        const std::uint32_t type = (block >> 1U) & 3U;
        const std::uint32_t size = block >> 3U;
        // In a block of type 1 one stored byte is repeated `size` times, so it takes one byte in
        // the file whatever its size. Another block of size 100 moves the offset on by 3 + 100.
        at += 3 + (type == 1 ? 1 : size);
        // What may follow the last block is a checksum, which must not be read as a block header.
        if (last) {
            break;
        }
    }
    return blocks;
}

TEST(RecordingFile, DamagedCompressedDataIsAnError) {
    struct Case {
        const char* name;
        int count;  // records before the damage
        std::size_t text_size;
    };
    // With little text before it the damage may be met while the header is read; with megabytes
    // before it, records have been given by then. The checks below accept both.
    const Case cases[] = {
        {"a small file", 20, 100},
        {"megabytes before the damage", 3000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const Records first = sample(c.count, c.text_size);
        const Records second = sample(20, 100, 999'000'000);
        const auto path = dir / "damaged.jsonl.zst";
        const auto sizes = write_zstd(path, {header() + first.text(), second.text()});
        ASSERT_EQ(sizes.size(), 2U);
        std::string bytes = testing::read_file(path);
        // The first flush ends the first piece's last block: damage the
        // header of the block after it, giving it the reserved block type.
        const auto blocks = zstd_blocks(bytes);
        const std::size_t after_first = sizes[0];
        // Makes sure the byte about to be changed starts a block header. Were it inside a block's
        // data, the test would damage something else than it says.
        ASSERT_NE(std::find(blocks.begin(), blocks.end(), after_first), blocks.end());
        // Sets both type bits, which gives type 3. The last-block bit and the size bits of this
        // byte stay as they were.
        bytes[after_first] = static_cast<char>(bytes[after_first] | 0x06);
        testing::write_file(path, bytes);

        // Refused at the opening or part way, never read past the damage.
        std::string error;
        std::vector<std::string> entries;
        if (auto file = RecordingFile::open(path.string()); !file) {
            error = file.error().message;
        } else {
            const ReadBack back = read_all(**file);
            // No end and no cut after damage: a cut would let the replay pass for one that merely
            // stopped early.
            EXPECT_FALSE(back.last);
            error = back.error;
            entries = back.entries;
        }
        EXPECT_THAT(error, StartsWith("Cannot replay " + path.string() + ": line "));
        EXPECT_THAT(error, HasSubstr("the compressed data is damaged"));
        // How many records come out before the error is left open, as it depends on how much had
        // been decompressed. Those that do come must be the first ones, in order, and none from
        // beyond the damage.
        ASSERT_LE(entries.size(), first.entries.size());
        expect_entries(entries,
                       std::vector<std::string>(
                           first.entries.begin(),
                           first.entries.begin() + static_cast<std::ptrdiff_t>(entries.size())));
    }
}

// A frame's header says how large a window it needs, and a file of a few
// hundred bytes may ask for zstd's default limit, 128 MiB: beyond 8 MiB it
// is refused, before the window is allocated; up to 8 MiB it is read.
TEST(RecordingFile, ACompressedFileAskingForAWindowOverEightMiBIsRefused) {
    struct Case {
        unsigned window_log;
        bool read;
    };
    // 2 to the power of 23 is 8 MiB and still allowed, 24 is 16 MiB and the first refused, 27 is
    // the 128 MiB default limit.
    const Case cases[] = {{23, true}, {24, false}, {27, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_log);
        const testing::TempDir dir;
        const Records records = sample(20, 100);
        const auto path = dir / "session.jsonl.zst";
        // The data itself is small and unchanged in all cases; only the window the header asks for
        // differs, so a refusal can come from nothing else.
        write_zstd(path, {header() + records.text()});
        std::string bytes = testing::read_file(path);
        // Not a single segment, so the window descriptor follows the frame
        // header's descriptor: the window is 2 to the power of 10 plus its
        // top five bits.
        ASSERT_EQ(static_cast<unsigned char>(bytes.at(4)) & 0x20U, 0U);
        // The exponent less 10 goes into the top five bits, and the low three, which would add
        // eighths to the window, stay zero. For 23 that is 13 << 3 = 104, a window of exactly 8
        // MiB.
        bytes.at(5) = static_cast<char>((c.window_log - 10) << 3U);
        testing::write_file(path, bytes);

        auto file = RecordingFile::open(path.string());
        if (c.read) {
            ASSERT_TRUE(file) << file.error().message;
            const ReadBack back = read_all(**file);
            EXPECT_EQ(back.last, RecordRead::End) << back.error;
            expect_entries(back.entries, records.entries);
        } else {
            ASSERT_FALSE(file);
            EXPECT_EQ(file.error().message,
                      "Cannot replay " + path.string() +
                          ": line 1: the compressed data needs a window over 8 MiB, the most a "
                          "recording is read with (zstd's levels up to 19 without --long stay "
                          "within it)");
        }
    }
}

TEST(RecordingFile, ALineLongerThanTheLimitIsAnError) {
    const Records records = sample(2);
    // One byte over the limit, so the length alone is at fault.
    const std::string huge(MAX_RECORDING_LINE_BYTES + 1, 'x');
    struct Case {
        const char* name;
        std::string tail;
    };
    // The second case has no newline, yet it must be an error and not a cut, as the limit is
    // passed before the file ends. The third is a well-formed record, refused for its length all
    // the same.
    const Case cases[] = {
        {"with its newline", huge + "\n" + records.lines[1]},
        {"at the end of the file", huge},
        {"a record too long", R"({"t":5,"feed":"l2","text":")" + huge + "\"}\n" + records.lines[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const auto path = dir / "long.jsonl";
        testing::write_file(path, header() + records.lines[0] + c.tail);
        auto file = open_or_fail(path);
        ASSERT_TRUE(file);
        const ReadBack back = read_all(*file);
        expect_entries(back.entries, {records.entries[0]});
        EXPECT_EQ(back.error, "Cannot replay " + path.string() + ": line 3: longer than 16 MiB");
    }
}

TEST(RecordingFile, ALineJustUnderTheLimitIsRead) {
    const testing::TempDir dir;
    const std::string prefix = R"({"t":5,"feed":"l2","text":")";
    // The 2 stands for the closing quote and brace, so the line comes to exactly
    // MAX_RECORDING_LINE_BYTES. The newline written after it is one byte more and must not count.
    const std::string text(MAX_RECORDING_LINE_BYTES - prefix.size() - 2, 'y');
    const auto path = dir / "long.jsonl";
    testing::write_file(path, header() + prefix + text + "\"}\n");
    auto file = open_or_fail(path);
    ASSERT_TRUE(file);
    RecordedEntry entry;
    const auto got = file->next(entry);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, RecordRead::Record);
    // Only the lengths are compared: a mismatch then prints two numbers and not 16 MiB of text.
    EXPECT_EQ(entry.payload.size(), text.size());
}

}  // namespace
}  // namespace bookwatch
