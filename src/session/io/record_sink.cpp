#include "session/io/record_sink.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "base/io/log_file.hpp"
#include "base/posix_io.hpp"
#include "base/steady_time.hpp"
#include "base/unique_fd.hpp"

namespace bookwatch {
namespace {

// Bytes gathered in memory and written in large pieces. A pipe's
// descriptor is non-blocking: when the pipe is full the sink waits in poll()
// for room, or for `wake_`, which tells it of a deadline.
class FileSink final : public RecordSink {
    using Clock = std::chrono::steady_clock;

public:
    FileSink(UniqueFd fd, UniqueFd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {
        pending_.reserve(BUFFER);
    }

    Status write(std::string_view bytes) override {
        pending_.append(bytes);
        return pending_.size() >= BUFFER ? drain() : Status{Ok{}};
    }
    Status flush() override { return drain(); }
    Status close() override {
        Status drained = drain();
        if (fd_.close() != 0 && drained) {
            return Error{"cannot close the recording: " + errno_text(errno)};
        }
        return drained;
    }
    void give_up_at(SteadyTime deadline) override {
        give_up_at_.store(deadline);
        const std::uint64_t one = 1;
        // An eventfd's counter takes this write; the deadline is stored first.
        static_cast<void>(::write(wake_.get(), &one, sizeof one));
    }

private:
    static constexpr std::size_t BUFFER = std::size_t{256} * 1024;

    Status drain() {
        std::string_view left = pending_;
        Status drained = Ok{};
        while (!left.empty() && drained) {
            const WriteOutcome outcome = write_all(fd_.get(), left);
            left.remove_prefix(outcome.written);
            if (outcome.error == EAGAIN) {
                drained = wait_for_room();
            } else if (outcome.error != 0) {
                drained = Error{"cannot write the recording: " + errno_text(outcome.error)};
            }
        }
        // What went out is never written again, even after a failure.
        pending_.erase(0, pending_.size() - left.size());
        return drained;
    }

    // Waits until a full pipe has room (or its reader is gone, which the
    // next write reports), as long as it takes until a deadline is given.
    Status wait_for_room() {
        for (;;) {
            const SteadyTime deadline = give_up_at_.load();
            const bool told = deadline != SteadyTime::max();
            int timeout = -1;
            if (told) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    return Error{"its reader did not take what was written"};
                }
                timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
            }
            // Once told, the wake (which stays readable) is left out.
            std::array<pollfd, 2> fds{{{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}}};
            if (::poll(fds.data(), told ? 1 : 2, timeout) < 0 && errno != EINTR) {
                return Error{"cannot wait for the recording's reader: " + errno_text(errno)};
            }
            if (fds[0].revents != 0) {
                return Ok{};
            }
        }
    }

    UniqueFd fd_;
    UniqueFd wake_;
    std::atomic<SteadyTime> give_up_at_{SteadyTime::max()};
    std::string pending_;
};

// zstd frames over a file: each flush ends a block that a reader can
// decompress, so a file cut by a crash reads back to its last flush.
class ZstdSink final : public RecordSink {
public:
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
        if (Status compressed = compress({}, ZSTD_e_end); !compressed) {
            return compressed;
        }
        return file_->close();
    }
    void give_up_at(SteadyTime deadline) override { file_->give_up_at(deadline); }

private:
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
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

Expected<std::unique_ptr<RecordSink>> open_record_file(const std::string& path) {
    auto fd = log::open_output_file(path, log::OutputKinds::RegularFileOrPipe);
    if (!fd) {
        return std::move(fd).error();
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        return Error{path + ": " + errno_text(errno)};
    }
    std::unique_ptr<RecordSink> file = std::make_unique<FileSink>(std::move(*fd), std::move(wake));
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
