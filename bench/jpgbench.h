// What jpgbench's files share: its pictures, the reference decoder, the child modes, the samples
// children print, and the table.
#pragma once

#include <turbojpeg.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Picture {
  int width, height;
  std::string path;
  std::vector<unsigned char> jpeg;
  std::string kind;  // "" for the two main pictures (4:2:0 q85), else what differs
};

// ---- The reference: TurboJPEG straight to BGRA ------------------------------------------------

struct Reference {
  tjhandle handle = nullptr;
  std::vector<unsigned char> out;  // touched before any timing
  int width = 0, height = 0;
};

// A handle for the picture's size and its output buffer, touched; ends the process on failure.
void reference_open(Reference& ref, const std::vector<unsigned char>& jpeg);
// One decode into ref.out; ends the process on failure.
void reference_decode(Reference& ref, const std::vector<unsigned char>& jpeg);

// ---- Child modes: each prints "name sample sample ..." lines on stdout -----------------------

// jpgbench --first-reference PATH
int child_first_reference(const char* path);
// jpgbench --warm PATH ROUNDS [steps|fresh|steps,fresh]: with fresh, later calls into fresh
// output memory too
int child_warm(const char* path, int rounds, bool steps, bool fresh);
// jpgbench --spin SECONDS: keeps one core busy for that long, then ends.
int child_spin(unsigned seconds);
// jpgbench --peer PATH: libjpeg-turbo doing the program's whole job once in a fresh process
// (handle, header, a fresh buffer, the decode), all timed.
int child_peer(const char* path);

// ---- The parent -------------------------------------------------------------------------------

using Samples = std::map<std::string, std::vector<double>>;

extern std::string bench_dir;  // the folder of this executable and of jpgbench_first

// How long the machine is left idle before each fresh process of the after-idle rows.
constexpr unsigned kIdleSeconds = 3;

// The full mask: every core this process may run on, as the program has them.
constexpr int kAllCores = -1;

// What run_child appends to a sample's name: "@N" for N cores, "@all" for the full mask, then
// "/1" for JDEC_THREADS=1; "" for neither.
std::string variant(int cores, bool one_thread = false);

// Runs `program` from bench_dir with `args`, and collects the samples it prints: lines of a
// name followed by numbers. With cores > 0 the child may run only on that many of this
// process's cores (its affinity; the least busy at the last rank_cores); with kAllCores on all
// of them; with one_thread, JDEC_THREADS=1 is set for it. Every name gets variant() appended.
// Ends the process when the child fails.
void run_child(const char* program, const std::vector<std::string>& args, Samples& into, int cores = 0,
               bool one_thread = false);

// The most cores a figure is measured on: 4, or fewer on a smaller machine.
int most_cores();

// The q-quantile (0..1) of v, interpolated; NaN when v is empty.
double quantile(std::vector<double> v, double q);

// The median of the ratios a[i] / b[i] of samples taken in turn, which a slow patch of the
// machine hits alike, and its 95 % confidence range from the order statistics around it.
double paired_ratio(const std::vector<double>& a, const std::vector<double>& b, double* low, double* high);

struct Row {
  std::string picture, figure;
  std::string cores;  // the cores the figure was measured on: "1", "4", "all"
  const std::vector<double>* ours;
  const std::vector<double>* reference;
  double target;  // 0: shown for comparison, no target
  const std::vector<double>* one = nullptr;  // the same figure with JDEC_THREADS=1, if measured
  double one_target = 1.05;                  // ours / one at most this
};

// The figures against the reference; then those with a one-thread twin against it, with the
// ratio's 95 % confidence range.
void print_table(const std::vector<Row>& rows);
// busy: the pass with half the cores kept busy, its own targets for the program.
std::vector<Row> table_rows(const std::vector<Picture>& pictures, std::vector<Samples>& samples, bool busy);
// The references, the page faults, and whether both decoders made the same pixels (the figures
// compare like with like only then: false when not).
bool print_notes(const std::vector<Picture>& pictures, std::vector<Samples>& samples);
// The after-idle runs one by one, and how often each figure met its slow case (more than twice
// its median).
void print_after_idle_notes(const std::vector<Picture>& pictures, std::vector<Samples>& samples);
// The first call's steps in fresh processes, for each way of getting the image's memory, the
// kinds taken in turn and the reference timed here between them; then a later call's steps.
void print_breakdown(const std::vector<Picture>& pictures, std::vector<Samples>& samples,
                     int children);

// The band-start finder alone on photo-like pictures, on one thread and in stretches, against the
// reference timed between its calls (bench/finder_row.cpp).
void print_finder_rows(bool quick);

// Later calls on 4 and 8 cores of photo-like pictures without restart markers, whose bands start
// at the rows the finder finds; the pictures are written into dir (bench/found_rows.cpp).
void print_found_stream_rows(const std::string& dir, bool quick);

// jpgloadm's time to refuse each of mkjpeg's bombs, in this process (bench/refusals.cpp).
void print_refusals(bool quick);

}  // namespace bench
