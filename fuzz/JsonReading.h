#pragma once

#include <json/value.h>

#include <string>

// The document as jsoncpp's current reader takes it in its strict mode
// (standard JSON: no comments, no trailing commas, no key twice in an
// object), for targets that compare what a reader of ours took out of a
// document with what jsoncpp itself reads there. False when that reader
// refuses it or the root is no object.
bool readJsonObject(const std::string& document, Json::Value& root);
