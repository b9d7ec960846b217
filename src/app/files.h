// Named files and folders for the tool. Paths are UTF-8 on every platform; one implementation
// file per platform (files_posix.cpp, files_win32.cpp).
#pragma once

#include <string>
#include <vector>

// Reads the file at `path` whole into *bytes. The file is opened for reading only, without
// waiting (a FIFO without a writer never blocks the open), and never created. False, with the
// system's reason in *reason, when it cannot be opened or read, when it is a folder, when it is
// no regular file ("not a regular file: a FIFO", a socket, a device), or when it holds 2^31
// bytes or more ("file too large").
bool read_named_file(const std::string& path, std::vector<unsigned char>* bytes, std::string* reason);

// Whether `path` names an existing folder.
bool is_folder(const std::string& path);

// The names (without the folder) of the folder's entries, in no particular order, "." and ".."
// left out; false with the system's reason when the folder cannot be read.
bool list_folder(const std::string& path, std::vector<std::string>* names, std::string* reason);
