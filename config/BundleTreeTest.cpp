/*
 * Checks how BundleTree turns manifest text into a list of files, what makes it refuse a tree, and
 * how the accepted list is used afterwards. The helpers build manifests as text, so a test can put
 * a wrong value exactly where a publisher's mistake would put it. The texts go through
 * BundleTree::of for the platform "osx", and the tests look at usable(), problem() and files() of
 * the result. One test also compares a tree with real files in a temporary folder, and the last
 * one splits runtime paths with no manifest at all.
 */
#include "config/BundleTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/TempDir.h"

namespace {

// Digests of the right form only, 64 lower-case hexadecimal digits. No content here hashes to
// them; three different ones let a test tell the file's own digest, a download's digest and a
// patch's starting file apart.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// Puts the tree text into the manifest as it stands, so it need not be a list or even have the
// right type. The "java" section and "applink" are there to surround it with ordinary fields.
std::string manifestWithTree(const std::string& tree) {
    return R"({"java": {}, "osx": {"applink": "https://127.0.0.1/Orvanta.zip", "tree": )" + tree + "}}";
}

// One entry of the tree, with size 10 and digest kA. The extra text goes in before the closing
// brace and so must begin with a comma. The path is not escaped: a backslash in it has to be
// written as JSON writes it.
std::string file(const std::string& path, const std::string& extra = "", const std::string& mode = "0644") {
    return R"({"path": ")" + path + R"(", "size": 10, "mode": ")" + mode + R"(", "sha256": ")" + kA + "\"" +
           extra + "}";
}

TEST(BundleTreeTest, ReadsEveryFieldOfAWellFormedTree) {
    // Of the four mirrors the second is plain http and the third is a number, so two remain, in
    // their listed order.
    const std::string whole = R"(, "whole": {"method": "zstd", "url": "https://h/m.zst", "size": 4, "sha256": ")" +
                              kB + R"(", "mirrors": ["https://m1/m.zst", "http://plain/m.zst", 7, "https://m2/m.zst"]})";
    const std::string patches = R"(, "patches": [{"from": ")" + kC +
                                R"(", "method": "zstd-ref", "url": "https://h/p", "size": 3, "sha256": ")" + kB +
                                R"("}])";
    // Three entries for the three ways a file can come about: a download or patch, no source at
    // all, and made on this machine.
    const std::string document = manifestWithTree(
        "[" + file("Contents/runtime/jre-x64/17/lib/modules", whole + patches) + "," +
        file("Contents/runtime/jre-x64/17/lib/jexec", "", "0755") + "," +
        file("Contents/runtime/jre-x64/17/lib/server/classes.jsa", R"(, "local": "cds")") + "]");

    const BundleTree tree = BundleTree::of(document, "osx");
    ASSERT_TRUE(tree.usable()) << tree.problem();
    ASSERT_EQ(3u, tree.files().size());
    const BundleTree::File& modules = tree.files()[0];
    EXPECT_EQ("Contents/runtime/jre-x64/17/lib/modules", modules.path);
    EXPECT_EQ(10u, modules.size);
    EXPECT_EQ(0644u, modules.mode);
    EXPECT_EQ(kA, modules.sha256);
    ASSERT_TRUE(modules.whole.has_value());
    EXPECT_EQ("zstd", modules.whole->method);
    EXPECT_EQ("https://h/m.zst", modules.whole->url);
    EXPECT_EQ(4u, modules.whole->size);
    EXPECT_EQ(kB, modules.whole->sha256);
    EXPECT_EQ((std::vector<std::string>{"https://m1/m.zst", "https://m2/m.zst"}), modules.whole->mirrors)
        << "only https copies";
    ASSERT_EQ(1u, modules.patches.size());
    // Compares addresses: patchFrom points into the file's own patches vector, so the pointer
    // lasts no longer than the tree. The file's own digest kA is no starting point of a patch and
    // gives nullptr.
    EXPECT_EQ(&modules.patches[0], modules.patchFrom(kC));
    EXPECT_EQ(nullptr, modules.patchFrom(kA));
    EXPECT_EQ("zstd-ref", modules.patches[0].method);
    EXPECT_FALSE(modules.madeLocally);
    EXPECT_EQ(0755u, tree.files()[1].mode);
    EXPECT_FALSE(tree.files()[1].whole.has_value()) << "an unchanged file is copied, not fetched";
    EXPECT_TRUE(tree.files()[2].madeLocally);
    // Three entries of 10 bytes; the one made locally counts towards the sum too.
    EXPECT_EQ(30u, tree.totalSize());
    EXPECT_EQ(10u, tree.largestSize());
}

TEST(BundleTreeTest, WithoutATreeTheManifestSimplyHasNone) {
    // An absent tree is told apart from a wrong one by the empty problem(). The second document
    // has an empty list, which would be a wrong form, but under another platform, so it is not
    // looked at. Text that is not JSON also counts as no tree.
    for (const std::string& document :
         {std::string(R"({"osx": {"applink": "https://h/a.zip"}})"), std::string(R"({"linux": {"tree": []}})"),
          std::string("not json")}) {
        const BundleTree tree = BundleTree::of(document, "osx");
        EXPECT_FALSE(tree.usable()) << document;
        EXPECT_EQ("", tree.problem()) << document;
    }
}

TEST(BundleTreeTest, OneEntryOfTheWrongFormMakesTheWholeTreeUnusable) {
    // This valid entry stands before each wrong one, so an empty files() below shows that entries
    // already read are dropped as well.
    const std::string good = file("Contents/MacOS/launcher", "", "0755");
    // The members of a well-formed source without the braces, so that a case can add to them. It
    // has no "from", which is right for "whole" but wrong for a patch.
    const std::string source = R"("method": "zstd", "url": "https://h/x", "size": 1, "sha256": ")" + kB + "\"";
    struct Case {
        const char* what;
        std::string entry;
    };
    // Each case has a single fault, so that no other check can refuse it first. The mode limit is
    // one of bits, not of magnitude: 0646 is a smaller number than 0755 and is still refused, for
    // its write bit for others. The number 420 is 0644 in decimal, refused because the mode must
    // be a text. The four backslashes become two in the JSON and one in the path. The last two
    // cases hold two entries each, since their fault lies between entries.
    const Case cases[] = {
        {"not an object", "\"Contents/a\""},
        {"no path", R"({"size": 1, "mode": "0644", "sha256": ")" + kA + "\"}"},
        {"path outside Contents", file("Resources/a")},
        {"absolute path", file("/Contents/a")},
        {"parent component", file("Contents/../a")},
        {"dot component", file("Contents/./a")},
        {"empty component", file("Contents//a")},
        {"trailing slash", file("Contents/a/")},
        {"backslash", file("Contents\\\\a")},
        {"only Contents", file("Contents/")},
        {"path too long", file("Contents/" + std::string(600, 'x'))},
        {"no size", R"({"path": "Contents/a", "mode": "0644", "sha256": ")" + kA + "\"}"},
        {"negative size", R"({"path": "Contents/a", "size": -1, "mode": "0644", "sha256": ")" + kA + "\"}"},
        {"fractional size", R"({"path": "Contents/a", "size": 1.5, "mode": "0644", "sha256": ")" + kA + "\"}"},
        {"upper-case sha256", R"({"path": "Contents/a", "size": 1, "mode": "0644", "sha256": ")" +
                                  std::string(64, 'A') + "\"}"},
        {"short sha256", R"({"path": "Contents/a", "size": 1, "mode": "0644", "sha256": "abc"})"},
        {"set-uid mode", file("Contents/a", "", "4755")},
        {"group-writable mode", file("Contents/a", "", "0775")},
        {"world-writable mode", file("Contents/a", "", "0646")},
        {"three digits", file("Contents/a", "", "755")},
        {"not octal", file("Contents/a", "", "0855")},
        {"mode as a number", R"({"path": "Contents/a", "size": 1, "mode": 420, "sha256": ")" + kA + "\"}"},
        {"whole not an object", file("Contents/a", R"(, "whole": "https://h/x")")},
        {"whole without url", file("Contents/a", R"(, "whole": {"method": "zstd", "size": 1, "sha256": ")" + kB +
                                                   "\"}")},
        {"whole with mirrors that are no list", file("Contents/a", R"(, "whole": {)" + source + R"(, "mirrors": "x"})")},
        {"patches not a list", file("Contents/a", R"(, "patches": {})")},
        {"patch without from", file("Contents/a", R"(, "patches": [{)" + source + "}]")},
        {"unknown local", file("Contents/a", R"(, "local": "magic")")},
        {"listed twice", file("Contents/a") + "," + file("Contents/a")},
        {"file and folder", file("Contents/a") + "," + file("Contents/a/b")},
    };
    for (const Case& c : cases) {
        const BundleTree tree = BundleTree::of(manifestWithTree("[" + good + "," + c.entry + "]"), "osx");
        EXPECT_FALSE(tree.usable()) << c.what;
        EXPECT_TRUE(tree.files().empty()) << c.what;
        EXPECT_NE("", tree.problem()) << c.what;
    }
    // The tree itself has to be a list with at least one entry; an object, an empty list and a
    // text each give a reason.
    for (const std::string& notAList : {std::string("{}"), std::string("[]"), std::string("\"x\"")})
        EXPECT_NE("", BundleTree::of(manifestWithTree(notAList), "osx").problem()) << notAList;
}

TEST(BundleTreeTest, UnknownMethodsAreKeptForTheInstallerToPass) {
    // A method this build cannot apply is no wrong form: that file is then
    // fetched another way, or the whole zip serves.
    const std::string entry = file("Contents/a", R"(, "patches": [{"from": ")" + kC +
                                                     R"(", "method": "future", "url": "https://h/p", "size": 1, "sha256": ")" +
                                                     kB + "\"}]");
    // The entry is read like one with a known method, and the method's name comes through
    // unchanged for the code that picks a way to fetch.
    const BundleTree tree = BundleTree::of(manifestWithTree("[" + entry + "]"), "osx");
    ASSERT_TRUE(tree.usable()) << tree.problem();
    EXPECT_EQ("future", tree.files()[0].patches[0].method);
}

TEST(BundleTreeTest, SizesAddWithoutWrapping) {
    // The size is 2^64 - 1, the largest an unsigned 64-bit number holds. Adding the 2 of the other
    // file would wrap to 1, so the sum has to stop at the maximum instead; a sum of 1 would make a
    // huge bundle look tiny.
    const std::string huge = R"({"path": "Contents/a", "size": 18446744073709551615, "mode": "0644", "sha256": ")" +
                             kA + "\"}";
    const std::string other = R"({"path": "Contents/b", "size": 2, "mode": "0644", "sha256": ")" + kA + "\"}";
    const BundleTree tree = BundleTree::of(manifestWithTree("[" + huge + "," + other + "]"), "osx");
    ASSERT_TRUE(tree.usable()) << tree.problem();
    EXPECT_EQ(18446744073709551615ull, tree.totalSize());
}

TEST(BundleTreeTest, TheFirstDifferenceOfAnInstalledBundleIsFoundBySize) {
    testing_support::TempDir dir;
    // Both files on disk have 10 bytes, the size that file() lists. Their content does not match
    // the digest kA, which shows that sizes alone are compared.
    std::filesystem::create_directories(dir.file("Contents/lib"));
    ASSERT_TRUE(testing_support::writeFile(dir.file("Contents/lib/a"), "0123456789"));
    ASSERT_TRUE(testing_support::writeFile(dir.file("Contents/lib/b"), "0123456789"));
    // Never written to the folder: a file made on this machine may be absent without counting as a
    // difference.
    const std::string local = R"({"path": "Contents/lib/c.jsa", "size": 5, "mode": "0644", "sha256": ")" + kA +
                              R"(", "local": "cds"})";
    struct Case {
        const char* what;
        std::string tree;
        std::string difference;
    };
    // In the second case "a" matches and is passed over before "gone" is reported. In the third,
    // "b" is listed with 11 bytes against 10 on disk, and the text names the size found first,
    // then the size listed.
    const Case cases[] = {
        {"the same sizes, a local file absent", "[" + file("Contents/lib/a") + "," + file("Contents/lib/b") + "," + local + "]", ""},
        {"a file missing", "[" + file("Contents/lib/a") + "," + file("Contents/lib/gone") + "]",
         "Contents/lib/gone is missing"},
        {"another size", std::string("[") + R"({"path": "Contents/lib/b", "size": 11, "mode": "0644", "sha256": ")" + kA + "\"}]",
         "Contents/lib/b has 10 bytes, not 11"},
    };
    for (const Case& c : cases) {
        const BundleTree tree = BundleTree::of(manifestWithTree(c.tree), "osx");
        ASSERT_TRUE(tree.usable()) << c.what << ": " << tree.problem();
        EXPECT_EQ(c.difference, tree.firstDifference(dir.path())) << c.what;
    }
}

}  // namespace

// The publisher and the updater both pair a runtime file with the same
// place in another version's folder through this split.
TEST(BundleTreeTest, ARuntimePathIsSplitAtItsVersionFolder) {
    struct Case {
        const char* path;
        bool isRuntime;
        const char* kind;
        const char* version;
        const char* rest;
    };
    // A path that ends at the version folder has no rest and is not split, and "runtimes" shows
    // that the folder name must match as a whole, not as a prefix. The rest keeps its leading
    // slash, so kind + "/" + version + rest gives the path back.
    const Case cases[] = {
        {"Contents/runtime/jre-x64/17.0.19/lib/modules", true, "Contents/runtime/jre-x64", "17.0.19", "/lib/modules"},
        {"Contents/runtime/jre-x64/17/bin/java", true, "Contents/runtime/jre-x64", "17", "/bin/java"},
        {"Contents/runtime/jre-x64/17", false, "", "", ""},
        {"Contents/runtime/jre-x64", false, "", "", ""},
        {"Contents/MacOS/launcher", false, "", "", ""},
        {"Contents/runtimes/jre-x64/17/lib/modules", false, "", "", ""},
    };
    for (const Case& c : cases) {
        // A new place for each case, so that parts from the case before cannot satisfy the checks.
        BundleTree::RuntimePlace place;
        ASSERT_EQ(c.isRuntime, BundleTree::runtimePlaceOf(c.path, place)) << c.path;
        if (!c.isRuntime) continue;
        EXPECT_EQ(c.kind, place.kind) << c.path;
        EXPECT_EQ(c.version, place.version) << c.path;
        EXPECT_EQ(c.rest, place.rest) << c.path;
    }
}
