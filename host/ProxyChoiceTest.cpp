#include "host/ProxyChoice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/ProxyResolver.h"
#include "testing/DesktopProxySettings.h"
#include "testing/HttpsTestServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDir.h"

// libproxy keeps its factories' configuration, plug-ins and the PAC
// runner's JavaScript engine until the process ends (a factory is never
// freed, see ProxyResolverLibproxy.cpp): for the leak check of the
// sanitizer build, what they hold is not a leak of this system.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libproxy.so\nleak:config_gnome3.so\nleak:pacrunner_webkit.so\nleak:libjavascriptcoregtk\n";
}

namespace {

using host::ProxyChoice;
using host::ProxyRoute;
using host::SystemProxies;
using testing_support::ScopedEnvironment;
using Source = ProxyRoute::Source;

// Answers every question with one fixed answer and records the URLs asked.
class FixedResolver : public host::ProxyResolver {
public:
    explicit FixedResolver(SystemProxies answer) : mAnswer(std::move(answer)) {}
    SystemProxies proxiesFor(const std::string& url, std::chrono::milliseconds limit) override {
        asked.push_back(url);
        limits.push_back(limit);
        return mAnswer;
    }
    std::vector<std::string> asked;
    std::vector<std::chrono::milliseconds> limits;

private:
    SystemProxies mAnswer;
};

SystemProxies answered(std::vector<std::string> proxies) {
    SystemProxies answer;
    answer.outcome = SystemProxies::Outcome::Answered;
    answer.proxies = std::move(proxies);
    return answer;
}

// The proxy variables of the environment, all unset for a test.
class ProxyChoiceTest : public ::testing::Test {
protected:
    ScopedEnvironment mHttp{"http_proxy", nullptr};
    ScopedEnvironment mHttpUpper{"HTTP_PROXY", nullptr};
    ScopedEnvironment mHttps{"https_proxy", nullptr};
    ScopedEnvironment mHttpsUpper{"HTTPS_PROXY", nullptr};
    ScopedEnvironment mAll{"all_proxy", nullptr};
    ScopedEnvironment mAllUpper{"ALL_PROXY", nullptr};
    ScopedEnvironment mNo{"no_proxy", nullptr};
    ScopedEnvironment mNoUpper{"NO_PROXY", nullptr};
    testing_support::TempDir mDir;
};

TEST_F(ProxyChoiceTest, WithoutCredentials) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://user:secret@proxy.example:3128", "http://proxy.example:3128"},
        {"http://user:p%40ss@proxy.example:3128/", "http://proxy.example:3128"},
        {"http://us@er:pa@ss@10.0.0.1:8080", "http://10.0.0.1:8080"},
        {"user:secret@proxy:3128", "proxy:3128"},
        {"socks5://proxy:1080", "socks5://proxy:1080"},
        {"http://proxy:3128/path@with-at", "http://proxy:3128"},
        {"http://[::1]:3128", "http://[::1]:3128"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, ProxyChoice::withoutCredentials(c.url)) << c.url;
}

// libcurl quotes a proxy it cannot use whole ("Unsupported proxy scheme
// for 'ftp://user:secret@host:21'"): the credentials are taken out of such
// words.
TEST_F(ProxyChoiceTest, WithoutCredentialsInWords) {
    struct Case {
        const char* proxy;
        const char* password;  // the credentials file's
        const char* words;
        const char* cleaned;
    };
    const Case cases[] = {
        {"ftp://player:secret@10.0.0.1:21", "", "Unsupported proxy scheme for 'ftp://player:secret@10.0.0.1:21'",
         "Unsupported proxy scheme for 'ftp://10.0.0.1:21'"},
        {"http://player:secret@[bad", "", "Unsupported proxy syntax in 'http://player:secret@[bad': bad IPv6",
         "Unsupported proxy syntax in 'http://[bad': bad IPv6"},
        {"http://player:secret@10.0.0.1:3128", "", "as player:secret@10.0.0.1 it failed", "as 10.0.0.1 it failed"},
        {"http://10.0.0.1:3128", "fromfile", "the password fromfile was refused", "the password *** was refused"},
        {"http://10.0.0.1:3128", "", "Failed to connect to 10.0.0.1 port 3128", "Failed to connect to 10.0.0.1 port 3128"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment proxy("https_proxy", c.proxy);
        ProxyRoute route;
        route.source = Source::Environment;
        route.password = c.password;
        EXPECT_EQ(c.cleaned, ProxyChoice::withoutCredentialsIn(c.words, route, "https://a.example/x")) << c.words;
    }
}

// The environment first, as libcurl reads it; the system's settings only
// when it names no proxy at all.
TEST_F(ProxyChoiceTest, TheEnvironmentBeforeTheSystem) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> variables;
        const char* url;
        Source source;
        const char* shown;
        bool systemAsked;
    };
    const Case cases[] = {
        {"nothing set", {}, "https://a.example/x", Source::System, "http://system.example:8080", true},
        {"https_proxy", {{"https_proxy", "http://u:p@env.example:3128"}}, "https://a.example/x",
         Source::Environment, "http://env.example:3128", false},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://env.example:3128"}}, "https://a.example/x", Source::Environment,
         "http://env.example:3128", false},
        {"lower case first", {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
         "https://a.example/x", Source::Environment, "http://lower:1", false},
        {"all_proxy for http", {{"all_proxy", "http://all.example:3128"}}, "http://a.example/x",
         Source::Environment, "http://all.example:3128", false},
        {"ALL_PROXY", {{"ALL_PROXY", "socks5://all.example:1080"}}, "https://a.example/x", Source::Environment,
         "socks5://all.example:1080", false},
        // libcurl takes no http_proxy for https: straight, and the
        // environment is still the player's choice.
        {"http_proxy for an https URL", {{"http_proxy", "http://env.example:3128"}}, "https://a.example/x",
         Source::None, "", false},
        // HTTP_PROXY is a CGI request's header, which libcurl ignores.
        {"HTTP_PROXY", {{"HTTP_PROXY", "http://cgi.example:3128"}}, "http://a.example/x", Source::System,
         "http://system.example:8080", true},
        {"only a bypass list", {{"no_proxy", "a.example"}}, "https://a.example/x", Source::System,
         "http://system.example:8080", true},
        {"an empty variable", {{"https_proxy", ""}}, "https://a.example/x", Source::System,
         "http://system.example:8080", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ScopedEnvironment>> set;
        for (const auto& [name, value] : c.variables) set.push_back(std::make_unique<ScopedEnvironment>(name, value));
        FixedResolver resolver(answered({"http://system.example:8080"}));
        const ProxyRoute route = ProxyChoice::choose(c.url, resolver, "");
        EXPECT_EQ(c.source, route.source);
        EXPECT_EQ(c.shown, route.shown);
        EXPECT_EQ(c.systemAsked ? std::vector<std::string>{c.url} : std::vector<std::string>{}, resolver.asked);
        if (c.systemAsked) {
            EXPECT_EQ(ProxyChoice::kSystemLimit, resolver.limits.at(0));
        }
    }
}

// The system's answer: the first proxy libcurl speaks, straight on
// "direct://", and a note where it meant to name one and could not.
TEST_F(ProxyChoiceTest, TheSystemsAnswer) {
    struct Case {
        const char* what;
        SystemProxies answer;
        Source source;
        const char* proxy;
        bool note;
    };
    SystemProxies unavailable;
    SystemProxies timedOut;
    timedOut.outcome = SystemProxies::Outcome::TimedOut;
    const Case cases[] = {
        {"direct", answered({"direct://"}), Source::None, "", false},
        {"a proxy", answered({"http://10.0.0.1:3128", "direct://"}), Source::System, "http://10.0.0.1:3128", false},
        {"direct before a proxy", answered({"direct://", "http://10.0.0.1:3128"}), Source::None, "", false},
        {"an unusable one skipped", answered({"ftp://10.0.0.9:21", "socks://10.0.0.2:1080"}), Source::System,
         "socks5://10.0.0.2:1080", false},
        {"none usable", answered({"ftp://10.0.0.9:21"}), Source::None, "", true},
        {"no library", unavailable, Source::None, "", false},
        {"an auto-configuration without an answer", timedOut, Source::None, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixedResolver resolver(c.answer);
        const ProxyRoute route = ProxyChoice::choose("https://a.example:4433/ov/launcher.json", resolver, "");
        EXPECT_EQ(c.source, route.source);
        EXPECT_EQ(c.proxy, route.proxy);
        EXPECT_EQ(c.note, !route.note.empty()) << route.note;
        if (c.note) {
            EXPECT_NE(std::string::npos, route.note.find("https://a.example:4433")) << route.note;
        }
    }
}

// The credentials file: one "user:password" line, used for a proxy whose
// URL names none, kept at 0600, never a link's target.
TEST_F(ProxyChoiceTest, CredentialsFile) {
    const std::string file = mDir.file(ProxyChoice::kCredentialsFileName);
    const std::string elsewhere = mDir.file("elsewhere.txt");
    struct Case {
        const char* what;
        const char* proxy;        // https_proxy
        const char* content;      // nullptr: no file
        unsigned mode;
        bool link;                // the name is a link to a file elsewhere
        const char* user;
        const char* password;
        bool hasCredentials;
    };
    const Case cases[] = {
        {"a line", "http://p:3128", "player:pa:ss\n", 0600, false, "player", "pa:ss", true},
        {"CR LF and more lines", "http://p:3128", "player:pass\r\nsecond:line\n", 0600, false, "player", "pass",
         true},
        {"readable by others: tightened", "http://p:3128", "player:pass", 0644, false, "player", "pass", true},
        {"no file", "http://p:3128", nullptr, 0600, false, "", "", false},
        {"no user", "http://p:3128", ":pass\n", 0600, false, "", "", false},
        {"no colon", "http://p:3128", "player\n", 0600, false, "", "", false},
        {"a link", "http://p:3128", "player:pass\n", 0600, true, "", "", false},
        {"the URL's own", "http://u:p@p:3128", "player:pass\n", 0600, false, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(file.c_str());
        unlink(elsewhere.c_str());
        if (c.content != nullptr) {
            const std::string target = c.link ? elsewhere : file;
            ASSERT_TRUE(testing_support::writeFile(target, c.content));
            chmod(target.c_str(), c.mode);
            if (c.link) {
                ASSERT_EQ(0, symlink(elsewhere.c_str(), file.c_str()));
            }
        }
        ScopedEnvironment proxy("https_proxy", c.proxy);
        FixedResolver resolver(answered({}));
        const ProxyRoute route = ProxyChoice::choose("https://a.example/x", resolver, file);
        EXPECT_EQ(c.user, route.username);
        EXPECT_EQ(c.password, route.password);
        EXPECT_EQ(c.hasCredentials, route.hasCredentials);
        struct stat info {};
        if (c.content != nullptr && !c.link && stat(file.c_str(), &info) == 0) {
            EXPECT_EQ(0600u, info.st_mode & 0777);
        }
    }
    // No proxy, no file read: straight needs no credentials.
    FixedResolver direct(answered({"direct://"}));
    EXPECT_EQ("", ProxyChoice::choose("https://a.example/x", direct, file).username);
}

// Without libproxy, or outside a desktop session, every question is
// Unavailable, and connections go as the environment says.
TEST(ProxyResolverTest, WithoutTheLibraryOrADesktopNothingIsAnswered) {
    testing_support::TempDir dir;
    ScopedEnvironment noDesktop("DESKTOP_SESSION", nullptr);
    ScopedEnvironment noGnome("GNOME_DESKTOP_SESSION_ID", nullptr);
    ScopedEnvironment noKde("KDE_FULL_SESSION", nullptr);
    ScopedEnvironment noCurrent("XDG_CURRENT_DESKTOP", nullptr);
    const std::unique_ptr<host::ProxyResolver> outside = host::ProxyResolver::load(ORVANTA_PROXY_LIBRARY);
    EXPECT_EQ(SystemProxies::Outcome::Unavailable,
              outside->proxiesFor("https://127.0.0.1/x", std::chrono::milliseconds(100)).outcome);

    ScopedEnvironment desktop("DESKTOP_SESSION", "gnome");
    const std::unique_ptr<host::ProxyResolver> missing = host::ProxyResolver::load(dir.file("libproxy.so.1"));
    EXPECT_EQ(SystemProxies::Outcome::Unavailable,
              missing->proxiesFor("https://127.0.0.1/x", std::chrono::milliseconds(100)).outcome);
}

// libproxy itself over GNOME's settings of the test's own: the manual
// proxy, a PAC file served on loopback that picks a proxy or says DIRECT,
// and one whose download never ends, which is answered TimedOut at the
// limit, and again at once while it still hangs.
TEST(ProxyResolverTest, DesktopSettingsAndAutoConfiguration) {
    if (access(ORVANTA_PROXY_MODULES "/config_gnome3.so", R_OK) != 0 ||
        access(ORVANTA_PROXY_MODULES "/pacrunner_webkit.so", R_OK) != 0)
        GTEST_SKIP() << "libproxy's GNOME and PAC plug-ins are not installed (scripts/install-deps.sh)";
    testing_support::HttpsTestServer pacServer(false);
    pacServer.setResponse("/proxy.pac", 200,
                          "function FindProxyForURL(url, host) {\n"
                          "  if (host == \"10.9.9.9\") return \"DIRECT\";\n"
                          "  return \"PROXY 10.1.2.3:3128; DIRECT\";\n}\n");
    pacServer.setResponse("/hanging.pac", testing_support::Response::stalling());
    testing_support::DesktopProxySettings settings;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    for (const auto& [name, value] : settings.environment())
        environment.push_back(std::make_unique<ScopedEnvironment>(name.c_str(), value.c_str()));
    ScopedEnvironment noHttp("http_proxy", nullptr);
    ScopedEnvironment noHttps("https_proxy", nullptr);

    struct Case {
        const char* what;
        std::string pac;  // "" for the manual setting
        const char* url;
        SystemProxies::Outcome outcome;
        std::vector<std::string> proxies;
    };
    const Case cases[] = {
        {"manual", "", "https://10.7.7.7/x", SystemProxies::Outcome::Answered, {"http://10.5.5.5:8080"}},
        {"PAC picks a proxy", pacServer.url("/proxy.pac"), "https://10.7.7.7/x", SystemProxies::Outcome::Answered,
         {"http://10.1.2.3:3128", "direct://"}},
        {"PAC says DIRECT", pacServer.url("/proxy.pac"), "https://10.9.9.9/x", SystemProxies::Outcome::Answered,
         {"direct://"}},
        {"PAC never arrives", pacServer.url("/hanging.pac"), "https://10.7.7.7/x", SystemProxies::Outcome::TimedOut,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pac.empty())
            settings.manual("10.5.5.5", 8080);
        else
            settings.autoConfiguration(c.pac);
        // A resolver of its own reads the settings anew.
        std::unique_ptr<host::ProxyResolver> resolver = host::ProxyResolver::load(ORVANTA_PROXY_LIBRARY);
        const auto before = std::chrono::steady_clock::now();
        const SystemProxies answer = resolver->proxiesFor(c.url, std::chrono::milliseconds(1500));
        EXPECT_EQ(c.outcome, answer.outcome);
        EXPECT_EQ(c.proxies, answer.proxies);
        if (c.outcome == SystemProxies::Outcome::TimedOut) {
            EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
            const SystemProxies again = resolver->proxiesFor(c.url, std::chrono::milliseconds(1500));
            EXPECT_EQ(SystemProxies::Outcome::TimedOut, again.outcome);
        }
    }
}

}  // namespace
