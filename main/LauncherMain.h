#pragma once

// The launcher's entry: opens the log, builds the platform, Settings and
// the manifest-driven configuration, then hands over to the updater
// application inside the bundle, starts the Java launcher in this process,
// or tells the user why it can do neither. Returns the process's exit
// status (main/ExitStatus.h).
// helperVariableIgnored: ORVANTA_URL_HELPER was set without what a helper's
// parent passes (host::UrlHelperProcess::checkStart); said in the log.
// Call once, on the process's first thread.
int launcherMain(int argc, char** argv, bool helperVariableIgnored = false);
