#include "config/ManifestKeys.h"

#include <gtest/gtest.h>

namespace {

using Keys = std::vector<std::string>;

TEST(ManifestKeysTest, ParsesACommaSeparatedList) {
    struct Case {
        const char* list;
        Keys keys;
    };
    const Case cases[] = {{"", {}},
                          {" , ,", {}},
                          {"a", {"a"}},
                          {"a,b", {"a", "b"}},
                          {" a , b ,", {"a", "b"}},
                          {"a,,b", {"a", "b"}}};
    for (const Case& c : cases) EXPECT_EQ(c.keys, ManifestKeys::parseList(c.list)) << c.list;
}

// The tests are built without keys, as a player's build is by default.
TEST(ManifestKeysTest, TheDefaultBuildHasNoKey) { EXPECT_EQ(Keys{}, ManifestKeys::builtIn()); }

}  // namespace
