/*
 * Reads a release's phasing from the manifest and works out when an installation's turn comes.
 * Each step that finds no usable phasing returns nothing, which heldBackUntil takes as an offer
 * made now, so a malformed field never delays a release.
 */
#include "config/PhasedRollout.h"

#include <cmath>

#include <json/value.h>

#include "config/JsonParser.h"
#include "config/ManifestTrust.h"

std::optional<PhasedRollout::Phasing> PhasedRollout::of(const std::string& manifest) {
    Json::Value root;
    if (!JsonParser::parseObject(manifest, root)) return std::nullopt;
    const Json::Value release = root.get("release", Json::Value());
    if (!release.isObject()) return std::nullopt;
    const Json::Value critical = release.get("critical", Json::Value());
    if (critical.isBool() && critical.asBool()) return std::nullopt;
    const Json::Value days = release.get("rolloutdays", Json::Value());
    const Json::Value published = release.get("published", Json::Value());
    if (!days.isIntegral() || !days.isUInt64() || days.asUInt64() == 0 || !published.isString())
        return std::nullopt;
    Phasing phasing;
    // More than ten years of phasing is none: the number is a mistake.
    if (days.asUInt64() > 3650) return std::nullopt;
    phasing.days = days.asUInt64();
    const Json::Value version = release.get("version", Json::Value());
    // Unlike the other fields, a missing or malformed version does not cancel the phasing; it
    // stays 0.
    if (version.isIntegral() && version.isUInt64()) phasing.version = version.asUInt64();
    if (!ManifestTrust::parseUtcTime(published.asString(), phasing.published)) return std::nullopt;
    return phasing;
}

long long PhasedRollout::turnOf(const Phasing& phasing, double cohort) {
    const double span = static_cast<double>(phasing.days) * 86400.0;
    // For 10 days and cohort 0.25 this adds 864000 * 0.25 = 216000 seconds, two and a half days.
    return phasing.published + static_cast<long long>(std::floor(span * cohort));
}

std::optional<long long> PhasedRollout::heldBackUntil(const std::optional<Phasing>& phasing, double cohort,
                                                      long long now, bool runnable) {
    if (!phasing || !runnable) return std::nullopt;
    long long turn = turnOf(*phasing, cohort);
    // A turn that falls on this very second has come.
    if (turn <= now) return std::nullopt;
    return turn;
}
