/*
 * Implements the library wrapper on dlopen, dlsym and dlclose. A null mHandle marks an object that
 * failed to open or was moved from, and both symbol() and close() accept it.
 */
#include "host/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace host {

namespace {

// dlerror() returns null when no error is pending, and a std::string must not be built from null.
std::string lastLoaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& path, bool keepLoaded) {
    int flags = RTLD_LAZY;
    if (keepLoaded) flags |= RTLD_NODELETE;
    mHandle = dlopen(path.c_str(), flags);
    if (mHandle == nullptr) mError = lastLoaderError();
}

DynamicLibrary::~DynamicLibrary() { close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : mHandle(std::exchange(other.mHandle, nullptr)), mError(std::move(other.mError)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is closed first, or its handle would be lost.
        close();
        mHandle = std::exchange(other.mHandle, nullptr);
        mError = std::move(other.mError);
    }
    return *this;
}

void* DynamicLibrary::symbol(const std::string& name) {
    if (mHandle == nullptr) return nullptr;
    // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(mHandle, name.c_str());
    if (address == nullptr) mError = lastLoaderError();
    return address;
}

void DynamicLibrary::close() {
    if (mHandle != nullptr) dlclose(mHandle);
    mHandle = nullptr;
}

}  // namespace host
