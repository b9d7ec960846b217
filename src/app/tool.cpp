#include "tool.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "compare.h"
#include "decode.h"
#include "dynlib.h"
#include "files.h"
#include "isolate.h"
#include "jdbind.h"
#include "jpgload.h"
#include "lines.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "progress.h"
#include "reference.h"
#include "save.h"
#include "screen.h"
#include "timer.h"

#ifndef JPGTEST_VERSION
#error "JPGTEST_VERSION must be defined"
#endif

int picture_exit_code(const PictureResult& p) {
  if (!p.failure.empty()) return 3;
  if (!p.read || p.save_failed) return 2;
  if (p.status != 0) return 1;
  if (p.checked && !p.check_passed) return 1;
  if (p.has_same && p.same.outcome != CheckOutcome::identical) return 1;
  return 0;
}

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_jpeg_name(const std::string& name) {
  const std::string l = lower(name);
  for (const char* ext : {".jpg", ".jpeg", ".jpe", ".jfif"}) {
    const std::string e = ext;
    if (l.size() > e.size() && l.compare(l.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::string base_name(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) start--;
  return path.substr(start);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || is_separator(folder.back())) return folder + name;
  return folder + "/" + name;
}

struct Item {
  std::string path;
  std::string relative;    // below the folder given; the base name for a file given
  std::string unreadable;  // a folder that could not be listed: its reason
  bool no_jpeg = false;    // a folder given that holds no JPEG file: nothing to decode
};

// Deeper than this a folder is taken for a loop of links.
constexpr int kMostFolderDepth = 64;

// The folder's JPEG files by name and, with `recursive`, its subfolders' in the same order.
void expand_folder(const std::string& folder, const std::string& relative, bool recursive, int depth,
                   std::vector<Item>* items) {
  std::vector<std::string> names;
  std::string reason;
  if (depth > kMostFolderDepth) reason = "folders nested too deep";
  if (!reason.empty() || !list_folder(folder, &names, &reason)) {
    items->push_back({folder, relative, reason});
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = join(folder, name), below = relative.empty() ? name : relative + "/" + name;
    if (recursive && is_folder(path)) expand_folder(path, below, recursive, depth + 1, items);
    else if (is_jpeg_name(name)) items->push_back({path, below, ""});
  }
}

// Each picture in turn: a file as given, a folder as its JPEG files by name.
std::vector<Item> expand(const std::vector<std::string>& pictures, bool recursive) {
  std::vector<Item> items;
  for (const std::string& picture : pictures) {
    const size_t before = items.size();
    if (is_folder(picture)) expand_folder(picture, "", recursive, 0, &items);
    else items.push_back({picture, base_name(picture), ""});
    if (items.size() == before) items.push_back({picture, "", "", true});
  }
  return items;
}

// One library of the run.
struct Library {
  std::string path;  // as given; "" for the library by its bare name
  JdEntryPoints entry;
  DecodeTarget target;  // the current picture's image, made by its first call
};

std::vector<PictureResult> blank_results(const Item& item, const std::vector<Library>& libraries) {
  std::vector<PictureResult> results(libraries.size());
  for (size_t k = 0; k < libraries.size(); k++) {
    PictureResult& p = results[k];
    p.path = item.path;
    p.name = base_name(item.path);
    p.relative = item.relative;
    p.lib = libraries[k].path;
    p.lib_index = static_cast<int>(k);
  }
  return results;
}

std::vector<PictureResult> unread(const Item& item, const std::vector<Library>& libraries, const std::string& reason) {
  std::vector<PictureResult> results = blank_results(item, libraries);
  for (PictureResult& p : results) p.reason = reason;
  progress_clear();
  fprintf(stderr, "jpgtest: %s: %s\n", item.path.c_str(), reason.c_str());
  fflush(stderr);
  return results;
}

// Writes one PNG of --save; a failure is told on stderr and marks the picture.
void save(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, PictureResult* p) {
  std::string reason;
  if (save_png(path, width, height, rgb, &reason)) return;
  progress_clear();
  fprintf(stderr, "jpgtest: %s: %s\n", path.c_str(), reason.c_str());
  fflush(stderr);
  p->save_failed = true;
}

// One call of `library` on the picture into its own image, timed as the fixed sequence times
// its one call; the library's entry points are put in place outside the interval.
int32_t timed_call(Library& library, unsigned char* mem, int32_t size, double* seconds, double* cpu_seconds) {
  use_entry_points(library.entry);
  const double cpu0 = process_cpu_seconds();
  const double t0 = timer_seconds();
  const int32_t status = decode_call(&library.target, mem, size);
  *seconds = timer_seconds() - t0;
  *cpu_seconds = process_cpu_seconds() - cpu0;
  return status;
}

// Reads the picture and decodes it with every library in turn, round after round: --warmup
// untimed rounds, then --repeat timed ones. Each library decodes into an image of its own (made
// by its first call, reused by the later ones), which stays in library.target, for the
// reporter, until the caller frees it. With --check every call is compared with libjpeg-turbo's decode,
// made once beforehand; with several libraries each round's images with the first library's.
std::vector<PictureResult> run_picture(const Item& item, size_t index, size_t count, const Options& o,
                                       const Reporter& reporter, std::vector<Library>& libraries) {
  if (!item.unreadable.empty()) return unread(item, libraries, item.unreadable);
  std::vector<unsigned char> bytes;
  std::string reason;
  if (!read_named_file(item.path, &bytes, &reason)) return unread(item, libraries, reason);

  const size_t n = libraries.size();
  const bool several = n > 1;
  std::vector<PictureResult> results = blank_results(item, libraries);
  Reference ref;
  if (o.check) ref = reference_decode_bgra(bytes);
  unsigned char* const mem = bytes.empty() ? nullptr : bytes.data();
  const int32_t size = static_cast<int32_t>(bytes.size());  // below 2^31: read_named_file says so
  std::vector<std::vector<double>> seconds(n);
  std::vector<std::vector<uint8_t>> worst_map(n);  // --check: the worst call's differences
  std::vector<int32_t> round_status(n);
  const int calls = o.warmup + o.repeat;
  for (int call = 0; call < calls; call++) {
    const int timed = call - o.warmup;  // the timed call's number, from 0; negative: a warm-up
    for (size_t k = 0; k < n; k++) {
      if (o.no_window) progress_show(index + 1, count, item.path, call + 1, calls);
      PictureResult& p = results[k];
      double t = 0, cpu = 0;
      round_status[k] = timed_call(libraries[k], mem, size, &t, &cpu);
      const Frame frame = target_frame(libraries[k].target);
      if (timed >= 0) {
        seconds[k].push_back(t);
        p.cpu_s += cpu;
        p.calls = timed + 1;
      }
      if (o.check) {
        CheckResult c = compare_frame(frame, ref);
        if (round_status[k] < 0 && ref.ok) c.outcome = CheckOutcome::reference_only;
        if (call == 0 || worse_check(c, p.check)) {
          p.check = c;
          // For --save and the window's D key.
          const bool wanted = !o.save.empty() || (!o.no_window && k == 0);
          if (wanted && c.outcome == CheckOutcome::differs) worst_map[k] = difference_map(frame, ref);
        }
      }
      if (timed != 0) continue;
      p.read = true;
      p.frame = frame;
      p.status = round_status[k];
      p.warnings = props.Warnings;
      p.width = props.JPGWidth;
      p.height = props.JPGHeight;
      const char* message = jdErrorStr != nullptr ? jdErrorStr(p.status) : nullptr;
      p.message = message != nullptr ? message : "-";
      p.stats = call_stats(seconds[k], 0);
      p.checked = o.check;
      if (!o.save.empty() && frame.data != nullptr && p.status >= 0)
        save(saved_path(o.save, item.relative, p.lib_index, static_cast<int>(n), false), frame.width, frame.height,
             frame_rgb(frame), &p);
      if (k == 0 && reporter.first_call != nullptr) reporter.first_call(p, o.repeat);
    }
    for (size_t k = 1; k < n; k++) {
      if (round_status[0] < 0 || round_status[k] < 0) continue;
      const CheckResult c = compare_frames(target_frame(libraries[0].target), target_frame(libraries[k].target));
      PictureResult& p = results[k];
      if (!p.has_same || worse_check(c, p.same)) p.same = c;
      p.has_same = true;
    }
    if (timed > 0 && reporter.progress != nullptr) reporter.progress(timed + 1, o.repeat);
  }
  if (reporter.decoded != nullptr) reporter.decoded();
  for (size_t k = 0; k < n; k++) {
    PictureResult& p = results[k];
    const int64_t pixels = p.width > 0 && p.height > 0 ? int64_t(p.width) * p.height : 0;
    p.stats = call_stats(seconds[k], pixels);
    p.check_passed = check_passes(p.check, o.tolerance);
    p.compared = several;
    if (several && k > 0) p.ratio = paired_ratio(seconds[k], seconds[0]);
    if (!worst_map[k].empty() && p.check.outcome == CheckOutcome::differs) {
      if (!o.save.empty())
        save(saved_path(o.save, item.relative, p.lib_index, static_cast<int>(n), true), p.frame.width,
             p.frame.height, worst_map[k], &p);
      p.difference = std::move(worst_map[k]);
    }
  }
  return results;
}

// "JPEG library not found: WHAT: REASON", the loader's reason without its own copy of the name.
std::string not_found_message(const std::string& what) {
  std::string reason = dynlib_error();
  if (reason.compare(0, what.size() + 2, what + ": ") == 0) reason.erase(0, what.size() + 2);
  return "JPEG library not found: " + what + (reason.empty() ? "" : ": " + reason);
}

// Loads one library of --lib ("" for the one by its bare name): 0, else the exit status with
// its message on stderr and in *message (2 not loaded, 7 an entry point missing).
int load_library(const std::string& path, JdEntryPoints* entry, std::string* message) {
  const std::string what = path.empty() ? std::string(dynlib_decoder_name) : path;
  int code = 0;
  if (!load_entry_points(path.empty() ? nullptr : path.c_str(), entry)) {
    *message = not_found_message(what);
    code = 2;
  } else if (const std::string missing = missing_entry_points(*entry); !missing.empty()) {
    *message = "jpgtest: " + what + ": no " + missing;
    code = 7;
  }
  if (code != 0) {
    fprintf(stderr, "%s\n", message->c_str());
    fflush(stderr);
  }
  return code;
}

// The libraries --lib names, in order, or the one by its bare name: 0, else load_library's
// status for the first that fails.
int load_libraries(const Options& options, std::vector<Library>* libraries, std::string* message) {
  std::vector<std::string> paths = options.libs;
  if (paths.empty()) paths.push_back("");
  for (const std::string& path : paths) {
    Library library;
    library.path = path;
    if (const int code = load_library(path, &library.entry, message)) return code;
    libraries->push_back(library);
  }
  return 0;
}

int print_version(const Options& options) {
  output_line("jpgtest " JPGTEST_VERSION);
  std::vector<std::string> paths = options.libs;
  if (paths.empty()) paths.push_back("");
  for (const std::string& path : paths) {
    JdEntryPoints library;
    std::string message;
    if (const int code = load_library(path, &library, &message)) return code;
    output_line((path.empty() ? std::string(dynlib_decoder_name) : path) + ": " + library.jdGetLibVersion());
  }
  return 0;
}

// The exit status `code` raised to 2 when stdout lost a line, with the reason on stderr.
int with_output_checked(int code) {
  std::string reason;
  if (output_ok(&reason)) return code;
  fprintf(stderr, "jpgtest: standard output: %s\n", reason.c_str());
  return std::max(code, 2);
}

// The run's comparison, one per library after the first.
struct Tally {
  std::vector<double> ratios;  // pictures every library decoded with status 0
  int differ = 0;
};

void tally_picture(const std::vector<PictureResult>& results, std::vector<Tally>* tallies) {
  bool all_ok = true;
  for (const PictureResult& p : results) all_ok = all_ok && p.read && p.status == 0;
  for (size_t k = 1; k < results.size(); k++) {
    const PictureResult& p = results[k];
    if (all_ok && p.ratio.known && p.ratio.ratio > 0) (*tallies)[k].ratios.push_back(p.ratio.ratio);
    if (p.has_same && p.same.outcome != CheckOutcome::identical) (*tallies)[k].differ++;
  }
}

// The child of --isolate, once its picture is done: what the parent adds up.
void write_child_report(int code, const RunCounts& counts, const std::vector<Tally>& tallies) {
  ChildReport report;
  report.code = code;
  report.counts = counts;
  for (size_t k = 1; k < tallies.size(); k++) {
    report.ratios.push_back(tallies[k].ratios);
    report.differ.push_back(tallies[k].differ);
  }
  output_line(child_report_line(report));
}

// --isolate: the picture runs in a child, this program again with --isolated-item and the same
// arguments; its lines go out as they came. A child that crashed or ran out of time gives every
// library's line with that status and the reason. Returns the exit status the picture asks for.
int run_isolated(const Item& item, size_t index, int argc, char** argv, const Options& o,
                 const std::vector<Library>& libraries, RunCounts* counts, std::vector<Tally>* tallies) {
  std::vector<std::string> args = {"--isolated-item=" + std::to_string(index)};
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  const ChildEnd end = run_child(args, o.timeout_s);
  std::string lines;
  ChildReport report;
  const bool reported = end.kind == ChildEnd::exited && parse_child_output(end.out, &lines, &report);
  lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());  // Windows' text mode
  if (!lines.empty()) output_text(lines);
  if (reported) {
    add_counts(report.counts, counts);
    for (size_t k = 0; k < report.ratios.size() && k + 1 < tallies->size(); k++) {
      const std::vector<double>& r = report.ratios[k];
      (*tallies)[k + 1].ratios.insert((*tallies)[k + 1].ratios.end(), r.begin(), r.end());
      (*tallies)[k + 1].differ += report.differ[k];
    }
    return report.code;
  }
  std::vector<PictureResult> results = blank_results(item, libraries);
  const bool timed_out = end.kind == ChildEnd::timed_out;
  const std::string reason =
      end.kind == ChildEnd::exited ? "ended with exit status " + std::to_string(end.code) + " and no report" : end.reason;
  for (PictureResult& p : results) {
    p.failure = timed_out ? "timeout" : "crashed";
    p.reason = reason;
  }
  fprintf(stderr, "jpgtest: %s: %s: %s\n", item.path.c_str(), results[0].failure.c_str(), reason.c_str());
  fflush(stderr);
  lines_reporter.finish(results, false);
  count_picture(results, counts);
  return 3;
}

}  // namespace

int jpgtool(int argc, char** argv) {
  const ParsedOptions parsed = parse_options(argc, argv);
  const Options& options = parsed.options;
  switch (parsed.action) {
    case OptionsAction::help: output_text(parsed.text); return with_output_checked(0);
    case OptionsAction::version: return with_output_checked(print_version(options));
    case OptionsAction::usage_error: fprintf(stderr, "%s\n%s\n", parsed.text.c_str(), kTryHelp); return 2;
    case OptionsAction::run: break;
  }
  const Reporter& reporter = options.no_window ? lines_reporter : window_reporter;
  if (!options.no_window) {
    screen_open_failure_code(2);  // no display is the run's failure, not a picture's
    screen_open(640, 480, 32, 1, 0, 0);
    screen_text_grid(80, 30);
  }
  std::vector<Library> libraries;
  std::string message;
  if (const int load_code = load_libraries(options, &libraries, &message)) {
    // The fixed sequence's screen for a library not found; a missing entry point just ends.
    if (!options.no_window && load_code == 2) {
      screen_print((message + "\r\n").c_str());
      screen_wait_key();
    }
    screen_close();
    return load_code;
  }
  const bool child = options.isolated_item >= 0;  // the child of --isolate: its one item
  if (reporter.begin != nullptr) reporter.begin(options);
  progress_start(options.no_window && !child);
  const std::vector<Item> items = expand(options.pictures, options.recursive);
  size_t last = 0;  // the last item that is a picture
  for (size_t i = 0; i < items.size(); i++)
    if (!items[i].no_jpeg) last = i;
  int code = 0;
  RunCounts counts;
  std::vector<Tally> tallies(libraries.size());
  for (size_t i = 0; i < items.size(); i++) {
    if (child && i != size_t(options.isolated_item)) continue;
    if (items[i].no_jpeg) {
      progress_clear();
      fprintf(stderr, "jpgtest: %s: no JPEG files\n", items[i].path.c_str());
      fflush(stderr);
      code = std::max(code, 2);
      continue;
    }
    if (options.isolate && !child) {
      progress_show(i + 1, items.size(), items[i].path, 1, 1);
      code = std::max(code, run_isolated(items[i], i, argc, argv, options, libraries, &counts, &tallies));
      progress_clear();
      continue;
    }
    const std::vector<PictureResult> results = run_picture(items[i], i, items.size(), options, reporter, libraries);
    for (const PictureResult& p : results) code = std::max(code, picture_exit_code(p));
    count_picture(results, &counts);
    tally_picture(results, &tallies);
    progress_clear();
    const bool go_on = reporter.finish(results, i == last);
    // Shown and reported: the next picture gets images of its own size.
    for (Library& library : libraries) decode_release(&library.target);
    if (!go_on) break;
  }
  progress_clear();
  screen_close();
  if (child) {
    write_child_report(code, counts, tallies);
    return with_output_checked(code);
  }
  for (size_t k = 1; k < libraries.size(); k++)
    fprintf(stderr, "%s\n",
            comparison_line(libraries[k].path, libraries[0].path, geometric_mean(tallies[k].ratios),
                            static_cast<int>(tallies[k].ratios.size()), tallies[k].differ)
                .c_str());
  if (options.no_window) fprintf(stderr, "%s\n", summary_line(counts, options.isolate).c_str());
  fflush(stderr);
  return with_output_checked(code);
}
