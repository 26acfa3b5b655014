#pragma once
// Checks the main window makes before its writers replace a file. Qt-free.

#include <string>

#include "imaging/bitmap.h"

namespace lumaq::windowsave {

// Throws EFOpenError when a file exists at `path` that the user may not write (a read-only
// file, a read-only file system). Writes replace their target by rename, which a file's own
// read-only mark would not stop.
void requireWritable(const std::string& path);

// Save As of the compressed pane's picture: saving::saveAs after requireWritable. An empty
// picture (no preview was ever made) throws EInvalidGraphic rather than replace a file with
// nothing. Returns false, writing nothing, for an extension Save As does not know.
bool saveAs(const std::string& path, const TBitmap& picture);

}  // namespace lumaq::windowsave
