#pragma once

#include <string>
#include <vector>

#include "release/ReleaseDraft.h"

// The other copies of a release's downloads: for each mirror base URL
// (https://, as --base-url), the launcher archive, the bundle and each patch by the same
// file name under it, listed in the manifest after their own URLs, in the
// order given ("java"/"lzma"/"mirrors", "osx"/"downloadmirrors",
// "mirrors" in each entry of "java"/"patches" and in each download of the
// bundle's tree "osx"/"tree"; see config/DownloadMirrors). Runs once the
// files, the patches and the tree are in the draft. One
// thread; reports by its result with an error text.
class MirrorPublisher {
public:
    static bool addMirrors(ReleaseDraft& draft, const std::vector<std::string>& bases, std::string& error);
};
