#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Zips an application bundle for a self-update: one entry per folder and
// file below the bundle, named "Contents/...", each with its permission
// bits, in a stable order and with a fixed time stamp, so the same bundle
// gives the same archive. The archive holds real files only: a symbolic
// link to a file inside the bundle (as jlink makes them in a runtime's
// legal/) is stored as a copy of that file, with its mode; any other link,
// and any item that is neither a file nor a folder, is refused. Stateless;
// reports by its result with an error text naming the item.
class BundleZipper {
public:
    struct Item {
        std::string name;  // "Contents/...", folders end with "/"
        std::filesystem::path path;  // for a link, the file it stands for
        bool folder;
        unsigned mode;     // the permission bits
    };

    // The items the zip holds (without a prefix): every item below
    // Contents, folders before what they hold, by name.
    static bool items(const std::string& bundle, std::vector<Item>& items, std::string& error);
    // progress: called after each file with the bytes zipped so far.
    // prefix: put before every name ("Orvanta.app/" for a player's first
    // download, which unpacks to the bundle itself), with an entry of its own.
    static bool zip(const std::string& bundle, const std::string& archive, std::string& error,
                    const std::function<void(unsigned long long)>& progress = {}, const std::string& prefix = "");

    // The file a link inside the bundle stands for: false, with problem,
    // when it leads out of the bundle, nowhere, or to anything but a file.
    static bool linkedFile(const std::string& bundle, const std::string& link, std::string& target,
                           std::string& problem);
};
