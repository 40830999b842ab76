/*
 * Parses a document with jsoncpp's strict settings and reports success only for an object at the
 * root.
 */
#include "fuzz/JsonReading.h"

#include <json/reader.h>

#include <exception>
#include <memory>

bool readJsonObject(const std::string& document, Json::Value& root) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(document.data(), document.data() + document.size(), &root, &errors) &&
               root.isObject();
    } catch (const std::exception&) {
        // Nesting past jsoncpp's depth limit throws; that counts as refused.
        return false;
    }
}
