#pragma once

class LogFile;
class Platform;
class Settings;

// Writes the block of runtime facts (version, system, hashes, folders,
// runtime, width, then the proxy facts) to the log, one fact a line.
void printRuntimeInfo(Platform* platform, LogFile& log, Settings& settings);
