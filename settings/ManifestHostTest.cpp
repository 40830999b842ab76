/*
 * Checks the manifest host rules with tables of inputs: which texts count as a host, when an
 * override replaces the built-in host, and which URLs count as configured. Expectations about the
 * built-in host ask builtInManifestHost instead of spelling it out, so they hold for whatever host
 * the build sets.
 */
#include "settings/ManifestHost.h"

#include <gtest/gtest.h>

namespace {

TEST(ManifestHostTest, AcceptsHostsWithAnOptionalPortOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The ports sit on both sides of the limits: 1 and 65535 pass, 0 and 65536 fail, and 123456 is
    // already too long. The other refusals hold characters that would start a path, query,
    // fragment or user name in a URL, or that lie outside the accepted set, such as "%", white
    // space and non-ASCII bytes.
    const Case cases[] = {
        {"manifest.orvanta.example", true},
        {"localhost", true},
        {"localhost:8443", true},
        {"127.0.0.1:1", true},
        {"127.0.0.1:65535", true},
        {"[::1]", true},
        {"[::1]:8443", true},
        {"[2001:db8::ffff:192.0.2.1]:443", true},
        {"under_score-host.example", true},
        {"", false},
        {":8443", false},
        {"host:", false},
        {"host:0", false},
        {"host:65536", false},
        {"host:123456", false},
        {"host:80:81", false},
        {"host:8x", false},
        {"host/path", false},
        {"host?query", false},
        {"host#fragment", false},
        {"user@host", false},
        {"user:pass@host", false},
        {"host name", false},
        {"host\tname", false},
        {"host\n", false},
        {"h%6fst", false},
        {"[::1", false},
        {"[]", false},
        {"[::1]x", false},
        {"[::1]/x", false},
        {"[fe80::1%25eth0]", false},
        {"host\\evil", false},
        {"h\xc3\xa9st", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, isValidManifestHost(c.text)) << "\"" << c.text << "\"";
}

TEST(ManifestHostTest, OverrideWinsOnlyWhenValid) {
    struct Case {
        const char* override;
        std::string expected;
        bool complains;
    };
    const std::string builtIn = builtInManifestHost();
    const Case cases[] = {
        {nullptr, builtIn, false},
        {"", builtIn, false},
        {"127.0.0.1:8443", "127.0.0.1:8443", false},
        {"evil.example/x", builtIn, true},
        {"a@b", builtIn, true},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, because chooseManifestHost does not clear an old
        // complaint.
        std::string complaint;
        EXPECT_EQ(c.expected, chooseManifestHost(c.override, complaint)) << (c.override ? c.override : "null");
        EXPECT_EQ(c.complains, !complaint.empty()) << (c.override ? c.override : "null");
    }
}

TEST(ManifestHostTest, BuiltInHostIsItselfValid) {
    // chooseManifestHost returns the built-in host without validating it, so a build with a
    // malformed one is caught here.
    EXPECT_TRUE(isValidManifestHost(builtInManifestHost())) << builtInManifestHost();
}

}  // namespace

namespace {

TEST(ManifestHostTest, DocumentationNamesAreNoConfiguredHost) {
    struct Case {
        const char* url;
        bool configured;
    };
    // The first group covers a port, upper case with a final dot, a bare reserved name and
    // subdomains. The last three merely contain a reserved name: "example.comx" and
    // "notexample.com" are other domains, and "example.com.evil.test" lies below "evil.test".
    const Case cases[] = {
        {"https://manifest.orvanta.example/ov/launcher.json", false},
        {"https://manifest.orvanta.example:8443/ov/launcher.json", false},
        {"https://MANIFEST.Orvanta.EXAMPLE./ov/launcher.json", false},
        {"https://example/ov/launcher.json", false},
        {"https://example.com/ov/launcher.json", false},
        {"https://www.example.net/ov/launcher.json", false},
        {"https://cdn.example.org:443/ov/launcher.json", false},
        {"https://127.0.0.1:8443/ov/launcher.json", true},
        {"https://[::1]:8443/ov/launcher.json", true},
        {"https://localhost/ov/launcher.json", true},
        {"https://manifest.orvanta.test/ov/launcher.json", true},
        {"https://example.comx/ov/launcher.json", true},
        {"https://notexample.com/ov/launcher.json", true},
        {"https://example.com.evil.test/ov/launcher.json", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.configured, isConfiguredManifestUrl(c.url)) << c.url;
}

}  // namespace
