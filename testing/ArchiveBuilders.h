#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builders of real zip and LZMA-alone files for tests and benchmarks. Each
// reports failure by its result; nothing throws.
namespace testing_support {

// One zip entry; a name that ends in "/" makes a directory entry. A unix
// mode other than 0 (for example 0120777, a symbolic link whose target is
// data) is recorded as the zip tool does on unix: "made by" unix, the mode
// in the high half of the external attributes.
struct ZipEntry {
    std::string name;
    std::string data;
    unsigned unixMode = 0;
};

// Runs the zip tool in folder, adding the members (paths relative to folder)
// in the given order; a directory member becomes one entry, not recursed.
// options go on the tool's command line as they are (e.g. "-y": store
// symbolic links as links).
bool zipWithTool(const std::string& folder, const std::string& archive,
                 const std::vector<std::string>& members, const std::string& options = "");
// Runs the zip tool over everything below folder, recursively.
bool zipTreeWithTool(const std::string& folder, const std::string& archive);
// Writes the entries, deflated, with minizip's writer, names exactly as
// given (the zip tool refuses "..", backslashes and absolute names). No
// entries gives an empty archive.
bool writeZip(const std::string& archive, const std::vector<ZipEntry>& entries);

// How Python's zipfile module writes an archive.
struct PythonZipForm {
    bool toPipe = false;  // to a non-seekable output: every entry with a data descriptor
    bool zip64 = false;   // every entry opened with force_zip64 (zip64 local header)
    bool stored = false;  // stored instead of deflated
    // The module's zip64 threshold (2 GiB) lowered to 64 KiB, so that small
    // entries and directories take the form that large ones do: sizes and
    // offsets in zip64 extra fields, a zip64 end record.
    bool zip64Sizes = false;
};
// Runs python3's zipfile module in folder, adding the members (files, paths
// relative to folder) in the given order through ZipFile.open(..., "w"),
// entry by entry, in the given form.
bool zipWithPython(const std::string& folder, const std::string& archive,
                   const std::vector<std::string>& members, PythonZipForm form);

// Compresses input into output with `xz --format=lzma`: the header's size
// is unknown and the stream ends with an end marker.
bool lzmaWithTool(const std::string& input, const std::string& output);

// The forms of LZMA-alone file the encoders write.
enum class LzmaForm {
    KnownSize,                // size in the header, no end marker
    UnknownSizeWithEndMarker, // all size bits set, end marker (liblzma's alone encoder)
    UnknownSizeNoEndMarker,   // all size bits set but no end marker: not decodable to the end
};
// The LZMA-alone file for data in that form, encoded by liblzma at preset 1;
// empty when the encoder fails.
std::string lzmaAlone(const std::string& data, LzmaForm form);

// The LZMA-alone file (size unknown, end marker) of size zero bytes,
// encoded by liblzma at preset 0 without holding the input: 1 GiB gives
// about 148 KiB. Empty when the encoder fails.
std::string lzmaAloneOfZeros(uint64_t size);

// Bytes that compress moderately, like program files: words from a small
// vocabulary mixed with noise, the same for the same seed.
std::string compressibleBytes(size_t size, unsigned seed);

// Wraps text in single quotes for a shell command line.
std::string shellQuote(const std::string& text);

}  // namespace testing_support
