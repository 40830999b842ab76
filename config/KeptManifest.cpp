/*
 * Keeps one manifest copy as a JSON object on a single line and reads it back. keep replaces the
 * whole file, so a copy made for another URL is lost. read gives nothing at the first doubt: an
 * unreadable or oversized file, a missing field, bad base64, another URL or an empty manifest. A
 * caller therefore never sees a partly filled copy.
 */
#include "config/KeptManifest.h"

#include <json/value.h>
#include <json/writer.h>

#include "config/JsonParser.h"
#include "host/DurableFiles.h"
#include "host/SafeFile.h"
#include "http/HTTPResponse.h"
#include "util/Base64.h"

namespace {

// The manifest's bytes stay exact (its signature is over them): kept as
// base64, like the signature, inside the record.
constexpr size_t kMaxRecordBytes = 2 * HTTPResponse::kMaxBodyBytes;

// An absent member reads as null, which is no string, so it fails like a member of the wrong type.
// An empty string passes: a copy kept without a signature stays readable.
bool text(const Json::Value& record, const char* name, std::string& value) {
    const Json::Value field = record.get(name, Json::Value());
    if (!field.isString()) return false;
    value = field.asString();
    return true;
}

}  // namespace

KeptManifest::KeptManifest(const std::string& folder) : mPath(folder + "/keptmanifest.json") {}

std::optional<KeptManifest::Copy> KeptManifest::read(const std::string& url) const {
    std::string bytes;
    if (host::readSafeFile(mPath, kMaxRecordBytes, bytes) != host::SafeFile::Status::Ok) return std::nullopt;
    Json::Value record;
    if (!JsonParser::parseObject(bytes, record)) return std::nullopt;
    Copy copy;
    std::string manifest64;
    if (!text(record, "url", copy.url) || !text(record, "manifest", manifest64) ||
        !text(record, "signature", copy.signature) || !text(record, "etag", copy.etag) ||
        !text(record, "lastModified", copy.lastModified) || !Base64::decode(manifest64, copy.manifest))
        return std::nullopt;
    // The file has one slot for all URLs, so a copy of another manifest must not answer for this
    // one.
    if (copy.url != url || copy.manifest.empty()) return std::nullopt;
    return copy;
}

bool KeptManifest::keep(const Copy& copy) const {
    Json::Value record(Json::objectValue);
    record["url"] = copy.url;
    record["manifest"] = Base64::encode(copy.manifest);
    record["signature"] = copy.signature;
    record["etag"] = copy.etag;
    record["lastModified"] = copy.lastModified;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return host::writeFileDurably(mPath, Json::writeString(writer, record) + "\n");
}
