#pragma once

// Replacing a small file so that readers see either the old content or the new, never a part.

#include <string>
#include <string_view>

namespace settings {

// Writes the bytes to a new file of mode 0600 in the same folder, flushes it to the disk and
// renames it over `path`. On any failure the old file stays as it was and no temporary file is
// left behind. The folder must exist.
bool ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace settings
