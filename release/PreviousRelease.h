#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <json/value.h>

#include "config/TrustRoot.h"
#include "release/ReleasePublisher.h"

// The release players have now, read so that the next one follows from it:
// the served manifest (https://HOST/.../ov/launcher.json) or the release
// folder publish wrote (DIR, or DIR/ov/launcher.json). Its signature must
// verify with one of the keys the new bundle trusts, or with the release
// threshold of the root given (the plain signature file, else the one
// named by the manifest's SHA-256), and its launcher.jar
// is fetched (or found beside ov/) within the verify bounds, checked by the
// archive's size, SHA-1 and SHA-256 and by the unpacked jar's SHA-1, into a
// scratch folder that lives as long as the object (and its bundle, when
// asked for). One thread; reports by
// its result with a one-line error.
class PreviousRelease {
public:
    unsigned long long version = 0;
    std::string jarSha1;  // SHA-1 of its launcher.jar
    std::string jarPath;  // that jar, in the scratch folder
    // The base URLs of its mirrors (each mirror URL of its launcher archive
    // without the file name), in order.
    std::vector<std::string> mirrorBases;
    // Its bundle, unpacked by readBundle(); "" until then, or when the
    // manifest names none or it could not be had.
    std::string bundlePath;

    PreviousRelease();
    ~PreviousRelease();
    PreviousRelease(const PreviousRelease&) = delete;
    PreviousRelease& operator=(const PreviousRelease&) = delete;

    // currentRoot: the root given to publish; a previous release signed by
    // its release threshold counts as well.
    bool read(const std::string& location, const std::vector<std::string>& keys, std::ostream& progress,
              std::string& error, const TrustRoot* currentRoot = nullptr);
    // After read(): unpacks its bundle zip into the scratch folder (checked
    // by the zip's size and hashes) for the patches of the new bundle's
    // files, and sets bundlePath; a bundle that cannot be had leaves it ""
    // with a line on the progress saying why.
    void readBundle(std::ostream& progress);

    // What the new release takes from this one: a --version that is higher,
    // the patch from this release's launcher.jar (an explicit --delta-from
    // of another jar is refused: players do not have it), and its mirrors
    // unless options name others.
    bool carryInto(ReleasePublisher::Options& options, std::ostream& progress, std::string& error) const;

private:
    class Scratch;
    std::string mLocation;
    Json::Value mBundleSection;  // its "osx" section

    std::unique_ptr<Scratch> mScratch;
};
