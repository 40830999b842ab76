// A release's phasing in a fetched manifest (PhasedRollout::of) and the
// turn it gives an installation. Input: eight bytes (little-endian) of the
// time now, three bytes of the cohort (below RolloutCohort::kGroups), then
// the manifest.
// Checks: where jsoncpp's strict reader and the manifest's take the
// document, a phasing is read exactly when release.rolloutdays is a whole
// number from 1 to 3650, release.published a UTC time and release.critical
// not true, with those values and release.version; a turn lies within the phasing's days after
// publication, grows with the cohort, and holds back only an installation
// with something runnable, until a time after now.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/JsonParser.h"
#include "config/ManifestTrust.h"
#include "config/PhasedRollout.h"
#include "config/RolloutCohort.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/JsonReading.h"

namespace {

std::optional<PhasedRollout::Phasing> expected(const Json::Value& root) {
    const Json::Value release = root["release"];
    if (!release.isObject()) return std::nullopt;
    if (release["critical"].isBool() && release["critical"].asBool()) return std::nullopt;
    const Json::Value days = release["rolloutdays"];
    if (!days.isIntegral() || !days.isUInt64() || days.asUInt64() < 1 || days.asUInt64() > 3650)
        return std::nullopt;
    PhasedRollout::Phasing phasing;
    phasing.days = days.asUInt64();
    if (!release["published"].isString() ||
        !ManifestTrust::parseUtcTime(release["published"].asString(), phasing.published))
        return std::nullopt;
    if (release["version"].isIntegral() && release["version"].isUInt64())
        phasing.version = release["version"].asUInt64();
    return phasing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11) return 0;
    FuzzRun run;
    unsigned long long clock = 0;
    for (int i = 0; i < 8; ++i) clock |= static_cast<unsigned long long>(data[i]) << (8 * i);
    const long long now = static_cast<long long>(clock % 4000000000ull);
    const unsigned long group = (data[8] | (data[9] << 8) | (static_cast<unsigned long>(data[10]) << 16)) %
                                RolloutCohort::kGroups;
    const double cohort = static_cast<double>(group) / RolloutCohort::kGroups;
    const std::string manifest(reinterpret_cast<const char*>(data + 11), size - 11);

    const std::optional<PhasedRollout::Phasing> phasing = PhasedRollout::of(manifest);
    // jsoncpp's strict reader takes some numbers (a sign, a point) that the
    // manifest's reader refuses as no JSON: then there is nothing to compare.
    Json::Value root, ours;
    if (JsonParser::parseObject(manifest, ours) && readJsonObject(manifest, root)) {
        const std::optional<PhasedRollout::Phasing> wanted = expected(root);
        if (phasing.has_value() != wanted.has_value())
            FuzzRun::fault(std::string("the manifest ") + (wanted ? "asks for" : "asks for no") +
                           " phasing, the reader finds " + (phasing ? "one" : "none"));
        if (phasing && (phasing->days != wanted->days || phasing->published != wanted->published ||
                        phasing->version != wanted->version))
            FuzzRun::fault("the phasing read is not the manifest's");
    }
    if (!phasing) {
        if (PhasedRollout::heldBackUntil(phasing, cohort, now, true)) FuzzRun::fault("held back without a phasing");
        return 0;
    }
    const long long turn = PhasedRollout::turnOf(*phasing, cohort);
    if (turn < phasing->published || turn >= phasing->published + static_cast<long long>(phasing->days) * 86400)
        FuzzRun::fault("a turn outside the phasing's days: " + std::to_string(turn));
    if (group + 1 < RolloutCohort::kGroups &&
        PhasedRollout::turnOf(*phasing, static_cast<double>(group + 1) / RolloutCohort::kGroups) < turn)
        FuzzRun::fault("a later cohort gets an earlier turn");
    if (PhasedRollout::heldBackUntil(phasing, cohort, now, false)) FuzzRun::fault("a fresh installation held back");
    const std::optional<long long> until = PhasedRollout::heldBackUntil(phasing, cohort, now, true);
    if (until.has_value() != (turn > now) || (until && *until != turn))
        FuzzRun::fault("held back otherwise than until the turn");
    return 0;
}
