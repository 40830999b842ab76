#pragma once

#include <string>

// A new folder that is removed, with all it holds, when the object goes,
// unless keep() was called (a release folder moved into place). Made with
// a name of its own beside the given place. Move-free; one thread.
class ScratchFolder {
public:
    // Makes <parent>/<prefix><random>; isMade() says whether it worked.
    ScratchFolder(const std::string& parent, const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool isMade() const { return mMade; }
    // Why it could not be made.
    const std::string& error() const { return mError; }
    const std::string& path() const { return mPath; }
    void keep() { mKept = true; }

private:
    std::string mPath;
    std::string mError;
    bool mMade = false;
    bool mKept = false;
};
