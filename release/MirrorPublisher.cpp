/*
 * Adds to the manifest, beside each download's own URL, the URLs of its copies on the mirrors. The
 * bases are all checked and trimmed before the first list is written, so a refused base leaves the
 * draft as it was. The copies keep the file name of the original URL, so the manifest's URLs must
 * be set before this runs.
 */
#include "release/MirrorPublisher.h"

#include "config/DownloadMirrors.h"
#include "release/UrlPath.h"

namespace {

// The mirror's URLs of a download whose own URL is in field.
void listCopies(Json::Value& section, const char* field, const char* listName, const std::vector<std::string>& bases) {
    // A section without the URL gets no list, so a release lacking that download passes through.
    if (!section.isObject() || !section[field].isString()) return;
    const std::string name = UrlPath::lastSegment(section[field].asString());
    Json::Value& list = section[listName];
    list = Json::Value(Json::arrayValue);
    for (const std::string& base : bases) list.append(base + "/" + name);
}

}  // namespace

bool MirrorPublisher::addMirrors(ReleaseDraft& draft, const std::vector<std::string>& bases, std::string& error) {
    if (bases.empty()) return true;
    if (bases.size() > DownloadMirrors::kMax) {
        error = "at most " + std::to_string(DownloadMirrors::kMax) + " --mirror-url are taken by installed launchers";
        return false;
    }
    std::vector<std::string> trimmed;
    for (std::string base : bases) {
        if (base.rfind("https://", 0) != 0 || base.size() <= 8 || !UrlPath::isWellFormed(base) ||
            base.find_first_of("?#") != std::string::npos) {
            error = "--mirror-url must be an https:// URL without query or fragment, percent-encoded, not \"" +
                    base + "\"";
            return false;
        }
        while (base.size() > 8 && base.back() == '/') base.pop_back();
        if (base == draft.baseUrl) {
            error = "--mirror-url " + base + " is the --base-url itself";
            return false;
        }
        trimmed.push_back(base);
    }
    listCopies(draft.manifest["java"]["lzma"], "url", "mirrors", trimmed);
    listCopies(draft.manifest["osx"], "applink", "downloadmirrors", trimmed);
    // Asked first because indexing a missing key would add a null "patches" to the manifest.
    if (draft.manifest["java"].isMember("patches"))
        for (Json::Value& patch : draft.manifest["java"]["patches"]) listCopies(patch, "url", "mirrors", trimmed);
    Json::Value& osx = draft.manifest["osx"];
    if (osx.isObject() && osx.isMember("tree") && osx["tree"].isArray()) {
        for (Json::Value& file : osx["tree"]) {
            if (file.isMember("whole")) listCopies(file["whole"], "url", "mirrors", trimmed);
            if (!file.isMember("patches")) continue;
            for (Json::Value& patch : file["patches"]) listCopies(patch, "url", "mirrors", trimmed);
        }
    }
    draft.progress << "mirrors: every download also from " << trimmed.size()
                   << (trimmed.size() == 1 ? " other copy" : " other copies") << std::endl;
    return true;
}
