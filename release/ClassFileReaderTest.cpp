/*
 * Checks the reader on classes that javac wrote and on damaged copies of one, and checks hasMain
 * alone on methods filled in by hand. The first two tests take their bytes from test jars through
 * entryOf, which answers a failure with an empty string; they assert that the bytes are not empty,
 * since an empty string would leave the loop over cuts with nothing to try.
 */
#include "release/ClassFileReader.h"

#include <gtest/gtest.h>

#include <memory>

#include <minizip/unzip.h>

#include "testing/LauncherBundle.h"

namespace {

using testing_support::TestJar;

struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// An entry of a test jar that javac and jar made.
std::string entryOf(TestJar jar, const char* name) {
    std::unique_ptr<void, UnzipCloser> zip(unzOpen64(testing_support::testJarPath(jar).c_str()));
    std::string bytes(1 << 20, '\0');
    // Locating makes the entry the current one, which opening and reading then use; the 1 asks for
    // a case-sensitive match.
    if (!zip || unzLocateFile(zip.get(), name, 1) != UNZ_OK || unzOpenCurrentFile(zip.get()) != UNZ_OK) return "";
    // One call is enough for an entry of up to 1 MiB, the size of the buffer; a longer one would
    // be cut there.
    int got = unzReadCurrentFile(zip.get(), &bytes[0], static_cast<unsigned>(bytes.size()));
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

TEST(ClassFileReaderTest, ReadsWhatJavacWrote) {
    struct Case {
        TestJar jar;
        bool hasMain;
    };
    for (const Case& c : {Case{TestJar::Recording, true}, Case{TestJar::WithoutMainMethod, false}}) {
        const std::string bytes = entryOf(c.jar, "net/orvanta/launcher/Main.class");
        ASSERT_FALSE(bytes.empty());
        ClassFileReader::ClassFile classFile;
        std::string error;
        ASSERT_TRUE(ClassFileReader::read(bytes, classFile, error)) << error;
        EXPECT_EQ("net/orvanta/launcher/Main", classFile.name);
        EXPECT_EQ(c.hasMain, classFile.hasMain());
        EXPECT_FALSE(classFile.methods.empty());
    }
}

// Every cut of a real class file is refused, never read past its end.
TEST(ClassFileReaderTest, ACutOrForeignFileIsRefused) {
    const std::string bytes = entryOf(TestJar::Recording, "net/orvanta/launcher/Main.class");
    ASSERT_FALSE(bytes.empty());
    // Lengths below 8 end within the magic number or the versions; from 8 on, the pool or a later
    // part comes up short.
    for (size_t length = 0; length < bytes.size(); ++length) {
        ClassFileReader::ClassFile classFile;
        std::string error;
        const std::string cut = bytes.substr(0, length);
        EXPECT_FALSE(ClassFileReader::read(cut, classFile, error)) << length;
    }
    ClassFileReader::ClassFile classFile;
    std::string error;
    // All parts read well here; only the final test for the end of the bytes refuses the extra
    // one.
    EXPECT_FALSE(ClassFileReader::read(bytes + "x", classFile, error));
    EXPECT_FALSE(ClassFileReader::read("PK\x03\x04 not a class", classFile, error));
    EXPECT_EQ("it is not a class file", error);
}

// Only public static void main(String[]) counts.
TEST(ClassFileReaderTest, OnlyThePublicStaticMainCounts) {
    using Method = ClassFileReader::Method;
    const unsigned ps = ClassFileReader::kPublic | ClassFileReader::kStatic;
    struct Case {
        Method method;
        bool counts;
    };
    // 0x0010 in the second row is a flag beyond the two required and must not matter. Each later
    // row spoils one thing: a flag, the descriptor or the case of the name.
    const Case cases[] = {{{"main", "([Ljava/lang/String;)V", ps}, true},
                          {{"main", "([Ljava/lang/String;)V", ps | 0x0010}, true},
                          {{"main", "([Ljava/lang/String;)V", ClassFileReader::kStatic}, false},
                          {{"main", "([Ljava/lang/String;)V", ClassFileReader::kPublic}, false},
                          {{"main", "()V", ps}, false},
                          {{"main", "([Ljava/lang/String;)I", ps}, false},
                          {{"Main", "([Ljava/lang/String;)V", ps}, false}};
    for (const Case& c : cases) {
        ClassFileReader::ClassFile classFile;
        classFile.methods = {c.method};
        EXPECT_EQ(c.counts, classFile.hasMain()) << c.method.name << c.method.descriptor << c.method.flags;
    }
}

}  // namespace
