// Running jpgbench's children and collecting the samples they print.
#include <sstream>

#include "jpgbench.h"
#include "platform.h"

namespace bench {

std::string bench_dir;

void run_child(const char* program, const std::vector<std::string>& args, Samples& into, int cores) {
  const std::string output = run_program(bench_dir + "/" + program_file(program), args, cores);
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (cores > 0) name += "@" + std::to_string(cores);
    double value;
    while (words >> value) into[name].push_back(value);
  }
}

}  // namespace bench
