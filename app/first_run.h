// An installed controller's first run with an empty registry.
#pragma once

#include <string>

// The packages install the stand-ins of the programs outside the system below libexec/lumivox,
// where nobody may write; the receiver keeps its broadcaster table and the setup programs their
// settings inside the receiver's installation directory. So when the registry names no FullPath
// and the stand-ins are installed beside the program, this makes the user's own installation
// directory (UserDataDirectory()/receiver), which links each installed program and holds writable
// copies of the settings files (*.ini), and imports the installation's registry values with
// FullPath naming that directory. The directories it makes or writes in (the product's data folder,
// the installation directory, CONFIG) and the settings files it finds there are reached without
// following a symbolic link and must be this user's: one that is not is refused by name, and
// nothing is written outside the installation directory.
//
// Returns true when there was nothing to do or it is done; false with the reason in `error`, which
// leaves the registry without FullPath, so the next start tries again. `standins` is the folder of
// the installed stand-ins. When it did set up the installation, `done` (when not null) says in one
// line what it made and where, for the user who wonders where the receiver's files came from.
bool PrepareFirstRun(const std::string& standins, std::string* error, std::string* done = nullptr);

// The installed stand-ins' folder as seen from the running program, or empty when the program does
// not run from an installation (the build tree has none).
std::string InstalledStandinFolder();
