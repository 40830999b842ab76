#pragma once

#include <string>

// Path text operations. Only standardizePath and resolvePath look at the
// file system. Safe to call from any thread.
namespace host {

// The user's home folder: HOME when it is an absolute path, else the
// password database; "" when neither names one.
std::string homeFolder();
// "~" and a leading "~/" become the user's home folder (HOME, else the
// password database); every other path is returned as it is.
std::string expandTildeInPath(const std::string& path);
// Removes empty and "." components and a trailing "/"; in an absolute path
// each ".." takes away the real parent of what precedes it (symbolic links
// resolved where that part exists). A relative path keeps its "..".
std::string standardizePath(const std::string& path);
// The directory and the name joined by exactly one "/" (the name alone when
// the directory is empty).
std::string appendPathComponent(const std::string& directory, const std::string& name);
// The path up to its last "/" ("/" for a name at the root); "." without
// one.
std::string folderOf(const std::string& path);
// The path after its last "/" (the whole path without one).
std::string lastComponentOf(const std::string& path);
// Whether the name (or any text) ends with the suffix.
bool endsWith(const std::string& name, const std::string& suffix);
// realpath(3): absolute, symbolic links resolved. False when the path or a
// part of it is missing.
bool resolvePath(const std::string& path, std::string& resolved);

}  // namespace host
