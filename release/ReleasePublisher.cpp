#include "release/ReleasePublisher.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include <json/value.h>
#include <json/writer.h>

#include "host/DurableFiles.h"
#include "release/BundleZipper.h"
#include "release/FileDigest.h"
#include "release/LzmaCompressor.h"
#include "release/SigningKey.h"
#include "util/Base64.h"

namespace {

namespace fs = std::filesystem;

// Removes the folder being built unless it was moved into place.
class Staging {
public:
    explicit Staging(fs::path path) : mPath(std::move(path)) {}
    ~Staging() {
        if (!mKept) {
            std::error_code ignored;
            fs::remove_all(mPath, ignored);
        }
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const fs::path& path() const { return mPath; }
    void keep() { mKept = true; }

private:
    fs::path mPath;
    bool mKept = false;
};

std::string mebibytes(unsigned long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

Json::Value sizeValue(unsigned long long size) { return Json::Value(static_cast<Json::UInt64>(size)); }

bool writeFile(const fs::path& path, const std::string& bytes, std::string& error) {
    if (!host::writeFileDurably(path.string(), bytes)) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

std::string ReleasePublisher::utcTime(std::chrono::system_clock::time_point time) {
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                  rest / 3600, rest % 3600 / 60, rest % 60);
    return text;
}

bool ReleasePublisher::publish(const Options& options, std::ostream& progress, std::string& error) {
    if (options.baseUrl.rfind("https://", 0) != 0 || options.baseUrl.size() <= 8) {
        error = "--base-url must be an https:// URL, not \"" + options.baseUrl + "\"";
        return false;
    }
    if (options.expiresDays == 0) {
        error = "--expires-days must be at least 1";
        return false;
    }
    std::error_code code;
    if (!fs::is_regular_file(options.jar, code)) {
        error = "--jar " + options.jar + " is not a file";
        return false;
    }
    if (!options.bundle.empty() && !fs::is_directory(options.bundle, code)) {
        error = "--bundle " + options.bundle + " is not a folder";
        return false;
    }
    const fs::path out = fs::absolute(fs::path(options.out)).lexically_normal();
    const fs::path outPath = out.has_filename() ? out : out.parent_path();
    if (fs::exists(fs::symlink_status(outPath, code)) &&
        !(fs::is_directory(fs::symlink_status(outPath, code)) && fs::is_empty(outPath, code))) {
        error = "--out " + outPath.string() + " already exists; a release goes into a new folder";
        return false;
    }
    if (!fs::is_directory(outPath.parent_path(), code)) {
        error = "--out " + outPath.string() + ": its parent folder does not exist";
        return false;
    }

    SigningKey key;
    if (!SigningKey::load(options.keyFile, key, error)) return false;

    std::string baseUrl = options.baseUrl;
    while (baseUrl.size() > 8 && baseUrl.back() == '/') baseUrl.pop_back();

    // Built beside the destination, on its file system, so that one rename
    // puts it in place.
    std::random_device random;
    Staging staging(outPath.parent_path() /
                    ("." + outPath.filename().string() + ".publishing-" + std::to_string(random())));
    if (!fs::create_directories(staging.path() / "ov", code)) {
        error = "cannot make " + staging.path().string() + ": " + code.message();
        return false;
    }

    Json::Value manifest(Json::objectValue);
    manifest["release"]["version"] = static_cast<Json::UInt64>(options.version);
    const std::string expires =
        utcTime(options.now + std::chrono::hours(24) * static_cast<long long>(options.expiresDays));
    manifest["release"]["expires"] = expires;

    // The Java launcher.
    FileDigest jar;
    if (!FileDigest::of(options.jar, jar, error)) return false;
    const std::string jarName = fs::path(options.jar).filename().string() + ".lzma";
    progress << "compressing " << options.jar << " (" << mebibytes(jar.size) << ") into " << jarName
             << std::endl;
    if (!LzmaCompressor::compress(options.jar, (staging.path() / jarName).string(), error)) return false;
    FileDigest archive;
    if (!FileDigest::of((staging.path() / jarName).string(), archive, error)) return false;
    manifest["java"]["sha1"] = jar.sha1;
    manifest["java"]["lzma"]["url"] = baseUrl + "/" + jarName;
    manifest["java"]["lzma"]["sha1"] = archive.sha1;
    manifest["java"]["lzma"]["sha256"] = archive.sha256;
    manifest["java"]["lzma"]["size"] = sizeValue(archive.size);

    // The bundle.
    if (!options.bundle.empty()) {
        const fs::path bundle = fs::absolute(fs::path(options.bundle)).lexically_normal();
        const fs::path bundlePath = bundle.has_filename() ? bundle : bundle.parent_path();
        const fs::path executable = bundlePath / "Contents" / "MacOS" / "launcher";
        FileDigest app;
        if (!fs::is_regular_file(fs::symlink_status(executable, code)) ||
            !FileDigest::of(executable.string(), app, error)) {
            error = "--bundle " + bundlePath.string() + " has no executable Contents/MacOS/launcher";
            return false;
        }
        const std::string zipName = bundlePath.stem().string() + ".zip";
        progress << "zipping " << bundlePath.string() << " into " << zipName << std::endl;
        if (!BundleZipper::zip(bundlePath.string(), (staging.path() / zipName).string(), error)) return false;
        FileDigest zip;
        if (!FileDigest::of((staging.path() / zipName).string(), zip, error)) return false;
        progress << "zipped " << mebibytes(zip.size) << std::endl;
        Json::Value& osx = manifest["osx"];
        osx["apphash"] = app.sha1;
        osx["applink"] = baseUrl + "/" + zipName;
        osx["downloadhash"] = zip.sha1;
        osx["downloadsha256"] = zip.sha256;
        osx["downloadsize"] = sizeValue(zip.size);
        if (!options.runtimeVersion.empty()) osx["64"]["jre"]["version"] = options.runtimeVersion;
    } else {
        progress << "note: without --bundle the manifest names no bundle, so every installed launcher "
                    "will take its bundle for outdated"
                 << std::endl;
        if (!options.runtimeVersion.empty()) manifest["osx"]["64"]["jre"]["version"] = options.runtimeVersion;
    }

    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    const std::string text = Json::writeString(writer, manifest) + "\n";
    std::string signature;
    if (!key.sign(text, signature, error)) return false;
    if (!writeFile(staging.path() / "ov" / "launcher.json", text, error) ||
        !writeFile(staging.path() / "ov" / "launcher.json.sig", Base64::encode(signature) + "\n", error))
        return false;
    // Everything on disk before the folder appears under its name.
    for (const fs::directory_entry& entry : fs::directory_iterator(staging.path(), code)) {
        if (entry.is_regular_file() && !host::syncFile(entry.path().string())) {
            error = "cannot flush " + entry.path().string();
            return false;
        }
    }
    if (!host::syncDirectory(staging.path().string()) || !host::renamePath(staging.path().string(), outPath.string()) ||
        !host::syncDirectory(outPath.parent_path().string())) {
        error = "cannot move the release into " + outPath.string();
        return false;
    }
    staging.keep();
    progress << "release " << options.version << " (expires " << expires << ") in " << outPath.string()
             << std::endl;
    return true;
}
