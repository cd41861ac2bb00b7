/*
 * Drives write_all, read_all and read_some over real pipes and checks bytes, counts and errors. An
 * error is an errno number, with 0 for success, and write_all also says how many bytes went out
 * before it. A reader sees the end of a pipe only when the write end is closed, so the tests close
 * that end explicitly. Signal actions belong to the whole process, so a test that changes one
 * saves it and puts it back.
 */
#include "base/posix_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"

namespace bookwatch {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// The flags apply to both ends. If pipe2 fails, the failure is recorded and the descriptors stay
// -1.
Pipe make_pipe(int flags) {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(::pipe2(fds.data(), flags | O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// An empty handler is what makes a blocked write return: the default action of SIGUSR1 would end
// the process, and an ignored signal would interrupt nothing.
void do_nothing(int /*signal*/) {}

// The reader interrupts the writer with a signal after every piece it takes:
// a write then returns early with part of the bytes, or fails with EINTR
// before the first.
TEST(WriteAll, WritesEveryByteThroughInterruptionsAndPartialWrites) {
    struct sigaction interrupt {};
    struct sigaction saved {};
    interrupt.sa_handler = do_nothing;  // no SA_RESTART: the write returns
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &saved), 0);
    Pipe pipe = make_pipe(0);
    // Taken on the test's own thread, which does the writing, so the signals interrupt the write
    // and not the reader.
    const pthread_t writer = ::pthread_self();
    std::string received;
    std::thread reader([&] {
        std::array<char, 65536> piece{};
        // The loop ends at 0, the end of the pipe, or at -1, an error; lost bytes then show in the
        // final comparison.
        for (ssize_t got = 0; (got = ::read(pipe.read.get(), piece.data(), piece.size())) > 0;) {
            received.append(piece.data(), static_cast<std::size_t>(got));
            ::pthread_kill(writer, SIGUSR1);
        }
    });
    // 8 MiB read in pieces of at most 65536 bytes takes at least 128 reads, and a signal follows
    // each of them.
    std::string bytes(std::size_t{8} << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 251 shares no factor with a power of two, so a lost or repeated block shifts the
        // pattern: 4096 bytes leave a remainder of 80.
        bytes[i] = static_cast<char>(i % 251);
    }
    const WriteOutcome outcome = write_all(pipe.write.get(), bytes);
    pipe.write.close();
    // The join must come before the old action is restored: the reader may still send a signal,
    // which the default action would turn into the end of the process.
    reader.join();
    ::sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.written, bytes.size());
    // Compared as a bool so that a failure does not print two strings of 8 MiB.
    EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, SaysHowFarItGotAndWhy) {
    struct Case {
        const char* name;
        bool non_blocking;
        bool reader_closed;
        int error;
    };
    const Case cases[] = {
        {"a full non-blocking pipe", true, false, EAGAIN},
        {"no reader", false, true, EPIPE},
    };
    // The writes to a pipe without a reader fail instead of ending the test.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe = make_pipe(c.non_blocking ? O_NONBLOCK : 0);
        // The capacity is asked for, not assumed. With 65536 bytes, the test offers 131072: the
        // non-blocking pipe takes 65536 and then gives EAGAIN, so the count written is the
        // capacity. Without a reader the first write already fails and the count is 0.
        const int capacity = ::fcntl(pipe.write.get(), F_GETPIPE_SZ);
        if (c.reader_closed) {
            pipe.read.close();
        }
        const WriteOutcome outcome =
            write_all(pipe.write.get(), std::string(static_cast<std::size_t>(capacity) * 2, 'x'));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.written, c.reader_closed ? 0 : static_cast<std::size_t>(capacity));
    }
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(WriteAll, NothingToWriteWritesNothing) {
    // Any write to descriptor -1 would give EBADF, so an error of 0 shows that no write was tried.
    const WriteOutcome outcome = write_all(-1, "");
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.written, 0U);
}

TEST(ReadAll, ReadsToTheEndOrJustPastTheLimit) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t limit;
        bool past_limit;
    };
    // A result longer than the limit is how read_all says there was more. Exactly 10,000 bytes
    // under a limit of 10,000 are complete; 10,001 give a result above the limit.
    const Case cases[] = {
        {"nothing", 0, 10, false},
        {"less than a read's piece", 100, 1000, false},
        {"several pieces", 10'000, 20'000, false},
        {"exactly the limit", 10'000, 10'000, false},
        {"one byte past the limit", 10'001, 10'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe = make_pipe(0);
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        std::thread writer([&] {
            write_all(pipe.write.get(), bytes);
            // Without this, read_all would wait for more bytes after the last one.
            pipe.write.close();
        });
        const ReadOutcome outcome = read_all(pipe.read.get(), c.limit);
        pipe.read.close();
        writer.join();
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(outcome.bytes.size() > c.limit, c.past_limit);
        // Past the limit only the length is checked; how much a caller gets beyond it is left
        // open.
        if (!c.past_limit) {
            EXPECT_EQ(outcome.bytes, bytes);
        }
    }
}

TEST(ReadAll, GivesTheErrnoOfAFailedRead) {
    // A directory opens for reading, but reading it fails, which gives an error from read on a
    // valid descriptor.
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(read_all(folder.get(), 100).error, EISDIR);
    EXPECT_EQ(read_all(-1, 100).error, EBADF);
}

TEST(ReadSome, AppendsOneReadAndKeepsWhatWasThere) {
    // Non-blocking, so that reading the emptied pipe gives EAGAIN instead of waiting.
    Pipe pipe = make_pipe(O_NONBLOCK);
    ASSERT_EQ(write_all(pipe.write.get(), "abcdef").error, 0);
    std::string out = "kept:";
    EXPECT_EQ(read_some(pipe.read.get(), out, 4), 0);
    EXPECT_EQ(out, "kept:abcd");
    EXPECT_EQ(read_some(pipe.read.get(), out, 100), 0);
    EXPECT_EQ(out, "kept:abcdef");
    EXPECT_EQ(read_some(pipe.read.get(), out, 100), EAGAIN);
    EXPECT_EQ(out, "kept:abcdef");
    pipe.write.close();
    // The end of the pipe also returns 0, as a read with data does; a caller can tell them apart
    // only by whether the string grew.
    EXPECT_EQ(read_some(pipe.read.get(), out, 100), 0);
    EXPECT_EQ(out, "kept:abcdef");
}

TEST(ErrnoText, IsTheSystemsWords) {
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_text(EISDIR), "Is a directory");
}

}  // namespace
}  // namespace bookwatch
