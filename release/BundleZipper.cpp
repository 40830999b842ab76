/*
 * Walks a bundle into a sorted list of items, then streams them one after another through minizip
 * into an archive. collect() does the walk for both items() and zip(), so a listing and an archive
 * follow the same rules for names, order and modes. It asks linkedFile() about each symbolic link,
 * and one refusal ends the walk before an archive is opened. Order and dates, which would
 * otherwise vary between runs, are fixed by the sort and by a constant.
 */
#include "release/BundleZipper.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// Closes the archive on the early error returns, where the result of closing no longer matters.
// The successful path closes it by hand to see that result.
struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};
using ZipWriter = std::unique_ptr<void, ZipCloser>;

using Item = BundleZipper::Item;

}  // namespace

bool BundleZipper::linkedFile(const std::string& bundle, const std::string& link, std::string& target,
                              std::string& problem) {
    std::error_code code;
    // Both paths are resolved in full before they are compared. If the bundle is reached through a
    // link, say /tmp leading to /private/tmp, an unresolved root would make its own files look as
    // if they lay outside.
    const fs::path root = fs::canonical(fs::path(bundle), code);
    const fs::path resolved = code ? fs::path() : fs::canonical(fs::path(link), code);
    if (code) {
        problem = link + " is a symbolic link that leads nowhere; the bundle must hold real files";
        return false;
    }
    // Compared by path component, not by leading text: from /a/B.app, the file /a/B.app/Contents/x
    // gives Contents/x, while /a/B.app2/x gives ../B.app2/x and is refused.
    const fs::path inside = resolved.lexically_relative(root);
    if (inside.empty() || *inside.begin() == ".." || inside.is_absolute()) {
        problem = link + " is a symbolic link that leaves the bundle; the bundle must hold real files";
        return false;
    }
    if (!fs::is_regular_file(fs::symlink_status(resolved, code))) {
        problem = link + " is a symbolic link to something other than a file; the bundle must hold real files";
        return false;
    }
    target = resolved.string();
    return true;
}

namespace {

// Every item below Contents, folders before what they hold, by name. A link
// to a file inside the bundle is taken as a copy of that file.
bool collect(const fs::path& bundle, const std::string& prefix, std::vector<Item>& items, std::string& error) {
    const fs::path contents = bundle / "Contents";
    std::error_code code;
    // Looks at Contents itself without following it, so a link to a folder is refused here too.
    fs::file_status status = fs::symlink_status(contents, code);
    if (code || !fs::is_directory(status)) {
        error = contents.string() + " is not a folder (a bundle holds its files in Contents)";
        return false;
    }
    // The prefix is joined to the names as it stands, so it must bring its own closing slash:
    // "Orvanta.app/" gives "Orvanta.app/Contents/".
    if (!prefix.empty()) {
        const fs::file_status top = fs::symlink_status(bundle, code);
        items.push_back({prefix, bundle, true, static_cast<unsigned>(top.permissions()) & 07777u});
    }
    items.push_back({prefix + "Contents/", contents, true, static_cast<unsigned>(status.permissions())});
    // Without the option to follow links, the walk does not descend into linked folders, so a link
    // to a parent folder cannot make it go round in circles.
    fs::recursive_directory_iterator walk(contents, fs::directory_options::none, code);
    for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
        const fs::path& path = walk->path();
        status = walk->symlink_status(code);
        if (code) break;
        std::string name = prefix + "Contents/" + path.lexically_relative(contents).generic_string();
        unsigned mode = static_cast<unsigned>(status.permissions()) & 07777u;
        if (fs::is_symlink(status)) {
            std::string target;
            if (!BundleZipper::linkedFile(bundle.string(), path.string(), target, error)) return false;
            mode = static_cast<unsigned>(fs::status(target, code).permissions()) & 07777u;
            items.push_back({name, fs::path(target), false, mode});
            continue;
        }
        if (fs::is_directory(status)) {
            items.push_back({name + "/", path, true, mode});
        } else if (fs::is_regular_file(status)) {
            items.push_back({name, path, false, mode});
        } else {
            error = path.string() + " is neither a file nor a folder";
            return false;
        }
    }
    if (code) {
        error = "cannot read " + contents.string() + ": " + code.message();
        return false;
    }
    // The closing slash makes a folder's name the beginning of every name below it, and plain
    // string order puts the shorter one first: "Contents/MacOS/" comes before
    // "Contents/MacOS/launcher".
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    return true;
}

}  // namespace

// Items are added to the vector without clearing it, and the sort covers all it holds, so pass an
// empty one.
bool BundleZipper::items(const std::string& bundle, std::vector<Item>& items, std::string& error) {
    return collect(fs::path(bundle), "", items, error);
}

bool BundleZipper::zip(const std::string& bundle, const std::string& archive, std::string& error,
                       const std::function<void(unsigned long long)>& progress, const std::string& prefix) {
    std::vector<Item> items;
    if (!collect(fs::path(bundle), prefix, items, error)) return false;
    ZipWriter zip(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE));
    if (!zip) {
        error = "cannot write " + archive;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    unsigned long long zipped = 0;
    for (const Item& item : items) {
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        // Months count from 0 and the rest was zeroed, so this is midnight on 1 January 2000. The
        // zeroed dosDate makes minizip take the date from these fields.
        info.tmz_date.tm_year = 2000;
        info.tmz_date.tm_mday = 1;
        // Unix file type and permission bits in the high half; the folder
        // flag of the low half for tools that look there.
        const unsigned type = item.folder ? 0040000u : 0100000u;
        // A file of mode 0755 gives 0100755, which is 0x81ED, and so 0x81ED0000; a folder of the
        // same mode gives 0x41ED0010.
        info.external_fa = (static_cast<uLong>(type | item.mode) << 16) | (item.folder ? 0x10u : 0u);
        std::error_code code;
        const unsigned long long size = item.folder ? 0 : fs::file_size(item.path, code);
        // "Made by" unix (3), zip version 2.0.
        const uLong madeBy = (3u << 8) | 20u;
        // A size that could not be read stops here before an entry is opened. The negative window
        // bits ask for raw deflate, the form zip entries hold. The last argument turns on zip64
        // from 0xffffffff bytes, which must be settled before the data is written.
        if (code ||
            zipOpenNewFileInZip4_64(zip.get(), item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    item.folder ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0,
                                    size >= 0xffffffffULL ? 1 : 0) != ZIP_OK) {
            error = "cannot add " + item.name + " to " + archive;
            return false;
        }
        if (!item.folder) {
            std::ifstream in(item.path, std::ios::binary);
            if (!in.is_open()) {
                error = "cannot read " + item.path.string();
                return false;
            }
            // The last, short read sets the stream's fail state, but gcount() still tells how many
            // bytes came, so they are written before the loop tests the stream again. An empty
            // file leaves at the first read.
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                std::streamsize got = in.gcount();
                if (got <= 0) break;
                if (zipWriteInFileInZip(zip.get(), buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
                    error = "cannot write " + archive;
                    return false;
                }
                // Counts the bytes read from the files, not their compressed size, so a caller can
                // compare it with the sum of the file sizes.
                zipped += static_cast<unsigned long long>(got);
            }
            // Reaching the end sets the eof and fail bits but not the bad bit, which tells a read
            // error from a finished file.
            if (in.bad()) {
                error = "cannot read " + item.path.string();
                return false;
            }
        }
        if (zipCloseFileInZip(zip.get()) != ZIP_OK) {
            error = "cannot write " + archive;
            return false;
        }
        if (progress && !item.folder) progress(zipped);
    }
    // release() comes first so that ZipCloser does not close the archive a second time. Closing
    // writes the central directory, so a write error may show only here.
    if (zipClose(zip.release(), nullptr) != ZIP_OK) {
        error = "cannot write " + archive;
        return false;
    }
    return true;
}
