// jpgbench_program: the real program's own figure, as a new user would see it. Runs jpgtest
// (beside this executable) once in a private X server on a folder holding the picture as
// testinp.jpg, reads the decode time from the window's third row and prints "program NS".
//
//   jpgbench_program PICTURE.jpg [IDLE_SECONDS]
//
// With IDLE_SECONDS the machine is left idle that long, the X server already up, before the
// program starts: the first call as a person meets it after the machine has been idle.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "bench_util.h"
#include "harness.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && atoi(argv[2]) >= 0)) {
    fprintf(stderr, "usage: jpgbench_program PICTURE.jpg [IDLE_SECONDS]\n");
    return 2;
  }
  const unsigned idle_seconds = argc == 3 ? unsigned(atoi(argv[2])) : 0;
  alarm(child_time_limit + idle_seconds);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) fail("cannot find this executable's folder");
  std::string dir(self, size_t(n));
  dir.erase(dir.rfind('/'));

  char folder[] = "/tmp/jpgbench_program.XXXXXX";
  if (!mkdtemp(folder)) fail("mkdtemp failed");
  const std::string input = std::string(folder) + "/testinp.jpg";
  const std::vector<unsigned char> jpeg = read_file(argv[1]);
  FILE* f = fopen(input.c_str(), "wb");
  if (!f || fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size() || fclose(f) != 0) fail("cannot write " + input);

  const std::regex time_row("Convertion time: +([0-9.]+) sec");
  double seconds = -1;
  try {
    harness::XServer server;
    if (idle_seconds > 0) sleep(idle_seconds);
    harness::Process program(server, dir + "/jpgtest", {}, folder);
    harness::WindowId window = harness::find_window(server, "jpgtest", program);
    if (window == 0) fail("jpgtest ended before its window appeared: " + program.wait().describe());
    harness::wait_rows(
        server, window,
        [&](const std::vector<std::string>& rows) {
          std::smatch m;
          if (rows.size() < 3 || !std::regex_search(rows[2], m, time_row)) return false;
          seconds = std::stod(m.str(1));
          return true;
        },
        20, &program);
    harness::press_key(server, window, "Return");
    harness::Exit e = program.wait();
    if (e.code != 0) fail("jpgtest: " + e.describe());
  } catch (const std::exception& e) {
    unlink(input.c_str());
    rmdir(folder);
    fail(std::string("jpgtest in Xvfb: ") + e.what());
  }
  unlink(input.c_str());
  rmdir(folder);
  printf("program %.0f\n", seconds * 1e9);
  return 0;
}
