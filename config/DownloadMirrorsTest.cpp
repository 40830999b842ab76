#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/DownloadMirrors.h"

namespace {

using Urls = std::vector<std::string>;

// The launcher archive's mirrors of a manifest that lists these (JSON
// values, comma separated).
DownloadMirrors::Lists archiveMirrors(const std::string& values) {
    return DownloadMirrors::of("{\"java\": {\"lzma\": {\"mirrors\": [" + values + "]}}}", "osx");
}

}  // namespace

// Only https mirrors are taken (the scheme in any case); the others are
// listed as refused, in order, and do not count against the cap.
TEST(DownloadMirrorsTest, OnlyHttpsMirrorsAreTaken) {
    struct Case {
        const char* what;
        std::string values;
        Urls taken;
        Urls refused;
    };
    const Case cases[] = {
        {"https", R"("https://a/x")", {"https://a/x"}, {}},
        {"http", R"("http://a/x")", {}, {"http://a/x"}},
        {"the scheme in capitals", R"("HTTPS://a/x", "HTTP://b/x")", {"HTTPS://a/x"}, {"HTTP://b/x"}},
        {"other schemes and none", R"("ftp://a/x", "file:///etc/passwd", "//a/x", "https://")", {},
         {"ftp://a/x", "file:///etc/passwd", "//a/x", "https://"}},
        {"not texts", R"(1, null, "", "https://a/x")", {"https://a/x"}, {}},
        {"refused ones beside the cap", R"("http://1", "https://1", "https://2", "https://3", "https://4", "https://5")",
         {"https://1", "https://2", "https://3", "https://4"}, {"http://1"}},
    };
    for (const Case& c : cases) {
        const DownloadMirrors::Lists lists = archiveMirrors(c.values);
        EXPECT_EQ(c.taken, lists.launcherArchive) << c.what;
        EXPECT_EQ(c.refused, lists.refused) << c.what;
    }
    const DownloadMirrors::Lists bundle =
        DownloadMirrors::of(R"({"osx": {"downloadmirrors": ["http://a/b.zip", "https://a/b.zip"]}})", "osx");
    EXPECT_EQ(Urls{"https://a/b.zip"}, bundle.bundle);
    EXPECT_EQ(Urls{"http://a/b.zip"}, bundle.refused);
}
