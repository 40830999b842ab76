/*
 * Sends the process's standard error to a file, takes the status line through its states and
 * compares the exact bytes written.
 */
#include "host/StandardError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "testing/TempDir.h"

namespace {

// Standard error goes to a file while the object lives.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::string& path) {
        // This copy keeps the original standard error open, so that the destructor can put it
        // back.
        mSaved = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStandardError() {
        dup2(mSaved, STDERR_FILENO);
        close(mSaved);
    }

private:
    int mSaved;
};

TEST(StandardErrorTest, LinesNeverMixWithTheStatusLine) {
    testing_support::TempDir dir;
    std::string path = dir.file("err");
    {
        // Must end before the comparison below, so that a failure is reported on the real standard
        // error.
        CapturedStandardError captured(path);
        host::writeLineToStandardError("first");
        host::keepStandardErrorStatusLine();  // none shown: nothing
        host::showStandardErrorStatusLine("status 1");
        host::writeLineToStandardError("message");
        // Replaces a status still shown: erased and redrawn on the same line, with no line feed
        // between.
        host::showStandardErrorStatusLine("status 2");
        host::keepStandardErrorStatusLine();
        host::writeLineToStandardError("after");
        host::showStandardErrorStatusLine("");  // none shown: nothing
        host::showStandardErrorStatusLine("status 3");
        host::showStandardErrorStatusLine("");
        // The empty text has made the status forgotten, so no erase sequence precedes this line.
        host::writeLineToStandardError("last");
    }
    EXPECT_EQ("first\n"
              "\r\033[Kstatus 1"
              "\r\033[Kmessage\nstatus 1"
              "\r\033[Kstatus 2\n"
              "after\n"
              "\r\033[Kstatus 3"
              "\r\033[K"
              "last\n",
              testing_support::readFile(path));
}

}  // namespace
