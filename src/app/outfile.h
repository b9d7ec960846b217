// Files the tool writes (--save). Paths are UTF-8 on every platform; one implementation file per
// platform (outfile_posix.cpp, outfile_win32.cpp).
#pragma once

#include <string>
#include <vector>

// Makes the folder `path` and every missing folder above it; true when it exists as a folder
// afterwards. False with the system's reason otherwise.
bool make_folders(const std::string& path, std::string* reason);

// Writes `bytes` as the whole of the file at `path`, created or overwritten; false with the
// system's reason when it cannot be created, written or closed.
bool write_whole_file(const std::string& path, const std::vector<unsigned char>& bytes, std::string* reason);
