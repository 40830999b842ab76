#include "host/HttpDate.h"

#include <locale.h>
#include <time.h>

#include <cstring>

namespace host {

namespace {

// The "C" locale for this thread while it lives, so that %a and %b read
// English names.
class CLocale {
public:
    CLocale() : mLocale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (mLocale != static_cast<locale_t>(nullptr)) mPrevious = uselocale(mLocale);
    }
    ~CLocale() {
        if (mLocale == static_cast<locale_t>(nullptr)) return;
        uselocale(mPrevious);
        freelocale(mLocale);
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    bool ok() const { return mLocale != static_cast<locale_t>(nullptr); }

private:
    locale_t mLocale;
    locale_t mPrevious = static_cast<locale_t>(nullptr);
};

// The whole text in this form, nothing left over.
bool parseAs(const std::string& text, const char* format, struct tm& fields) {
    std::memset(&fields, 0, sizeof fields);
    const char* end = strptime(text.c_str(), format, &fields);
    return end != nullptr && *end == '\0';
}

}  // namespace

bool parseHttpDate(const std::string& text, long long& seconds) {
    CLocale locale;
    if (!locale.ok() || text.empty() || text.size() > 64) return false;
    struct tm fields;
    // "%y" reads two-digit years of the RFC 850 form as 1969 to 2068.
    if (!parseAs(text, "%a, %d %b %Y %H:%M:%S GMT", fields) &&
        !parseAs(text, "%A, %d-%b-%y %H:%M:%S GMT", fields) &&
        !parseAs(text, "%a %b %e %H:%M:%S %Y", fields))
        return false;
    time_t value = timegm(&fields);
    if (value == static_cast<time_t>(-1)) return false;
    seconds = static_cast<long long>(value);
    return true;
}

}  // namespace host
