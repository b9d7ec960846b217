// jpgtest with arguments: the decoder test tool.
#pragma once

// Runs the command line (UTF-8 arguments, at least one after the program's name) and returns
// the exit status, the highest that applies: 0 every picture decoded with status 0 (passed
// --check, and the same pixels from every library), 1 some did not, 2 a usage error, a picture
// that could not be read, a folder without JPEG files, a --save file that could not be written,
// a failed write to stdout, no display or no library, 3 a picture whose --isolate child crashed
// or timed out, 7 an entry point missing (named before the first picture).
int jpgtool(int argc, char** argv);
