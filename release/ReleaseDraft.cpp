/*
 * Joins file names to the draft's two roots: pathOf gives the place in the staging folder, urlOf
 * the public address, with only the name percent-encoded.
 */
#include "release/ReleaseDraft.h"

#include <utility>

#include "release/UrlPath.h"

ReleaseDraft::ReleaseDraft(std::string stagingFolder, std::string base, std::ostream& progressLines)
    : folder(std::move(stagingFolder)), baseUrl(std::move(base)), progress(progressLines) {}

std::string ReleaseDraft::pathOf(const std::string& fileName) const { return folder + "/" + fileName; }

std::string ReleaseDraft::urlOf(const std::string& fileName) const {
    return baseUrl + "/" + UrlPath::encodeSegment(fileName);
}
