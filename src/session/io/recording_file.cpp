#include "session/io/recording_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/posix_io.hpp"
#include "base/unique_fd.hpp"

namespace bookwatch {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{256} * 1024;
constexpr std::array<unsigned char, 4> ZSTD_MAGIC{0x28, 0xB5, 0x2F, 0xFD};
// The most memory a frame's window may take, where zstd would allow 128 MiB
// to a small file that asks for it: 8 MiB, what its levels up to 19 use.
constexpr int MAX_WINDOW_LOG = 23;

}  // namespace

struct RecordingFile::Bytes {
    explicit Bytes(UniqueFd fd) : fd(std::move(fd)) {}
    virtual ~Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    // Appends what comes next to `out`; nothing appended is the end.
    virtual Status read(std::string& out) = 0;
    // The bytes end before their end: a compressed frame was cut.
    virtual bool cut() const { return false; }
    virtual Status rewind() {
        if (::lseek(fd.get(), 0, SEEK_SET) < 0) {
            return Error{errno_text(errno)};
        }
        return Ok{};
    }

protected:
    // Appends up to `limit` bytes of the file to `out`.
    Status read_file(std::string& out, std::size_t limit) {
        if (const int error = read_some(fd.get(), out, limit); error != 0) {
            return Error{errno_text(error)};
        }
        return Ok{};
    }

    UniqueFd fd;
};

namespace {

class PlainBytes final : public RecordingFile::Bytes {
public:
    using Bytes::Bytes;
    Status read(std::string& out) override { return read_file(out, READ_CHUNK); }
};

class ZstdBytes final : public RecordingFile::Bytes {
public:
    ZstdBytes(UniqueFd fd, ZSTD_DCtx* context) : Bytes(std::move(fd)), context_(context) {}
    ~ZstdBytes() override { ZSTD_freeDCtx(context_); }
    ZstdBytes(const ZstdBytes&) = delete;
    ZstdBytes& operator=(const ZstdBytes&) = delete;

    Status read(std::string& out) override {
        for (;;) {
            // An output filled to its end may leave decompressed bytes
            // inside the context: they come out before more input is read
            // (or its end taken for the end of the data).
            if (in_pos_ == in_.size() && !output_full_) {
                in_.clear();
                in_pos_ = 0;
                if (Status got = read_file(in_, ZSTD_DStreamInSize()); !got) {
                    return got;
                }
                if (in_.empty()) {
                    return Ok{};  // the end; a frame still open was cut
                }
            }
            const std::size_t size = out.size();
            const std::size_t room = ZSTD_DStreamOutSize();
            out.resize(size + room);
            ZSTD_inBuffer in{in_.data(), in_.size(), in_pos_};
            ZSTD_outBuffer decompressed{out.data() + size, room, 0};
            const std::size_t hint = ZSTD_decompressStream(context_, &decompressed, &in);
            in_pos_ = in.pos;
            out.resize(size + decompressed.pos);
            output_full_ = decompressed.pos == room;
            if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge) {
                return Error{fmt::format(
                    "the compressed data needs a window over {} MiB, the most a recording is "
                    "read with (zstd's levels up to 19 without --long stay within it)",
                    (std::size_t{1} << MAX_WINDOW_LOG) >> 20)};
            }
            if (ZSTD_isError(hint) != 0U) {
                return Error{
                    fmt::format("the compressed data is damaged ({})", ZSTD_getErrorName(hint))};
            }
            frame_open_ = hint != 0;
            if (decompressed.pos > 0) {
                return Ok{};
            }
        }
    }

    bool cut() const override { return frame_open_; }

    Status rewind() override {
        in_.clear();
        in_pos_ = 0;
        frame_open_ = false;
        output_full_ = false;
        ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
        return Bytes::rewind();
    }

private:
    ZSTD_DCtx* context_;
    std::string in_;
    std::size_t in_pos_ = 0;
    bool frame_open_ = false;
    bool output_full_ = false;
};

}  // namespace

RecordingFile::RecordingFile(std::string path, std::unique_ptr<Bytes> bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {}

RecordingFile::~RecordingFile() = default;

Expected<std::unique_ptr<RecordingFile>> RecordingFile::open(const std::string& path) {
    const auto fail = [&path](const std::string& why) {
        return Error{fmt::format("Cannot replay {}: {}", path, why)};
    };
    // Not blocking: a FIFO named by mistake must not hold the program at
    // its opening. Only a regular file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return fail(errno_text(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return fail(errno_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail("not a regular file");
    }
    std::array<unsigned char, 4> magic{};
    const ssize_t got = ::pread(fd.get(), magic.data(), magic.size(), 0);
    if (got < 0) {
        return fail(errno_text(errno));
    }
    std::unique_ptr<Bytes> bytes;
    if (got == static_cast<ssize_t>(magic.size()) && magic == ZSTD_MAGIC) {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        if (context == nullptr) {
            return fail("out of memory");
        }
        ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, MAX_WINDOW_LOG);
        bytes = std::make_unique<ZstdBytes>(std::move(fd), context);
    } else {
        bytes = std::make_unique<PlainBytes>(std::move(fd));
    }
    std::unique_ptr<RecordingFile> file(new RecordingFile(path, std::move(bytes)));
    auto first = file->next_line();
    if (!first) {
        return std::move(first).error();
    }
    if (!*first && file->line_.empty()) {
        return fail(file->bytes_->cut() ? "cut short before its first line" : "the file is empty");
    }
    auto header = parse_recording_header(file->line_);
    if (!header) {
        return file->line_error(header.error().message);
    }
    file->header_ = std::move(*header);
    return file;
}

Error RecordingFile::line_error(const std::string& what) const {
    return Error{fmt::format("Cannot replay {}: line {}: {}", path_, line_number_, what)};
}

Expected<bool> RecordingFile::next_line() {
    ++line_number_;
    const auto too_long = [this] {
        return line_error(fmt::format("longer than {} MiB", MAX_RECORDING_LINE_BYTES >> 20));
    };
    std::size_t searched = begin_;
    for (;;) {
        const std::size_t end = std::string_view(buffer_).find('\n', searched);
        if (end != std::string_view::npos) {
            // Its newline may have come in the read that took it past the
            // limit.
            if (end - begin_ > MAX_RECORDING_LINE_BYTES) {
                return too_long();
            }
            line_ = std::string_view(buffer_).substr(begin_, end - begin_);
            begin_ = end + 1;
            return true;
        }
        if (buffer_.size() - begin_ > MAX_RECORDING_LINE_BYTES) {
            return too_long();
        }
        // Keep the unread bytes only, at the front, and read more after them.
        buffer_.erase(0, begin_);
        begin_ = 0;
        searched = buffer_.size();
        if (Status read = bytes_->read(buffer_); !read) {
            return line_error(read.error().message);
        }
        if (buffer_.size() == searched) {
            line_ = std::string_view(buffer_).substr(begin_);
            begin_ = buffer_.size();
            return false;
        }
    }
}

Expected<RecordRead> RecordingFile::next(RecordedEntry& entry) {
    auto got = next_line();
    if (!got) {
        return std::move(got).error();
    }
    if (!*got) {
        if (line_.empty()) {
            --line_number_;
            return bytes_->cut() ? RecordRead::Cut : RecordRead::End;
        }
        // A last line without its newline: whole if it reads as a record
        // (the program ended between the two), cut short otherwise.
        if (parser_.parse(line_, entry)) {
            return RecordRead::Record;
        }
        return RecordRead::Cut;
    }
    if (Status parsed = parser_.parse(line_, entry); !parsed) {
        return line_error(parsed.error().message);
    }
    return RecordRead::Record;
}

std::string RecordingFile::cut_warning() const {
    return fmt::format("Recording {} is cut short at line {}: replayed up to the record before it",
                       path_, line_number_ + (line_.empty() ? 1 : 0));
}

Status RecordingFile::rewind() {
    if (Status rewound = bytes_->rewind(); !rewound) {
        return Error{fmt::format("Cannot replay {}: {}", path_, rewound.error().message)};
    }
    buffer_.clear();
    begin_ = 0;
    line_ = {};
    line_number_ = 0;
    // The first line was checked when the file was opened.
    auto first = next_line();
    if (!first) {
        return std::move(first).error();
    }
    return Ok{};
}

}  // namespace bookwatch
