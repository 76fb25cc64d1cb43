#pragma once

#include <string>

namespace ulmora::fundamentals::file_replacement {

// Replaces the content of the file at path with text without ever leaving a partly written file:
// the text goes into a new file in the same folder (created exclusively), is flushed to disk and
// the new file, given the mode, owner and extended attributes of the file it replaces, is renamed
// over the path. A path that is a symbolic link replaces (or creates) the file the link leads to.
// An existing file that the process may not write refuses the replacement as opening it would.
// Written in place instead, where replacing is impossible: a path that names something other than
// a regular file (a device, a pipe), and a writable file whose folder refuses the new file or the
// rename (no write permission on the folder, a sticky folder and a file of another owner).
// Failures throw the POCO file exception of the error met; a replaced file is then left as it was.
void replaceFile(const std::string& path, const std::string& text);

// Renames the file from over the file to in one step, after giving from the mode, owner and
// extended attributes of to when to exists. An existing to that the process may not write
// refuses the rename; a writable to whose folder refuses the rename is given from's content in
// place and from is removed. Throws the POCO file exception of the error met.
void renameOver(const std::string& from, const std::string& to);

} // namespace ulmora::fundamentals::file_replacement
