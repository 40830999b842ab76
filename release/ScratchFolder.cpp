/*
 * Claims a folder by creating it under a random number, with up to eight tries, and removes it on
 * destruction unless it was kept.
 */
#include "release/ScratchFolder.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& parent, const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 8 && !mMade; ++attempt) {
        mPath = (fs::path(parent) / (prefix + std::to_string(random()))).string();
        std::error_code code;
        // A folder that already exists gives false without an error code, so it is never adopted
        // and another number is tried.
        mMade = fs::create_directory(mPath, code);
        if (!mMade) mError = "cannot make " + mPath + ": " + (code ? code.message() : "it exists");
    }
    if (mMade) mError.clear();
}

ScratchFolder::~ScratchFolder() {
    if (mMade && !mKept) {
        std::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
}
