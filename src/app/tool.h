// jpgtest with arguments: the decoder test tool.
#pragma once

// Runs the command line (UTF-8 arguments, at least one after the program's name) and returns
// the exit status: 0 every picture decoded with status 0 (passed --check, and the same pixels
// from every library), 1 some did not, 2 a usage error, a picture that could not be read, a
// --save file that could not be written or no library; a missing entry point ends the process
// with 7 from inside the decode.
int jpgtool(int argc, char** argv);
