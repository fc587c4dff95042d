// lumivox-reg: reg.exe's verbs over the registry.
//
//   query  KEY [/v NAME | /ve] [/s]
//   add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   delete KEY [/v NAME | /ve | /va] [/f]
//   import FILE
//   export KEY FILE [/y]
//
// KEY begins with HKLM or HKEY_LOCAL_MACHINE. Without /f (or /y) a verb that would overwrite or
// delete asks on standard input and goes on only on "y" or "yes". Import validates the whole file
// first and applies it in one transaction: a faulty file changes nothing.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace lvreg {

// The usage text: what /? and --help print.
std::string Usage();

// Runs one command (args without the program name). Results on out, "ERROR: ..." on err.
// Returns the exit code: 0 on success, 1 on failure. "/?" first, or right after the verb, prints
// the usage on out instead and returns 0, as reg.exe does.
int RunRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

// Applies the text of a .reg file in one transaction, as import does; false with the reason in
// `error`, and then nothing has changed.
bool ImportRegText(std::string_view text, std::string* error);

}  // namespace lvreg
