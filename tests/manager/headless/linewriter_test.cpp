/*
 * Checks that TLineWriter never blocks its caller on a pipe nobody reads, and that it reports
 * lines it could not deliver. When the reader comes back, the writer delivers both the queued
 * lines and a count of the dropped ones. The second test checks that lines reach the pipe whole
 * and in the order posted.
 */
#include "manager/headless/linewriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

using korv::TLineWriter;

namespace
{

// Reads until read returns 0 (end of file) or -1. On a non-blocking descriptor an empty pipe gives
// -1, so the call returns what was there instead of waiting.
std::string readAll(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    return text;
}

} // namespace

TEST(LineWriter, AReaderThatStopsReadingNeverStallsTheCallerAndDropsAreReported)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    {
        // The writer lives in an inner scope, so it is destroyed before fclose closes the stream
        // it writes to.
        TLineWriter writer(out, 100);
        // Far more than the pipe holds while nobody reads: post() returns
        // every time, and what does not fit in the queue is counted.
        const QByteArray line(200, 'x');
        // 5000 lines of 201 bytes come to about 1 MB, more than a pipe with no reader can hold.
        for (int i = 0; i < 5000; ++i)
            writer.post(line + '\n');
        EXPECT_GT(writer.dropped(), 0u);
        writer.post("last\n");

        // Reading again lets everything queued through, then the count.
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string text;
        // Polls up to 2000 times with a 1 ms sleep, accumulating the text, until the dropped-lines
        // notice has arrived.
        for (int tries = 0; tries < 2000 && text.find("lines dropped") == std::string::npos;
             ++tries) {
            text += readAll(fds[0]);
            ::usleep(1000);
        }
        EXPECT_NE(text.find("output lines dropped (output not read)"), std::string::npos);
    }
    std::fclose(out);
    ::fcntl(fds[0], F_SETFL, 0);
    // Blocking again, and with the write end already closed, this drains the pipe until end of
    // file.
    readAll(fds[0]);
    ::close(fds[0]);
}

TEST(LineWriter, LinesArriveWholeAndInOrder)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FILE* out = ::fdopen(fds[1], "w");
    {
        TLineWriter writer(out);
        for (int i = 0; i < 100; ++i)
            writer.post(QByteArray::number(i) + '\n');
    }
    std::fclose(out);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += std::to_string(i) + '\n';
    // At most 290 bytes are written, which the pipe holds with no reader, so reading only at the
    // end is enough.
    EXPECT_EQ(readAll(fds[0]), expected);
    ::close(fds[0]);
}
