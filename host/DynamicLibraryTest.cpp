/*
 * Checks the library wrapper against the real loader: a lookup that is then called, the two kinds
 * of failure with their error text, and a move.
 */
#include "host/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// libc is in every process, so opening it by its soname always succeeds.
const char* const kLibc = "libc.so.6";

TEST(DynamicLibraryTest, FindsAKnownSymbol) {
    host::DynamicLibrary library(kLibc);
    ASSERT_TRUE(library.isOpen()) << library.error();
    using Strlen = size_t (*)(const char*);
    // Calling the function proves more than a non-null address would: strlen("hello") must give 5.
    auto found = reinterpret_cast<Strlen>(library.symbol("strlen"));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(5u, found("hello"));
}

TEST(DynamicLibraryTest, MissingSymbolIsNullWithError) {
    host::DynamicLibrary library(kLibc);
    ASSERT_TRUE(library.isOpen());
    EXPECT_EQ(nullptr, library.symbol("no_such_symbol_in_libc"));
    EXPECT_FALSE(library.error().empty());
}

TEST(DynamicLibraryTest, MissingLibraryIsNotOpen) {
    host::DynamicLibrary library("/nonexistent/libnothing.so");
    EXPECT_FALSE(library.isOpen());
    // The loader's message names the file it could not open, so finding the name shows that the
    // text was captured. A lookup on the closed object then returns null.
    EXPECT_NE(std::string::npos, library.error().find("libnothing.so")) << library.error();
    EXPECT_EQ(nullptr, library.symbol("strlen"));
}

TEST(DynamicLibraryTest, MoveTransfersTheHandle) {
    host::DynamicLibrary first(kLibc, true);
    host::DynamicLibrary second(std::move(first));
    // The moved-from object must give up its handle, or both destructors would close it.
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(second.isOpen());
    EXPECT_NE(nullptr, second.symbol("strlen"));
}

}  // namespace
