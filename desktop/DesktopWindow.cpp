/*
 * Asks the desktop module for its window factory at run time, calls it and takes ownership of the
 * raw pointer it returns.
 */
#include "desktop/DesktopWindow.h"

#include "host/DesktopModule.h"

std::unique_ptr<Window> openDesktopWindow(Platform* platform) {
    using CreateWindow = Window* (*)(Platform*);
    auto create = reinterpret_cast<CreateWindow>(host::desktopModuleFunction(host::kDesktopCreateWindow));
    if (create == nullptr) return nullptr;
    return std::unique_ptr<Window>(create(platform));
}
