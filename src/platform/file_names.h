// Names that the file system of the system the program runs on would not keep
// as written.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::platform {

// Why the system would not keep `element` (one element of a path, no
// separator in it) as the name of a file of its own, or empty when it would.
// Windows opens a device ("CON", "nul.txt", "COM1 .log") whatever folder
// the name is in, reads "C:" as a drive and drops trailing dots and blanks,
// so that such a name would stand for another file; POSIX systems keep every
// name.
std::string_view UnkeptFileName(std::string_view element);

// The form of `name` under which the file system tells names apart: two
// names with the same key are one file. Windows ignores the case of letters,
// comparing names by Unicode's simple upper-case mapping ("é.txt" and
// "É.txt", "σ" and "Σ" are one file); macOS ignores it too (ASCII letters
// here); Linux keeps every name apart.
std::string FileNameKey(std::string_view name);

}  // namespace quorvex::platform
