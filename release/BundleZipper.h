#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Zips an application bundle for a self-update: one entry per folder and
// file below the bundle, named "Contents/...", each with its permission
// bits, in a stable order and with a fixed time stamp, so the same bundle
// gives the same archive. A symbolic link or any item that is neither a
// file nor a folder is refused: the archive must hold real files. Stateless;
// reports by its result with an error text naming the item.
class BundleZipper {
public:
    struct Item {
        std::string name;  // "Contents/...", folders end with "/"
        std::filesystem::path path;
        bool folder;
        unsigned mode;     // the permission bits
    };

    // Every item below Contents, folders before what they hold, by name;
    // false for a link or an item that is neither file nor folder.
    static bool items(const std::string& bundle, std::vector<Item>& items, std::string& error);
    // progress: called after each file with the bytes zipped so far.
    static bool zip(const std::string& bundle, const std::string& archive, std::string& error,
                    const std::function<void(unsigned long long)>& progress = {});
};
