// jpgbench: the program's decode from memory, timed against libjpeg-turbo's own decode of the
// same file (TurboJPEG straight to BGRA into an already-touched buffer) measured in the same run.
//
//   jpgbench            the full run: about 20 s
//   jpgbench --quick    a smoke run: a few samples of everything, figures not meaningful
//   jpgbench --children N   fresh processes per picture for the first-call figure (default 100)
//   jpgbench --runs N       the whole table N times, then each ratio's median and range
//   jpgbench --write-pictures DIR   only writes the two pictures into DIR, for timing by hand
//   jpgbench --breakdown    also times the steps of a first call (with other ways of getting
//                           the image's memory, each in fresh processes) and of a later one
//
// The first call of a process can only be seen in a fresh process: jpgbench_first, beside this
// executable, times one in each of many processes. jpgbench runs itself again for the other
// figures, one process per picture, since img keeps the size of the first picture it decoded.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dynlib.h"
#include "jpgload.h"
#include "mkjpeg.h"
#include "pixels.h"
#include "screen.h"

using namespace bench;

namespace {

// ---- Pictures -------------------------------------------------------------------------------

// A photograph-like test card: broad colour gradients, a disc and a block of stripes with hard
// edges, fine texture and sensor-like noise, so that the entropy decoder and the IDCT see
// realistic work (about 1.7 bits a pixel at quality 85).
mkjpeg::Picture make_picture(int width, int height) {
  mkjpeg::Picture pic;
  pic.width = width;
  pic.height = height;
  pic.channels = 3;
  pic.pixels.resize(size_t(width) * height * 3);
  uint32_t seed = 0x9E3779B9u ^ uint32_t(width * 7919 + height);
  auto noise = [&seed]() {  // xorshift32, centred on 0, about +-12
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return int(seed % 25) - 12;
  };
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      double u = double(x) / width, v = double(y) / height;
      double r = 40 + 170 * u, g = 60 + 140 * v, b = 200 - 150 * u * v;
      double dx = u - 0.35, dy = v - 0.45;
      if (dx * dx + dy * dy < 0.04) {  // a disc with a hard edge
        r = 230 - 60 * v;
        g = 120 + 50 * u;
        b = 50;
      }
      if (u > 0.6 && u < 0.9 && v > 0.15 && v < 0.5) {  // a block of fine stripes
        double s = 40 * std::sin(x * 0.9) * std::cos(y * 0.35);
        r += s;
        g += s;
        b += s;
      }
      double t = 12 * std::sin(x * 0.07 + y * 0.045) + 8 * std::sin(x * 0.23 - y * 0.17);
      uint8_t* p = &pic.pixels[(size_t(y) * width + x) * 3];
      p[0] = (unsigned char)std::clamp(int(r + t) + noise(), 0, 255);
      p[1] = (unsigned char)std::clamp(int(g + t) + noise(), 0, 255);
      p[2] = (unsigned char)std::clamp(int(b - t) + noise(), 0, 255);
    }
  }
  return pic;
}

struct Picture {
  int width, height;
  std::string path;
  std::vector<unsigned char> jpeg;
};

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
    fail("cannot write " + path + ": " + strerror(errno));
}

// ---- The reference --------------------------------------------------------------------------

struct Reference {
  tjhandle handle = nullptr;
  std::vector<unsigned char> out;  // touched before any timing
  int width = 0, height = 0;
};

void reference_open(Reference& ref, const std::vector<unsigned char>& jpeg) {
  ref.handle = tjInitDecompress();
  if (!ref.handle) fail("tjInitDecompress failed");
  int subsamp, colorspace;
  if (tjDecompressHeader3(ref.handle, jpeg.data(), (unsigned long)jpeg.size(), &ref.width,
                          &ref.height, &subsamp, &colorspace) != 0)
    fail(std::string("reference header: ") + tjGetErrorStr2(ref.handle));
  ref.out.assign(size_t(ref.width) * ref.height * 4, 0x55);
}

void reference_decode(Reference& ref, const std::vector<unsigned char>& jpeg) {
  if (tjDecompress2(ref.handle, jpeg.data(), (unsigned long)jpeg.size(), ref.out.data(), ref.width,
                    0, ref.height, TJPF_BGRA, 0) != 0)
    fail(std::string("reference decode: ") + tjGetErrorStr2(ref.handle));
}

// ---- Child modes: each prints "name sample sample ..." lines on stdout -----------------------

// The reference's first decode in a fresh process, for comparison only: its handle is made and
// its buffer touched before the timer, as the reference is defined.
int child_first_reference(const char* path) {
  std::vector<unsigned char> jpeg = read_file(path);
  Reference ref;
  reference_open(ref, jpeg);
  long faults = minor_faults();
  int64_t start = now_ns();
  reference_decode(ref, jpeg);
  int64_t end = now_ns();
  faults = minor_faults() - faults;
  printf("first_ref %lld\nfirst_ref_faults %ld\n", (long long)(end - start), faults);
  return 0;
}

void print_samples(const char* name, const std::vector<int64_t>& samples) {
  printf("%s", name);
  for (int64_t s : samples) printf(" %lld", (long long)s);
  printf("\n");
}

// A later call's steps as jpgloadm takes them into img, each timed: "later_<step>" samples,
// and the reference timed after each as "later_ref".
void print_later_steps(const std::vector<unsigned char>& jpeg, Reference& ref, int rounds) {
  static JD_PROPERTIES p;
  std::vector<int64_t> steps[7];
  std::vector<int64_t> faults, reference_times;
  for (int i = 0; i < rounds; i++) {
    long faults0 = minor_faults();
    int64_t t[7];
    t[0] = now_ns();
    jdInit(&p);
    t[1] = now_ns();
    p.JPGBytes = jpeg.data();
    p.JPGSizeBytes = int32_t(jpeg.size());
    jdRead(&p, JD_BUFF_READPARAMS);
    t[2] = t[3] = now_ns();
    p.JPGColor = JD_YCBCR;
    p.DIBColor = JD_RGBA;
    p.DIBWidth = p.JPGWidth;
    p.DIBHeight = p.JPGHeight;
    p.DIBChannels = 4;
    p.DIBBytes = img + 4;
    p.DIBPadBytes = 0;
    jdRead(&p, JD_BUFF_READWHOLEIMAGE);
    t[4] = now_ns();
    rgba_to_bgra_opaque(img + 4, size_t(p.JPGWidth) * p.JPGHeight);
    t[5] = now_ns();
    jdFree(&p);
    t[6] = now_ns();
    faults.push_back(minor_faults() - faults0);
    for (int s = 0; s < 6; s++) steps[s].push_back(t[s + 1] - t[s]);
    steps[6].push_back(t[6] - t[0]);
    int64_t t0 = now_ns();
    reference_decode(ref, jpeg);
    reference_times.push_back(now_ns() - t0);
  }
  const char* names[] = {"later_init", "later_params", "later_create", "later_decode",
                         "later_swap", "later_free",   "later_total"};
  for (int s = 0; s < 7; s++) print_samples(names[s], steps[s]);
  print_samples("later_faults", faults);
  print_samples("later_ref", reference_times);
}

// Later calls in one warmed-up process, interleaved with the reference so that drift in the
// machine's speed hits both alike; then the in-place swap against a memcpy of the same bytes;
// with `steps`, a later call's steps too.
int child_warm(const char* path, int rounds, bool steps) {
  screen_open(640, 480, 32, 1, 0, 0);
  screen_text_grid(80, 30);
  loadjd();
  std::vector<unsigned char> jpeg = read_file(path);
  unsigned char* mem = jpeg.data();
  int32_t size = int32_t(jpeg.size());

  Reference ref;
  reference_open(ref, jpeg);
  int32_t status = jpgloadm(mem, size);
  if (status != 0) fail("jpgloadm returned status " + std::to_string(status));
  if (!img || image_width(img) != ref.width || image_height(img) != ref.height)
    fail("jpgloadm made no image of the picture's size");

  // The figures mean nothing unless both decoders produce the same picture.
  reference_decode(ref, jpeg);
  const size_t bytes = size_t(ref.width) * ref.height * 4;
  int max_diff = 0;
  for (size_t i = 0; i < bytes; i++)
    max_diff = std::max(max_diff, std::abs(int(img[4 + i]) - int(ref.out[i])));
  printf("max_diff %d\n", max_diff);

  for (int i = 0; i < 3; i++) {
    jpgloadm(mem, size);
    reference_decode(ref, jpeg);
  }
  std::vector<int64_t> ours, theirs;
  for (int i = 0; i < rounds; i++) {
    // Each goes first every other round, so that neither always finds the other's cache state.
    for (int turn = 0; turn < 2; turn++) {
      int64_t t0 = now_ns();
      if ((i + turn) % 2 == 0)
        jpgloadm(mem, size);
      else
        reference_decode(ref, jpeg);
      int64_t t1 = now_ns();
      ((i + turn) % 2 == 0 ? ours : theirs).push_back(t1 - t0);
    }
  }
  print_samples("later", ours);
  print_samples("ref", theirs);

  std::vector<unsigned char> copy(bytes, 0x55);
  std::vector<int64_t> swaps, copies;
  for (int i = 0; i < 3 * rounds + 3; i++) {
    int64_t t0 = now_ns();
    rgbatobgra();
    int64_t t1 = now_ns();
    memcpy(copy.data(), img + 4, bytes);
    int64_t t2 = now_ns();
    if (i < 3) continue;  // warm-up
    swaps.push_back(t1 - t0);
    copies.push_back(t2 - t1);
  }
  // Also keeps the copies from being optimised away.
  if (memcmp(copy.data(), img + 4, bytes) != 0) fail("memcpy made a different copy");
  print_samples("swap", swaps);
  print_samples("memcpy", copies);
  if (steps) print_later_steps(jpeg, ref, rounds);
  screen_close();
  return 0;
}

// ---- The parent -----------------------------------------------------------------------------

using Samples = std::map<std::string, std::vector<double>>;

std::string bench_dir;  // the folder of this executable and of jpgbench_first

// Runs `program` from bench_dir with `args`, and collects the samples it prints: lines of a
// name followed by numbers.
void run_child(const char* program, const std::vector<std::string>& args, Samples& into) {
  const std::string path = bench_dir + "/" + program;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail(std::string("pipe: ") + strerror(errno));
  pid_t pid = fork();
  if (pid < 0) fail(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    fprintf(stderr, "jpgbench: cannot run %s: %s\n", path.c_str(), strerror(errno));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) output.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM)
    fail(std::string(program) + " " + args[0] + " took over " + std::to_string(child_time_limit) +
         " s");
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    fail(std::string(program) + " " + args[0] + " failed");

  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    double value;
    while (words >> value) into[name].push_back(value);
  }
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  double pos = q * double(v.size() - 1);
  size_t i = size_t(pos);
  double frac = pos - double(i);
  return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

std::string format_ms(double ns) {
  char s[32];
  snprintf(s, sizeof s, "%.3f ms", ns / 1e6);
  return s;
}

struct Row {
  std::string picture, figure;
  const std::vector<double>* ours;
  const std::vector<double>* reference;
  double target;  // 0: shown for comparison, no target
};

void print_table(const std::vector<Row>& rows) {
  printf("%-10s %-36s %10s %10s %7s %6s %-6s %s\n", "picture", "figure", "median", "reference",
         "ratio", "target", "result", "spread p10-p90 (n)");
  for (const Row& r : rows) {
    double ours = quantile(*r.ours, 0.5), ref = quantile(*r.reference, 0.5);
    double ratio = ours / ref;
    char target[16] = "-", spread[64];
    if (r.target > 0) snprintf(target, sizeof target, "%.2fx", r.target);
    snprintf(spread, sizeof spread, "%.3f-%.3f ms (%zu)", quantile(*r.ours, 0.1) / 1e6,
             quantile(*r.ours, 0.9) / 1e6, r.ours->size());
    const char* result = r.target <= 0 ? "info" : ratio <= r.target ? "PASS" : "MISS";
    printf("%-10s %-36s %10s %10s %6.3fx %6s %-6s %s\n", r.picture.c_str(), r.figure.c_str(),
           format_ms(ours).c_str(), format_ms(ref).c_str(), ratio, target, result, spread);
  }
}

// The first call's steps in fresh processes, for each way of getting the image's memory, the
// kinds taken in turn and the reference timed here between them; then a later call's steps.
void print_breakdown(const std::vector<Picture>& pictures, std::vector<Samples>& samples,
                     int children) {
  const char* steps[] = {"init", "params", "create", "decode", "swap", "free", "total", "faults"};
  const char* memory_names[] = {"create", "pages4k", "hugepage", "pretouched", "warmed"};
  const int kinds = 5;
  printf("\nThe call's steps (medians in ms; %d fresh processes each):\n", children);
  printf("%-10s %-17s", "picture", "call");
  for (const char* step : steps) printf(" %7s", step);
  printf(" %7s\n", "vs ref");
  auto print_row = [&](const Picture& p, const std::string& call, Samples& s,
                       const std::string& prefix, double reference) {
    printf("%-10s %-17s", (std::to_string(p.width) + "x" + std::to_string(p.height)).c_str(),
           call.c_str());
    for (const char* step : steps) {
      double median = quantile(s[prefix + step], 0.5);
      if (strcmp(step, "faults") == 0)
        printf(" %7.0f", median);
      else
        printf(" %7.3f", median / 1e6);
    }
    printf(" %6.2fx\n", quantile(s[prefix + "total"], 0.5) / reference);
  };
  for (size_t i = 0; i < pictures.size(); i++) {
    const Picture& p = pictures[i];
    std::vector<Samples> by_kind(kinds);
    Samples reference;
    Reference ref;
    reference_open(ref, p.jpeg);
    for (int c = 0; c < children; c++) {
      for (int kind = 0; kind < kinds; kind++)
        run_child("jpgbench_first",
                  {"--breakdown", p.path, std::to_string(kind), std::to_string(p.width),
                   std::to_string(p.height)},
                  by_kind[kind]);
      reference_decode(ref, p.jpeg);
      int64_t t0 = now_ns();
      reference_decode(ref, p.jpeg);
      reference["ref"].push_back(double(now_ns() - t0));
    }
    tjDestroy(ref.handle);
    for (int kind = 0; kind < kinds; kind++)
      print_row(p, std::string("first, ") + memory_names[kind], by_kind[kind], "",
                quantile(reference["ref"], 0.5));
    print_row(p, "later, img reused", samples[i], "later_", quantile(samples[i]["later_ref"], 0.5));
    fflush(stdout);
  }
  printf(
      "First call, the image's memory from: create, image_create as jpgloadm calls it; pages4k,\n"
      "mmap(MAP_POPULATE); hugepage, 2 MiB pages, populated. Not allowed, shown as floors:\n"
      "pretouched writes the image before the timer; warmed also runs one whole decode before\n"
      "it. vs ref: against the reference timed between these processes; for later calls,\n"
      "against the reference timed after each.\n");
}

// The pictures' folder, removed at exit however the run ends.
char temp_dir[] = "/tmp/jpgbench.XXXXXX";
std::vector<std::string> temp_files;

void remove_temp_files() {
  for (const std::string& path : temp_files) unlink(path.c_str());
  rmdir(temp_dir);
}

// One run's samples for each picture: the warm figures from one child, then the fresh
// processes, the reference timed between them.
std::vector<Samples> measure(const std::vector<Picture>& pictures, bool quick, int children,
                             bool breakdown) {
  std::vector<Samples> samples(pictures.size());
  for (size_t i = 0; i < pictures.size(); i++) {
    const Picture& p = pictures[i];
    // Enough rounds for about a second of decoding per figure.
    int rounds = quick ? 3 : std::max(30, int(300.0 * 640 * 480 / (double(p.width) * p.height)));
    printf("%dx%d: %zu bytes, 4:2:0, quality 85; %d fresh processes, %d warm rounds\n", p.width,
           p.height, p.jpeg.size(), children, rounds);
    fflush(stdout);
    run_child("jpgbench", {"--warm", p.path, std::to_string(rounds), breakdown ? "steps" : "-"},
              samples[i]);
    // The reference, warm in this process, is timed between the children, so that a slow patch
    // of the machine hits all alike; the second of two decodes counts.
    Reference ref;
    reference_open(ref, p.jpeg);
    for (int c = 0; c < children; c++) {
      run_child("jpgbench_first", {p.path}, samples[i]);
      run_child("jpgbench", {"--first-reference", p.path}, samples[i]);
      reference_decode(ref, p.jpeg);
      int64_t t0 = now_ns();
      reference_decode(ref, p.jpeg);
      samples[i]["ref_fresh"].push_back(double(now_ns() - t0));
    }
    tjDestroy(ref.handle);
  }
  return samples;
}

std::vector<Row> table_rows(const std::vector<Picture>& pictures, std::vector<Samples>& samples) {
  std::vector<Row> rows;
  for (size_t i = 0; i < pictures.size(); i++) {
    std::string name = std::to_string(pictures[i].width) + "x" + std::to_string(pictures[i].height);
    Samples& s = samples[i];
    rows.push_back({name, "first jpgloadm (fresh process)", &s["first"], &s["ref_fresh"], 1.10});
    rows.push_back({name, "later jpgloadm (img reused)", &s["later"], &s["ref"], 1.05});
    rows.push_back({name, "rgbatobgra vs memcpy", &s["swap"], &s["memcpy"], 1.00});
    rows.push_back(
        {name, "first tjDecompress2 (fresh process)", &s["first_ref"], &s["ref_fresh"], 0});
  }
  return rows;
}

// The references, the page faults, and whether both decoders made the same pixels (the figures
// compare like with like only then: false when not).
bool print_notes(const std::vector<Picture>& pictures, std::vector<Samples>& samples) {
  bool same = true;
  for (size_t i = 0; i < pictures.size(); i++) {
    Samples& s = samples[i];
    printf(
        "%dx%d: reference %.3f ms between fresh processes, %.3f ms in a warm loop; page faults "
        "in the first call: jpgloadm %.0f, tjDecompress2 %.0f\n",
        pictures[i].width, pictures[i].height, quantile(s["ref_fresh"], 0.5) / 1e6,
        quantile(s["ref"], 0.5) / 1e6, quantile(s["first_faults"], 0.5),
        quantile(s["first_ref_faults"], 0.5));
    if (s["max_diff"].empty() || s["max_diff"][0] != 0) {
      printf("error: %dx%d: jpgloadm's pixels differ from the reference's by up to %g per byte\n",
             pictures[i].width, pictures[i].height,
             s["max_diff"].empty() ? -1.0 : s["max_diff"][0]);
      same = false;
    }
  }
  return same;
}

// The benchmark's pictures, written into `dir` as WIDTHxHEIGHT.jpg.
std::vector<Picture> make_pictures(const std::string& dir) {
  std::vector<Picture> pictures = {{640, 480, "", {}}, {1920, 1080, "", {}}};
  for (Picture& p : pictures) {
    mkjpeg::EncodeOptions options;
    options.quality = 85;
    options.sampling = mkjpeg::sampling_420();
    p.jpeg = mkjpeg::encode_jpeg(make_picture(p.width, p.height), options);
    p.path = dir + "/" + std::to_string(p.width) + "x" + std::to_string(p.height) + ".jpg";
    write_file(p.path, p.jpeg);
  }
  return pictures;
}

int run(bool quick, int children, int runs, bool breakdown) {
  if (!mkdtemp(temp_dir)) fail(std::string("mkdtemp: ") + strerror(errno));
  atexit(remove_temp_files);
  std::vector<Picture> pictures = make_pictures(temp_dir);
  for (const Picture& p : pictures) temp_files.push_back(p.path);

  bool sound = true;
  std::vector<std::string> labels;          // one a row of the table
  std::vector<std::vector<double>> ratios;  // each row's ratio in each run
  for (int run = 1; run <= runs; run++) {
    if (runs > 1) printf("\nRun %d of %d\n", run, runs);
    std::vector<Samples> samples = measure(pictures, quick, children, breakdown);
    std::vector<Row> rows = table_rows(pictures, samples);
    printf("\n");
    print_table(rows);
    if (quick) printf("(--quick: too few samples for the figures to mean anything)\n");
    sound = print_notes(pictures, samples) && sound;
    for (size_t k = 0; k < rows.size(); k++) {
      if (rows[k].ours->empty() || rows[k].reference->empty()) sound = false;
      if (labels.size() <= k) {
        labels.push_back(rows[k].picture + " " + rows[k].figure);
        ratios.emplace_back();
      }
      ratios[k].push_back(quantile(*rows[k].ours, 0.5) / quantile(*rows[k].reference, 0.5));
    }
    if (breakdown) print_breakdown(pictures, samples, children);
  }
  if (runs > 1) {
    printf("\nRatios over %d runs: median (lowest-highest)\n", runs);
    for (size_t k = 0; k < labels.size(); k++) {
      auto range = std::minmax_element(ratios[k].begin(), ratios[k].end());
      printf("%-47s %6.3fx (%.3f-%.3f)\n", labels[k].c_str(), quantile(ratios[k], 0.5),
             *range.first, *range.second);
    }
  }
  return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--first-reference") == 0) {
    alarm(child_time_limit);
    return child_first_reference(argv[2]);
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "--warm") == 0) {
    alarm(child_time_limit);
    return child_warm(argv[2], atoi(argv[3]), argc == 5 && strcmp(argv[4], "steps") == 0);
  }

  if (argc == 3 && strcmp(argv[1], "--write-pictures") == 0) {
    try {
      for (const Picture& p : make_pictures(argv[2])) printf("%s\n", p.path.c_str());
      return 0;
    } catch (const std::exception& e) {
      fail(std::string("cannot make the pictures: ") + e.what());
    }
  }

  bool quick = false, breakdown = false;
  int children = 100, runs = 1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (strcmp(argv[i], "--breakdown") == 0) {
      breakdown = true;
    } else if (strcmp(argv[i], "--children") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      children = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      runs = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: jpgbench [--quick] [--children N] [--runs N] [--breakdown]\n");
      return 2;
    }
  }
  if (quick) children = std::min(children, 3);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) fail("cannot find this executable's folder");
  bench_dir.assign(self, size_t(n));
  bench_dir.erase(bench_dir.rfind('/'));
  // Without the library loadjd waits for a key, which no one presses here.
  if (!dynlib_open(dynlib_decoder_name))
    fail(std::string("cannot load the decoder library: ") + dynlib_error());
  try {
    return run(quick, children, runs, breakdown);
  } catch (const std::exception& e) {  // mkjpeg reports its failures so
    fail(std::string("cannot make the pictures: ") + e.what());
  }
}
