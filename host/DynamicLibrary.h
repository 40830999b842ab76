#pragma once

#include <string>

namespace host {

// A shared library loaded with lazy binding, closed when the object ends.
// With keepLoaded the library stays in the process even after the close,
// for libraries whose threads outlive their last use (a virtual machine).
// Move-only; one thread at a time.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::string& path, bool keepLoaded = false);
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool isOpen() const { return mHandle != nullptr; }
    // The loader's text for the last failure of the open or of symbol().
    const std::string& error() const { return mError; }
    // The address of the named symbol; null when the library is not open or
    // does not define it.
    void* symbol(const std::string& name);

private:
    void close();

    void* mHandle = nullptr;
    std::string mError;
};

}  // namespace host
