#pragma once
// Whole-file replacement for files that are rewritten often and need not survive a
// power loss (the POS's exchange files): written to a temporary file in the same
// folder and renamed into place like writeFileAtomic (Files.h), so a reader never sees
// a partial file, but nothing is synced: after a crash the previous contents may come
// back. False on any failure; the old file is then untouched and no temporary stays.
#include <string>
#include <string_view>

bool replaceFileWhole(const std::string& path, std::string_view bytes);
