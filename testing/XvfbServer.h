#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testing/TempDir.h"

namespace testing_support {

// An X server of a test's own: Xvfb on a display number it picks itself
// among the free ones, without TCP, stopped and reaped when the object
// ends. Tests skip with reason() when available() is false (no Xvfb, or it
// could not start). The window operations drive and inspect the server
// with the standard X tools (xdotool, xwininfo, ImageMagick). One thread.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool available() const { return mPid > 0 && !mDisplay.empty(); }
    const std::string& reason() const { return mReason; }
    // ":N", for DISPLAY.
    const std::string& display() const { return mDisplay; }
    // Ends the server now, as a display that goes away.
    void stop();
    // A display no server answers on (no socket, no lock file).
    static std::string unusedDisplay();

    // Waits until a mapped window of exactly that name exists, looking every
    // 10 ms; its id, or "" when none appeared in time.
    std::string findWindow(const std::string& name, std::chrono::seconds timeout) const;
    // Every mapped window of exactly that name, now.
    std::vector<std::string> windowsNamed(const std::string& name) const;
    // The window's name as the X server holds it (WM_NAME).
    std::string windowName(const std::string& id) const;
    bool isViewable(const std::string& id) const;
    // Gives the window the keyboard focus, then types the key ("Return").
    bool pressKey(const std::string& id, const std::string& key) const;
    // Sends the window the window manager's close request
    // (WM_PROTOCOLS / WM_DELETE_WINDOW), as a close button does.
    bool requestClose(const std::string& id) const;
    // Writes a PNG of the window's contents once the window has drawn them:
    // a window is mapped before it draws, and one that has drawn nothing yet
    // is one flat colour, so this looks again every 10 ms until the picture
    // holds more than one colour or the time has passed (the last picture
    // then stays). False when no picture could be taken.
    bool screenshot(const std::string& id, const std::string& path, std::chrono::seconds timeout) const;

private:
    // Runs the shell command with DISPLAY set; its standard output.
    std::string capture(const std::string& command, int* status = nullptr) const;

    TempDir mDir;
    pid_t mPid = -1;
    std::string mDisplay;
    std::string mReason;
};

// Width, height and number of distinct colours of a picture file, read with
// ImageMagick's identify; all 0 when it cannot be read.
struct PictureFacts {
    int width = 0;
    int height = 0;
    long colours = 0;
};
PictureFacts inspectPicture(const std::string& path);

}  // namespace testing_support
