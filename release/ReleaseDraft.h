#pragma once

#include <ostream>
#include <string>

#include <json/value.h>

// A release while publish makes it: the staging folder its files are
// written into (it becomes the release folder when whole), the manifest
// that names them, and the base URL they are served from. Each step of a
// publish (the launcher archive, the bundle, and any later one) adds its
// files and its manifest fields here and reports by its result with an
// error text. One thread.
struct ReleaseDraft {
    std::string folder;   // the staging folder
    std::string baseUrl;  // https://..., without a trailing "/"
    Json::Value manifest{Json::objectValue};
    std::ostream& progress;

    ReleaseDraft(std::string stagingFolder, std::string base, std::ostream& progressLines);

    // Where a file of the draft lies.
    std::string pathOf(const std::string& fileName) const;
    // The URL players fetch a file of the release folder by: the base URL
    // and the name as one percent-encoded segment.
    std::string urlOf(const std::string& fileName) const;
};
