/*
 * Writes a recording to a file, plain or compressed with zstd. open_record_file picks the form
 * from the path's ending and may stack two sinks: ZstdSink compresses and hands its output to a
 * FileSink, which gathers bytes and writes them to the descriptor. Flush and close run through the
 * stack in the same order, compressor first. Neither destructor writes what is still held in
 * memory, so a caller must end with close to keep the last bytes.
 */
#include "shell/record/record_sink.hpp"

#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/unique_fd.hpp"
#include "shell/log/log_file.hpp"

namespace bookwatch {
namespace {

Error system_error(const std::string& what, int error) {
    return Error{what + ": " + std::generic_category().message(error)};
}

// Bytes gathered in memory and written in large pieces.
class FileSink final : public RecordSink {
public:
    explicit FileSink(UniqueFd fd) : fd_(std::move(fd)) { pending_.reserve(BUFFER); }

    Status write(std::string_view bytes) override {
        pending_.append(bytes);
        // The bytes are gathered first, then everything pending goes out at once. With 262,000
        // bytes held, 200 more make 262,200, which passes the 262,144 of BUFFER and drains them
        // all.
        return pending_.size() >= BUFFER ? drain() : Status{Ok{}};
    }
    Status flush() override { return drain(); }
    Status close() override {
        Status drained = drain();
        // The descriptor is closed even when draining failed, since close stands first in the
        // condition. The earlier error is then the one returned.
        if (fd_.close() != 0 && drained) {
            return system_error("cannot close the recording", errno);
        }
        return drained;
    }

private:
    static constexpr std::size_t BUFFER = std::size_t{256} * 1024;

    Status drain() {
        std::string_view left = pending_;
        while (!left.empty()) {
            // write may take only part of the bytes: of 262,200 it might accept 100,000, and the
            // loop goes on with the other 162,200. A call interrupted by a signal is repeated.
            const ssize_t written = ::write(fd_.get(), left.data(), left.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return system_error("cannot write the recording", errno);
            }
            left.remove_prefix(static_cast<std::size_t>(written));
        }
        pending_.clear();
        return Ok{};
    }

    UniqueFd fd_;
    std::string pending_;
};

// zstd frames over a file: each flush ends a block that a reader can
// decompress, so a file cut by a crash reads back to its last flush.
class ZstdSink final : public RecordSink {
public:
    // Takes ownership of `context`, which the destructor frees; copying is deleted because a copy
    // would free it twice.
    ZstdSink(std::unique_ptr<RecordSink> file, ZSTD_CCtx* context)
        : file_(std::move(file)), context_(context), out_(ZSTD_CStreamOutSize(), '\0') {}
    ~ZstdSink() override { ZSTD_freeCCtx(context_); }
    ZstdSink(const ZstdSink&) = delete;
    ZstdSink& operator=(const ZstdSink&) = delete;

    Status write(std::string_view bytes) override { return compress(bytes, ZSTD_e_continue); }
    Status flush() override {
        if (Status compressed = compress({}, ZSTD_e_flush); !compressed) {
            return compressed;
        }
        return file_->flush();
    }
    Status close() override {
        // The end of the frame must be produced before the file closes, because it passes through
        // the file sink's buffer too.
        if (Status compressed = compress({}, ZSTD_e_end); !compressed) {
            return compressed;
        }
        return file_->close();
    }

private:
    // Feeds `bytes` to zstd and passes on each piece of output, reusing out_ for every round.
    // Flush and close call it with no input, just to push out what zstd still holds.
    Status compress(std::string_view bytes, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            const std::size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
            if (ZSTD_isError(left) != 0U) {
                return Error{std::string("cannot compress the recording: ") +
                             ZSTD_getErrorName(left)};
            }
            if (out.pos > 0) {
                if (Status written = file_->write({out_.data(), out.pos}); !written) {
                    return written;
                }
            }
            // When continuing, the work is done once all input is taken, though zstd may keep some
            // of it inside. For a flush or an end, zero from zstd means that nothing is left to
            // put out.
            const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
            if (done) {
                return Ok{};
            }
        }
    }

    std::unique_ptr<RecordSink> file_;
    ZSTD_CCtx* context_;
    std::string out_;
};

bool ends_with(std::string_view text, std::string_view end) {
    // The size is compared first, as the subtraction would wrap round for a text shorter than
    // `end`. For "a.zst" it gives 5 - 4 = 1, and the rest from there is ".zst".
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

Expected<std::unique_ptr<RecordSink>> open_record_file(const std::string& path) {
    auto fd = log::open_output_file(path, log::OutputKinds::regular_file_or_pipe);
    if (!fd) {
        return std::move(fd).error();
    }
    std::unique_ptr<RecordSink> file = std::make_unique<FileSink>(std::move(*fd));
    // The comparison is exact, so a path ending in ".ZST" is written uncompressed.
    if (!ends_with(path, ".zst")) {
        return file;
    }
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr) {
        return Error{"cannot compress " + path + ": out of memory"};
    }
    return std::unique_ptr<RecordSink>(std::make_unique<ZstdSink>(std::move(file), context));
}

}  // namespace bookwatch
