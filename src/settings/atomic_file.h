#pragma once

// Replacing a small file so that readers see either the old content or the new, never a part.

#include <string>
#include <string_view>

namespace settings {

// Writes the bytes to a new file of mode 0600 in the same folder, flushes it to the disk and
// renames it over `path`. On any failure the old file stays as it was, no temporary file is left
// behind, and `error` (when given) receives the system's error number.
//
// A path that is a symbolic link is written through: the temporary file goes next to the file
// the link leads to and replaces that file, so the link stays a link. Temporary files of this
// kind ("." + name + "." + six letters or digits) that a killed write left behind in either
// folder are removed first; only the user's own that no running write holds are touched.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, int* error = nullptr);

// Keeps the file that ReplaceFileContents(path) would replace under another name in its folder:
// its name followed by `suffix` (and "-2", "-3"... when that is taken), so the replacement cannot
// destroy it. The kept file is the same file under a second name where the file system allows
// it (its bytes and mode as they are, even when the user cannot read it), otherwise a copy of
// mode 0600. True, with the kept file's path in `kept` (when given), also when there is no plain
// file to keep (none at all, a folder, a link that loops; the replacement says why it fails);
// false, with `error` set, when a file is there and cannot be kept.
bool KeepFileBeside(const std::string& path, const std::string& suffix, std::string* kept = nullptr,
                    int* error = nullptr);

}  // namespace settings
