#pragma once

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>

namespace ulmora::fundamentals::file_replacement {

// Replaces the content of the file at path with text without ever leaving a partly written file:
// the text goes into a new file in the same folder, created exclusively under an unpredictable
// name, is flushed to disk and the new file, given the mode, owner and extended attributes of the
// file it replaces, is renamed over the path.
// Links are followed as the link rule permits (see common/SafeFolders.h): the file a permitted link
// leads to is replaced and the link kept; a refused link, at the path or on the way, refuses the
// write and stays as it is.
// An existing file that the process may not write refuses the replacement as opening it would.
// Where the folder refuses the new file or the rename of a writable file (no write permission on
// the folder, a sticky folder and a file of another owner), the file is rewritten in place so that
// it never reads as empty: the text, padded with spaces to the old length, goes over the old text
// in one write, is flushed, and only then is the file cut to the text's length. A kill during the
// rewrite leaves the old or the new text (with trailing white space) for files up to a page; a
// larger one can be cut at a page boundary by a kill during that one write.
// A path that names a device, a pipe or a socket refuses the write.
// Temporary files that killed writers left beside the file are removed: those of this user that
// no living process holds.
// Failures throw the POCO file exception of the error met; a replaced file is then left as it was.
void replaceFile(const std::string& path, const std::string& text);

// As replaceFile, for a new file of its own: the new file is created with the mode (less the file
// creation mask) before anything is written into it, takes nothing from the file it replaces and
// is never rewritten in place. Whatever stands at the path but a folder is replaced by it, a link
// there too, unless the link rule refuses that link; links on the way are followed as replaceFile
// follows them.
void replaceFileWithMode(const std::string& path, const std::string& text, mode_t mode);

// Creates the file at path with the text, whole: written and flushed under a temporary name and
// then put in place only while nothing stands at the path, so that no reader ever finds it empty or
// partly written and no entry that appeared meanwhile is replaced. The file gets the mode less the
// file creation mask, or with exactMode the mode itself. False, with nothing changed, when something
// (a link too) stands at the path; failures throw the POCO file exception of the error met.
bool createFile(const std::string& path, const std::string& text, mode_t mode, bool exactMode = false);

// Writes the new content into the stream it is given; false to keep the file as it is.
using Producer = std::function<bool(std::ostream&)>;

// Replaces the file `name` in the open folder (already reached as the link rule permits) with what
// `write` produces, in the manner of replaceFile, but streamed and without the rewrite in place:
// what stands at the name and is no regular file (a link, a pipe, a device) is replaced too, never
// written through, but a link that the rule refuses refuses the replacement. `path` names the file
// in errors. True when the file was replaced, false when write declined. Failures throw the POCO
// file exception of the error met, and exceptions of write pass on; the new file is then removed.
bool replaceFileIn(int folder, const std::string& name, const std::string& path, const Producer& write);

} // namespace ulmora::fundamentals::file_replacement
