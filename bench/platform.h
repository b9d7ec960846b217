// The benchmark's platform pieces: one platform_<platform>.cpp each.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Ends this process after `seconds` should it still run (a child whose library went missing
// waits for a key that no one presses).
void set_time_limit(unsigned seconds);

// Minor page faults of this process so far (all page faults on Windows, which does not tell
// them apart).
long minor_faults();

// The folder of the running executable; ends the process when it cannot be found.
std::string executable_dir();

// Runs the program at `path` with `args` and returns what it wrote to stdout; ends the process
// when it cannot run, did not end by itself within the time limit, or exited with non-zero.
std::string run_program(const std::string& path, const std::vector<std::string>& args);

// The executable file name of a benchmark program ("jpgbench_first", "jpgbench_first.exe").
std::string program_file(const char* program);

}  // namespace bench
