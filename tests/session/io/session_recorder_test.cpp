// The recorder as the feeds use it: what reaches the file, in order, and how
// it stops when the writer falls behind or the file fails.
#include "session/io/session_recorder.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/steady_time.hpp"
#include "base/unique_fd.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What a sink was given, shared with the test after the recorder is gone.
struct Written {
    // Each access in this document takes this lock, so a test may look at the fields while the
    // recorder is still at work, as the flush test does.
    std::mutex mutex;
    std::string bytes;
    int flushes = 0;
    bool closed = false;
    int writes = 0;
};

// Keeps everything in memory; fails every write from the `fail_from`-th on.
class MemorySink final : public RecordSink {
public:
    explicit MemorySink(std::shared_ptr<Written> written, int fail_from = -1)
        : written_(std::move(written)), fail_from_(fail_from) {}
    Status write(std::string_view bytes) override {
        const std::lock_guard lock(written_->mutex);
        // The count compared here is of writes that succeeded. With fail_from_ at 1, the first
        // write finds 0 and is kept, the second finds 1 and fails; the count then stays at 1, so
        // each later write fails as well. A negative fail_from_ turns the failure off.
        if (fail_from_ >= 0 && written_->writes >= fail_from_) {
            return Error{"cannot write the recording: No space left on device"};
        }
        ++written_->writes;
        written_->bytes.append(bytes);
        return Ok{};
    }
    Status flush() override {
        const std::lock_guard lock(written_->mutex);
        ++written_->flushes;
        return Ok{};
    }
    Status close() override {
        const std::lock_guard lock(written_->mutex);
        written_->closed = true;
        return Ok{};
    }
    // No call here waits for a slow reader, so a deadline has nothing to cut short.
    void give_up_at(SteadyTime /*deadline*/) override {}

private:
    std::shared_ptr<Written> written_;
    int fail_from_;
};

// The newline that ends the text adds no empty line: "a\nb\n" gives two entries. A last line
// without its newline counts as well, so the size alone does not tell whether the text ended
// cleanly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The record without its time: {"t":123,REST} gives REST.
std::string without_time(const std::string& line) {
    // This relies on "t" being the first member, as its value holds no comma. A line without a
    // comma comes back whole, so that a failed comparison still shows it.
    const auto comma = line.find(',');
    return comma == std::string::npos ? line : line.substr(comma + 1);
}

std::int64_t time_of(const std::string& line) {
    // The prefix {"t": takes up places 0 to 4, so the digits start at 5. In {"t":1234,"feed" the
    // first comma is at 9, and the 4 characters from 5 on are 1234. A line with no number there
    // makes stoll throw.
    return std::stoll(line.substr(5, line.find(',') - 5));
}

template <class Predicate>
bool eventually(Predicate done) {
    // The condition is tested before the clock, so one that already holds returns at once without
    // sleeping. Ten seconds is only the limit for a failure; the steady clock keeps changes to the
    // system time from moving it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SessionRecorder, RecordsWhatTheFeedsReceiveInOrder) {
    auto written = std::make_shared<Written>();
    {
        auto recorder =
            SessionRecorder::open(std::make_unique<MemorySink>(written), "memory", "ABAT");
        ASSERT_TRUE(recorder) << recorder.error().message;
        const auto l2 = (*recorder)->tap("l2");
        const auto luld = (*recorder)->tap("luld");
        EXPECT_EQ((*recorder)->status()->state.load(), RecordingState::Recording);
        l2->on_connected();
        l2->on_text(R"({"type":"Update","price":218.35})");
        luld->on_connected();
        luld->on_text(R"({"type":"luld"})");
        l2->on_disconnected();
        (*recorder)->symbol_switched("MSFT");
    }
    // The block above has destroyed the taps first and then the recorder, in reverse order of
    // declaration. Nothing stops or flushes the recorder by hand: its end alone must write what is
    // queued and close the sink.
    const std::lock_guard lock(written->mutex);
    EXPECT_TRUE(written->closed);
    const auto lines = lines_of(written->bytes);
    // One header and the six calls above make seven lines. The test stops here on another count,
    // because the indexing below depends on it.
    ASSERT_EQ(lines.size(), 7U);
    EXPECT_THAT(lines[0], StartsWith(R"({"bookwatch_recording":1,"symbol":"ABAT","started":")"));
    const std::vector<std::string> records(lines.begin() + 1, lines.end());
    const std::vector<std::string> expected{
        R"("feed":"l2","event":"connected"})",
        R"("feed":"l2","text":"{\"type\":\"Update\",\"price\":218.35}"})",
        R"("feed":"luld","event":"connected"})",
        R"("feed":"luld","text":"{\"type\":\"luld\"}"})",
        R"("feed":"l2","event":"disconnected"})",
        R"("event":"symbol","symbol":"MSFT"})",
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i]);
        EXPECT_EQ(without_time(records[i]), expected[i]);
        if (i > 0) {
            // Equal times are allowed, since two calls in a row may get the same reading of the
            // clock.
            EXPECT_GE(time_of(records[i]), time_of(records[i - 1]));
        }
    }
}

TEST(SessionRecorder, FlushesWhileTheSessionGoesOn) {
    auto written = std::make_shared<Written>();
    auto recorder = SessionRecorder::open(std::make_unique<MemorySink>(written), "memory", "ABAT",
                                          {.flush_interval = 20ms});
    ASSERT_TRUE(recorder);
    // Opening may already have flushed, so the test needs a flush beyond this count. The lambda
    // gives up the lock as soon as the count is copied; held any longer, it would block the sink.
    const int after_open = [&] {
        const std::lock_guard lock(written->mutex);
        return written->flushes;
    }();
    (*recorder)->tap("l2")->on_text("{}");
    // The recorder stays open through the wait, so neither the flush nor the text can be owed to
    // its closing.
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard lock(written->mutex);
        return written->flushes > after_open &&
               written->bytes.find(R"("text":"{}")") != std::string::npos;
    }));
}

TEST(SessionRecorder, StopsForGoodWithOneErrorLineWhenTheFileFailsOrTheWriterFallsBehind) {
    struct Case {
        const char* name;
        int fail_from;
        std::size_t queue_limit;
        std::string logged;
    };
    // Each case leaves only one cause of failure. In the first, the limit of 1,048,576 is far
    // above 50 texts of 20 characters, and the sink fails after one good write. In the second the
    // sink never fails, but the limit of 16 is below both the 20 characters of one text and the 50
    // texts sent.
    const Case cases[] = {
        {"the disk is full", 1, 1024 * 1024,
         "Recording to memory stopped: cannot write the recording: No space left on device"},
        {"the writer falls behind", -1, 16, "Recording to memory stopped: the writer fell behind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture starts before the recorder opens, so that no line it logs is missed.
        const auto captured = log::capture_for_testing();
        auto written = std::make_shared<Written>();
        {
            auto recorder =
                SessionRecorder::open(std::make_unique<MemorySink>(written, c.fail_from), "memory",
                                      "ABAT", {.queue_limit = c.queue_limit});
            ASSERT_TRUE(recorder);
            const auto tap = (*recorder)->tap("l2");
            for (int i = 0; i < 50; ++i) {
                tap->on_text(std::string(20, 'x'));
            }
            // The failure need not show by the time on_text returns, so the state is polled. The
            // text after it must wait for Failed, or it could still be recorded rightly.
            EXPECT_TRUE(eventually(
                [&] { return (*recorder)->status()->state.load() == RecordingState::Failed; }));
            tap->on_text("after the failure");
        }
        // Counted after the recorder is gone, so a second error line logged while it ends would be
        // caught too.
        int errors = 0;
        for (const std::string& line : captured->lines()) {
            if (line.find(" ERROR ") != std::string::npos) {
                ++errors;
                EXPECT_THAT(line, HasSubstr(c.logged));
            }
        }
        EXPECT_EQ(errors, 1);
        const std::lock_guard lock(written->mutex);
        EXPECT_EQ(written->bytes.find("after the failure"), std::string::npos);
        EXPECT_TRUE(written->closed);
        log::uninstall_for_testing();
    }
}

// Binary mode hands over compressed bytes unchanged. A file that cannot be opened reads as an
// empty string, which then fails the caller's line count.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string decompressed(const std::string& compressed) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string out;
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    while (in.pos < in.size) {
        // Each call moves in.pos past the input it used and sets buffer.pos to the output it made,
        // so the same chunk is offered afresh every time round.
        ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
        const std::size_t result = ZSTD_decompressStream(context, &buffer, &in);
        if (ZSTD_isError(result) != 0U) {
            ADD_FAILURE() << ZSTD_getErrorName(result);
            // Leaving the loop rather than the function lets the context be freed below.
            break;
        }
        out.append(chunk.data(), buffer.pos);
    }
    ZSTD_freeDCtx(context);
    return out;
}

TEST(SessionRecorder, WritesPlainAndZstdFiles) {
    const testing::TempDir folder;
    for (const std::string name : {"session.jsonl", "session.jsonl.zst"}) {
        SCOPED_TRACE(name);
        const auto path = folder.path() / name;
        {
            // The inner block ends the recorder before the file is read; until then lines may
            // still be queued and the zstd frame unfinished.
            auto recorder = SessionRecorder::open(path.string(), "ABAT");
            ASSERT_TRUE(recorder) << recorder.error().message;
            const auto tap = (*recorder)->tap("l2");
            for (int i = 0; i < 1000; ++i) {
                tap->on_text(R"({"n":)" + std::to_string(i) + "}");
            }
        }
        std::string text = read_file(path);
        // The recorder is told nothing but the path, so the ending .zst is what selects
        // compression.
        if (name.ends_with(".zst")) {
            text = decompressed(text);
        }
        const auto lines = lines_of(text);
        // The header and 1000 texts, numbered from 0, put {"n":999} at index 1000.
        ASSERT_EQ(lines.size(), 1001U);
        EXPECT_EQ(without_time(lines[1000]), R"("feed":"l2","text":"{\"n\":999}"})");
    }
}

TEST(SessionRecorder, AFileThatCannotBeCreatedIsAnError) {
    const auto recorder = SessionRecorder::open("/nonexistent-folder/session.jsonl", "ABAT");
    ASSERT_FALSE(recorder);
    // The message must carry both the path and the system's reason.
    EXPECT_THAT(recorder.error().message,
                HasSubstr("/nonexistent-folder/session.jsonl: No such file"));
}

// Everything a pipe's reader gets, until the writer's end closes.
std::string read_to_end(int fd) {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // Zero means that no writer has the pipe open any more. An error ends the loop as well,
        // and what came before it is returned.
        if (got <= 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// A pipe's reader gets the recording: a FIFO that someone reads, or the
// descriptor a shell names "/dev/fd/N" for `--record >(zstd > FILE)`.
TEST(SessionRecorder, RecordsIntoAPipe) {
    const testing::TempDir folder;
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    struct Case {
        std::string path;
        int reader;  // -1: the test opens the FIFO
    };
    const Case cases[] = {{fifo.string(), -1}, {"/dev/fd/" + std::to_string(ends[1]), ends[0]}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A FIFO opened for reading without O_NONBLOCK waits for a writer, and the writer is the
        // recorder this same thread opens next, so the test would hang here.
        const int reader = c.reader >= 0 ? c.reader : ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        {
            auto recorder = SessionRecorder::open(c.path, "ABAT");
            ASSERT_TRUE(recorder) << recorder.error().message;
            // While the test held this end open, read_to_end would never see the pipe's end. The
            // FIFO case leaves it alone, since the next case still needs it.
            if (c.reader >= 0) {
                ::close(ends[1]);  // the recorder has its own copy
            }
            (*recorder)->tap("l2")->on_text("{}");
        }
        // This drops the O_NONBLOCK that opening the FIFO needed. With it, a read from an empty
        // pipe that still has a writer returns -1, which read_to_end would take for the end.
        ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);  // reads wait for the writer
        const auto lines = lines_of(read_to_end(reader));
        ::close(reader);
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_THAT(lines[0], StartsWith(R"({"bookwatch_recording":1,"symbol":"ABAT",)"));
        EXPECT_EQ(without_time(lines[1]), R"("feed":"l2","text":"{}"})");
    }
}

// Whether a pipe has no room left for another page, seen from a writer's end.
bool full(int write_end) {
    // With a timeout of 0 poll only looks, and 0 as its result means that no event is pending. The
    // reader must still be open: a pipe without one reports an error event, which counts here as
    // not full.
    pollfd room{write_end, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
}

// Reads until `lines` lines have come.
std::string read_lines(int fd, std::size_t lines) {
    std::string text;
    std::array<char, 4096> chunk{};
    // Counting newlines lets this return while the writer still has the pipe open, where
    // read_to_end would block. Reads come in chunks, so the result may run past the last line
    // asked for.
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// A pipe whose reader holds it open, filled by the recorder: a reader that
// reads gets every line; one that never reads keeps the recorder's end
// waiting a second at most, and has what the pipe took.
TEST(SessionRecorder, WaitsForAPipesReaderButNotForEverAtTheEnd) {
    struct Case {
        const char* name;
        bool reads;
    };
    const Case cases[] = {{"the reader reads", true}, {"the reader never reads", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto captured = log::capture_for_testing();
        std::array<int, 2> ends{};
        ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
        const UniqueFd reader(ends[0]);
        // The test's copy shows when the pipe is full, and is closed before the end.
        UniqueFd writer(ends[1]);
        const std::string path = "/dev/fd/" + std::to_string(ends[1]);
        const int capacity = ::fcntl(reader.get(), F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        auto recorder = SessionRecorder::open(path, "ABAT", {.flush_interval = 10ms});
        ASSERT_TRUE(recorder) << recorder.error().message;
        auto tap = (*recorder)->tap("l2");
        const std::string text(1000, 'x');
        // Three times the pipe's capacity in text: for 65,536 bytes this is 196,608 / 1000 = 196
        // messages. The size is asked of the system above, so the test holds for other capacities
        // too.
        const std::size_t messages = 3 * static_cast<std::size_t>(capacity) / text.size();
        for (std::size_t i = 0; i < messages; ++i) {
            tap->on_text(text);
        }
        // More than twice what the pipe holds is left to write.
        ASSERT_TRUE(eventually([&] { return full(writer.get()); }));
        // From here on the recorder holds the only write end, so read_to_end finishes once the
        // recorder has closed it.
        writer.close();

        std::string got;
        if (c.reads) {
            // The recorder is still open, so the reader stops by count: the messages and the
            // header.
            auto reading = std::async(std::launch::async,
                                      [&] { return read_lines(reader.get(), messages + 1); });
            ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
            got = reading.get();
        }
        // Ending the recorder may block, so it happens on another thread where the wait can be
        // timed. Both objects move into the lambda, and the tap goes before its recorder, as in
        // the other tests.
        auto ended = std::async(std::launch::async,
                                [tap = std::move(tap), recorder = std::move(*recorder)]() mutable {
                                    tap.reset();
                                    recorder.reset();
                                });
        // A failed expectation lets the test go on to the read below, without which a stuck writer
        // would keep ended.get() from returning.
        EXPECT_EQ(ended.wait_for(10s), std::future_status::ready)
            << "the recorder still waits for its reader";
        got += read_to_end(reader.get());  // which frees a writer still waiting
        ended.get();

        std::vector<std::string> errors;
        for (const std::string& line : captured->lines()) {
            if (line.find(" ERROR ") != std::string::npos) {
                errors.push_back(line);
            }
        }
        log::uninstall_for_testing();
        EXPECT_THAT(got, StartsWith(R"({"bookwatch_recording":1,"symbol":"ABAT",)"));
        if (c.reads) {
            EXPECT_THAT(errors, ::testing::IsEmpty());
            EXPECT_EQ(lines_of(got).size(), messages + 1);
        } else {
            EXPECT_THAT(errors, ::testing::ElementsAre(HasSubstr(
                                    "Recording to " + path +
                                    " stopped: its reader did not take what was written")));
            // Nothing was read until the wait for the recorder was over, so what comes out is no
            // more than the pipe could hold at once.
            EXPECT_LE(got.size(), static_cast<std::size_t>(capacity));
        }
    }
}

}  // namespace
}  // namespace bookwatch
