#pragma once

#include <string>

#include <json/value.h>

class LauncherConfiguration;
class Platform;
class Settings;

// Copies the manifest's values into the manifest fields of a
// LauncherConfiguration (the nine texts, and the downloads' sizes and
// SHA-256s). Decides nothing and never throws. A document whose
// shape is not the manifest's (a section that is neither an object nor
// null, a value that is a number, an array or an object) counts as invalid
// like a syntax error: false, and no field is touched.
class JsonParser {
public:
    // True when the document was parsed and both sections were read.
    static bool parseLauncherConfiguration(const std::string& document,
                                           LauncherConfiguration& configuration,
                                           Settings& settings, const Platform& platform);
    // The same; when false, problem says why in one sentence: the first
    // syntax error with its line and column, or the first field of the
    // wrong type by its path ("osx/applink") and type.
    static bool parseLauncherConfiguration(const std::string& document,
                                           LauncherConfiguration& configuration,
                                           Settings& settings, const Platform& platform,
                                           std::string& problem);
    // The document as a JSON object; false for anything else (a syntax
    // error, another kind of value). Never throws.
    static bool parseObject(const std::string& document, Json::Value& root);
    // Fills the launcher hash and the compressed archive's URL, hashes and size.
    static void readJavaLauncherConfiguration(Json::Value root,
                                              LauncherConfiguration& configuration);
    // Fills the platform's fields (the bundle download's SHA-256 and size
    // among them); reads is64Bit and useJdk only.
    static void readPlatformConfiguration(Json::Value root, const Platform& platform,
                                          LauncherConfiguration& configuration,
                                          Settings& settings);
};
