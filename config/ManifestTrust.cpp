/*
 * Judges a fetched manifest in a fixed order: signatures, the form of its "release" section, its
 * version against the record, its expiry. The first check that fails ends the work, and its reason
 * becomes the verdict's log line. Signatures come first, so no release value is used before enough
 * keys of the root vouch for the bytes. Judging only reads the record; the caller passes the
 * verdict to remember, which raises it, and without that step an older release would not be
 * refused later. The time helpers count whole seconds since 1970 by integer arithmetic, with no
 * time zone involved.
 */
#include "config/ManifestTrust.h"

#include <cstdio>
#include <utility>

#include <json/value.h>

#include "config/JsonParser.h"
#include "config/SignatureSet.h"
#include "host/Ed25519Verifier.h"

namespace {

const char kRefused[] = "Manifest refused: ";

// Does not check the text's length: the caller must make sure that at + count lies within it. Four
// digits at most are asked for here, so the int cannot overflow.
bool digits(const std::string& text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, int month, int day) {
    // The year is counted from March, so that a leap day is its last day; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too, as plain division would round toward zero: year -1 gives
    // (-1 - 399) / 400 = -1, not 0.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    // Months from March on run in lengths that 153 days per five months reproduce. January is
    // month 10 there: (153 * 10 + 2) / 5 = 306 days come before it.
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years of 146097 days in all. 1970-01-01 has era 4 and day 135080 of it: 584388
    // + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Sets signatureFailed for the refusals below: a manifest that does not even parse would not be
// saved by a fresh signature.
bool parsesAsObject(const std::string& manifest) {
    Json::Value root;
    return JsonParser::parseObject(manifest, root);
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The "release" section: false when it is missing or its values have the
// wrong form; what is wrong in problem.
bool readRelease(const std::string& manifest, unsigned long long& version, std::string& expires,
                 std::string& problem) {
    Json::Value root;
    if (!JsonParser::parseObject(manifest, root)) {
        problem = "it is not a JSON object";
        return false;
    }
    const Json::Value release = root.get("release", Json::Value());
    if (!release.isObject()) {
        problem = "it has no \"release\" section";
        return false;
    }
    // A missing member comes back as a null value, which fails the form test just as a wrong type
    // does. -1 and 5.5 are refused as well.
    const Json::Value number = release.get("version", Json::Value());
    if (!number.isIntegral() || !number.isUInt64()) {
        problem = "its release.version is not a whole number of at least 0";
        return false;
    }
    const Json::Value until = release.get("expires", Json::Value());
    if (!until.isString()) {
        problem = "its release.expires is not a text";
        return false;
    }
    // Written only after both values have passed, so a caller that gets false finds its outputs
    // unchanged.
    version = number.asUInt64();
    expires = until.asString();
    return true;
}

}  // namespace

const char ManifestTrust::kUncheckedLine[] = "Manifests are not signature-checked: no key is built in";

ManifestTrust::ManifestTrust(std::vector<std::string> keys, const std::string& stateFolder)
    : mRoot(TrustRoot::builtIn(keys)), mState(stateFolder) {}

ManifestTrust ManifestTrust::ofRoot(TrustRoot root, const std::string& stateFolder) {
    // The constructor makes a built-in root from its keys, so it gets an empty list here and that
    // root is replaced before anyone sees the object.
    ManifestTrust trust(std::vector<std::string>{}, stateFolder);
    trust.mRoot = std::move(root);
    return trust;
}

// An empty line in the returned verdict means that enough keys signed; only then is verified
// filled. The accepted flag stays false even so, since judge still has checks to make.
ManifestTrust::Verdict ManifestTrust::judgeSignatures(const std::string& manifest,
                                                      const std::string& signatureText,
                                                      std::string& verified) const {
    Verdict verdict;
    // The built-in root with one signature needed speaks as a build with
    // keys always has.
    const bool builtInRoot = mRoot.version == 1 && mRoot.releaseThreshold == 1;
    std::vector<SignatureSet::Entry> entries;
    if (!SignatureSet::read(signatureText, entries)) {
        // Only chooses the wording of the refusal. A line feed at the very end still counts as one
        // line: 88 characters and a line feed give lineEnd 88 and size 89.
        const size_t lineEnd = signatureText.find('\n');
        const bool oneLine = lineEnd == std::string::npos || lineEnd + 1 >= signatureText.size();
        verdict.line = std::string(kRefused) +
                       (oneLine ? "the signature is not base64 of 64 bytes on one line"
                                : "the signature file is not one signature per line (base64 of 64 bytes, "
                                  "after its key and a space or alone)");
        verdict.signatureFailed = parsesAsObject(manifest);
        return verdict;
    }
    const SignatureSet::Count count = SignatureSet::signers(manifest, entries, mRoot.releaseKeys);
    // signatureFailed stays false, because another signature could not be checked either.
    if (count.unavailable) {
        verdict.line = std::string(kRefused) + "signatures cannot be checked here (" +
                       host::Ed25519Verifier::unavailableReason() + ")";
        return verdict;
    }
    if (count.signers < mRoot.releaseThreshold) {
        // The weak key is named only when no key verified at all; with some signers, but too few,
        // the count below says more.
        if (count.signers == 0 && count.weakKey) {
            verdict.line = std::string(kRefused) + "built-in key " + std::to_string(count.weakIndex + 1) +
                           " is a weak key (not the canonical encoding of a point of prime order) and is never "
                           "used; no other built-in key verifies the signature";
            return verdict;
        }
        if (builtInRoot)
            verdict.line = std::string(kRefused) +
                           "the signature does not verify with any built-in key over the bytes received";
        else
            verdict.line = std::string(kRefused) + "the signatures verify with " + std::to_string(count.signers) +
                           " of the release keys of root " + std::to_string(mRoot.version) + ", " +
                           std::to_string(mRoot.releaseThreshold) + " needed, over the bytes received";
        // Too few signers may come from a signature file that does not belong to these bytes, so a
        // fresh one is worth a try.
        verdict.signatureFailed = parsesAsObject(manifest);
        return verdict;
    }
    if (builtInRoot) {
        // Indexes count from 0, the log from 1: index 0 is logged as key 1.
        verified = "Manifest signature verified with built-in key " + std::to_string(count.indexes.front() + 1);
    } else {
        verified = "Manifest signatures verified with release keys ";
        for (size_t i = 0; i < count.indexes.size(); ++i)
            verified += (i == 0 ? "" : ", ") + std::to_string(count.indexes[i] + 1);
        verified += " of root " + std::to_string(mRoot.version) + " (" + std::to_string(mRoot.releaseThreshold) +
                    " needed)";
    }
    return verdict;
}

ManifestTrust::Verdict ManifestTrust::judge(const std::string& manifest,
                                            const std::string& signatureText,
                                            const std::string& signatureError,
                                            std::chrono::system_clock::time_point now) const {
    Verdict verdict;
    // The verdict keeps version 0 here, and remember writes nothing for it.
    if (!checksSignatures()) {
        verdict.accepted = true;
        verdict.line = kUncheckedLine;
        return verdict;
    }
    if (!signatureError.empty()) {
        verdict.line = std::string(kRefused) + "no signature (" + signatureError + ")";
        verdict.signatureFailed = parsesAsObject(manifest);
        return verdict;
    }
    std::string verified;
    Verdict signatures = judgeSignatures(manifest, signatureText, verified);
    // A filled line is a refusal and goes back as it is, with its signatureFailed flag.
    if (!signatures.line.empty()) return signatures;

    unsigned long long version = 0;
    std::string expires;
    std::string problem;
    if (!readRelease(manifest, version, expires, problem)) {
        verdict.line = std::string(kRefused) + "signed, but " + problem;
        return verdict;
    }
    unsigned long long accepted = 0;
    std::string recordProblem;
    // An unreadable record leaves accepted at 0, so the comparison refuses nothing; the final line
    // then mentions the damage.
    bool recordReadable = mState.highestAccepted(accepted, recordProblem);
    // The same version passes again, so the current release can be fetched at every start: with 7
    // recorded, 7 goes on and 6 is refused.
    if (version < accepted) {
        verdict.line = std::string(kRefused) + "release " + std::to_string(version) +
                       " is older than release " + std::to_string(accepted) + ", accepted before";
        return verdict;
    }
    long long until = 0;
    if (!parseUtcTime(expires, until)) {
        verdict.line = std::string(kRefused) + "its release.expires \"" + expires +
                       "\" is not a UTC time like 2027-01-20T00:00:00Z";
        return verdict;
    }
    const long long nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A manifest is already expired in the second that it names.
    if (until <= nowSeconds) {
        verdict.line = std::string(kRefused) + "release " + std::to_string(version) + " expired at " +
                       expires;
        return verdict;
    }
    verdict.accepted = true;
    verdict.version = version;
    verdict.line = verified + ": release " + std::to_string(version) + ", expires " + expires;
    if (!recordReadable) verdict.line += " (" + mState.path() + " " + recordProblem + "; replaced)";
    return verdict;
}

bool ManifestTrust::remember(const Verdict& verdict) const {
    // True also when there is nothing to record, so false means just that the write failed.
    if (!checksSignatures() || !verdict.accepted) return true;
    return mState.recordAccepted(verdict.version);
}

// The length is tested first, which keeps the fixed positions read afterwards inside the text.
bool ManifestTrust::parseUtcTime(const std::string& text, long long& seconds) {
    // 2027-01-20T00:00:00Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return false;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return false;
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    int monthDays = kDaysInMonth[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    // A leap second (second 60) is refused too.
    if (day > monthDays || hour > 23 || minute > 59 || second > 59) return false;
    // 2027-01-20T00:00:00Z is day 20838, so 20838 * 86400 = 1800403200.
    seconds = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second;
    return true;
}

std::string ManifestTrust::formatUtcTime(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 becomes day -1 and
    // second 86399, 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Undoes the 153-day formula of daysFromCivil: day 306 gives 1532 / 153 = 10, which is
    // January.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                  rest / 3600, rest % 3600 / 60, rest % 60);
    return text;
}
