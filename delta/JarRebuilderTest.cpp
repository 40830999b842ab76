#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/JarForm.h"
#include "delta/JarRebuilder.h"
#include "testing/ArchiveBuilders.h"

using namespace testing_support;

// A region deflated as its bytes arrive is, whatever the pieces, the very
// bytes one call of JarForm::deflate gives, at each level; and the bytes
// between regions pass as they are.
TEST(JarRebuilderTest, DeflatesAsBytesArriveLikeOneCall) {
    const std::string plain = compressibleBytes(3 << 20, 7);
    JarForm source;
    std::string error;
    ASSERT_TRUE(source.buildFromBytes("", JarForm::Purpose::Source, error));
    for (int level : {1, 6, 9}) {
        std::string expected;
        ASSERT_TRUE(JarForm::deflate(plain.data(), plain.size(), level, expected));
        expected = "head" + expected + "tail";
        const std::string form = "head" + plain + "tail";
        for (size_t piece : {size_t{1} << 20, size_t{4093}, form.size()}) {
            std::vector<PatchRegion> regions(1);
            regions[0] = {4, plain.size(), level, -1};
            std::string jar;
            JarRebuilder rebuilder(regions, source, [&jar](const char* bytes, size_t length) {
                jar.append(bytes, length);
                return true;
            });
            for (size_t at = 0; at < form.size(); at += piece)
                ASSERT_TRUE(rebuilder.feed(form.data() + at, std::min(piece, form.size() - at)));
            EXPECT_TRUE(rebuilder.finish(form.size()));
            EXPECT_TRUE(jar == expected) << "level " << level << ", pieces of " << piece;
        }
    }
}

// An empty region is deflated too, and a sink that refuses ends the rebuild.
TEST(JarRebuilderTest, EmptyRegionsAndARefusingSink) {
    JarForm source;
    std::string error;
    ASSERT_TRUE(source.buildFromBytes("", JarForm::Purpose::Source, error));
    std::string empty;
    ASSERT_TRUE(JarForm::deflate("", 0, 6, empty));
    std::vector<PatchRegion> regions(1);
    regions[0] = {2, 0, 6, -1};
    std::string jar;
    JarRebuilder rebuilder(regions, source, [&jar](const char* bytes, size_t length) {
        jar.append(bytes, length);
        return true;
    });
    ASSERT_TRUE(rebuilder.feed("abcd", 4));
    EXPECT_TRUE(rebuilder.finish(4));
    EXPECT_EQ("ab" + empty + "cd", jar);

    regions[0] = {0, 100000, 6, -1};
    JarRebuilder refusing(regions, source, [](const char*, size_t) { return false; });
    const std::string plain = compressibleBytes(100000, 3);
    EXPECT_FALSE(refusing.feed(plain.data(), plain.size()) && refusing.finish(plain.size()));
}
