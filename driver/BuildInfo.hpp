#pragma once

// What the build fixes about the library when it is configured.

// The commit hash of the source tree the library was configured from;
// "unknown" when that tree is no git checkout.
const char* buildCommitHash();
// The project version, "major.minor.patch".
const char* buildVersion();
