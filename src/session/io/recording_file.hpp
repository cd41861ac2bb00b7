// A session recording read back from its file, plain or zstd (told by the
// file's first bytes, whatever its name), one record at a time: the first
// line is checked when the file is opened, each record line as it is read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "session/recording_lines.hpp"

namespace bookwatch {

enum class RecordRead : std::uint8_t {
    Record,  // the entry holds the next Record
    End,     // no more records
    Cut,     // no more: the file ends inside a Record (cut_warning says where)
};

class RecordingFile {
public:
    // Opens a regular file and reads its first line. Errors name the file,
    // and the line when one is at fault: "Cannot replay FILE: line 1: not a
    // session recording".
    static Expected<std::unique_ptr<RecordingFile>> open(const std::string& path);

    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    const RecordingHeader& header() const { return header_; }
    const std::string& path() const { return path_; }
    // The line last read: the one at fault after an error.
    std::size_t line_number() const { return line_number_; }

    // The next record into `entry`. A line that is not a record is an error
    // naming the file and the line; a last line cut short (a recording that
    // ended with its program) is the end, told as `cut`.
    Expected<RecordRead> next(RecordedEntry& entry);

    // "Recording FILE is cut short at line N: replayed up to the record
    // before it", once next() said `cut`.
    std::string cut_warning() const;

    // Back to the first record.
    Status rewind();

    struct Bytes;  // where the bytes come from: the file, or its decompression

private:
    RecordingFile(std::string path, std::unique_ptr<Bytes> bytes);
    Error line_error(const std::string& what) const;
    // The next line without its newline into `line_`; false at the end of
    // the bytes, with what is left (a line without its newline) in `line_`.
    Expected<bool> next_line();

    std::string path_;
    std::unique_ptr<Bytes> bytes_;
    RecordingHeader header_;
    RecordLineParser parser_;
    std::string buffer_;
    std::size_t begin_ = 0;  // of the unread bytes in buffer_
    std::string_view line_;
    std::size_t line_number_ = 0;
};

}  // namespace bookwatch
