#include "platform/posix/WriteAll.h"

#include "platform/posix/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace sonivane;

namespace {

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char((i * 7919 + i / 251) & 0xff);
    return data;
}

// Interrupts without SA_RESTART, so that a blocked write returns early: with the bytes it
// wrote so far (a short write) or, before any, with EINTR.
void Ignore(int) {}

} // namespace

// A pipe holds one page; the reader takes a little at a time and interrupts the writer after
// each read, so the writer's calls end short or with EINTR again and again. Every byte must
// still arrive, once and in order.
TEST(WriteAll, ShortAndInterruptedWritesStillWriteEverything) {
    struct sigaction action {
    }, old{};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    ASSERT_GT(::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096), 0);

    const std::string data = Pattern(1 << 20);
    std::atomic<bool> done{false};
    std::atomic<pthread_t> writerThread{};
    int result = -1;
    std::thread writer([&] {
        writerThread = ::pthread_self();
        result = WriteAll(writeEnd.get(), data.data(), data.size());
        writeEnd.reset();
        done = true;
    });
    while (writerThread.load() == pthread_t{})
        std::this_thread::yield();
    std::string got;
    char buffer[1000];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GE(n, 0) << std::strerror(errno);
        if (n == 0)
            break;
        got.append(buffer, std::size_t(n));
        if (!done)
            ::pthread_kill(writerThread.load(), SIGUSR1);
    }
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the bytes arrived changed or out of order";
}

// A write that cannot go on gives its errno: a pipe without a reader, a full device.
TEST(WriteAll, AFailedWriteGivesItsErrno) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    readEnd.reset();
    EXPECT_EQ(WriteAll(writeEnd.get(), "x", 1), EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);

    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full) << std::strerror(errno);
    EXPECT_EQ(WriteAll(full.get(), "abc", 3), ENOSPC);
    EXPECT_EQ(WriteAll(-1, "abc", 3), EBADF);
    EXPECT_EQ(WriteAll(full.get(), "", 0), 0) << "nothing to write is no write";
}
