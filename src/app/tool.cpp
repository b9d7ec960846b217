#include "tool.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "compare.h"
#include "dynlib.h"
#include "files.h"
#include "jdbind.h"
#include "jpgload.h"
#include "lines.h"
#include "options.h"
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
    if (is_folder(picture)) expand_folder(picture, "", recursive, 0, &items);
    else items.push_back({picture, base_name(picture), ""});
  }
  return items;
}

// One library of the run.
struct Library {
  std::string path;  // as given; "" for the library by its bare name
  JdEntryPoints entry;
  uint8_t* image = nullptr;  // the current picture's image, made by its first call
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
// its one call; the library's entry points and image are put in place outside the interval.
int32_t timed_call(Library& library, unsigned char* mem, int32_t size, double* seconds, double* cpu_seconds) {
  use_entry_points(library.entry);
  img = library.image;
  const double cpu0 = process_cpu_seconds();
  const double t0 = timer_seconds();
  const int32_t status = jpgloadm(mem, size);
  *seconds = timer_seconds() - t0;
  *cpu_seconds = process_cpu_seconds() - cpu0;
  library.image = img;
  img = nullptr;
  return status;
}

// Reads the picture and decodes it with every library in turn, round after round: --warmup
// untimed rounds, then --repeat timed ones. Each library decodes into an image of its own (made
// by its first call, reused by the later ones), which stays in library.image, for the reporter,
// until the caller frees it. With --check every call is compared with libjpeg-turbo's decode,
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
  std::vector<std::vector<uint8_t>> worst_map(n);  // --save --check: the worst call's differences
  std::vector<int32_t> round_status(n);
  const int calls = o.warmup + o.repeat;
  for (int call = 0; call < calls; call++) {
    const int timed = call - o.warmup;  // the timed call's number, from 0; negative: a warm-up
    for (size_t k = 0; k < n; k++) {
      if (o.no_window) progress_show(index + 1, count, item.path, call + 1, calls);
      PictureResult& p = results[k];
      double t = 0, cpu = 0;
      round_status[k] = timed_call(libraries[k], mem, size, &t, &cpu);
      const uint8_t* image = libraries[k].image;
      if (timed >= 0) {
        seconds[k].push_back(t);
        p.cpu_s += cpu;
        p.calls = timed + 1;
      }
      if (o.check) {
        const CheckResult c = compare_image(image, ref);
        if (call == 0 || worse_check(c, p.check)) {
          p.check = c;
          if (!o.save.empty() && c.outcome == CheckOutcome::differs) worst_map[k] = difference_map(image, ref);
        }
      }
      if (timed != 0) continue;
      p.read = true;
      p.image = image;
      p.status = round_status[k];
      p.warnings = props.Warnings;
      p.width = props.JPGWidth;
      p.height = props.JPGHeight;
      const char* message = jdErrorStr != nullptr ? jdErrorStr(p.status) : nullptr;
      p.message = message != nullptr ? message : "-";
      p.stats = call_stats(seconds[k], 0);
      p.checked = o.check;
      if (!o.save.empty() && image != nullptr && p.status >= 0)
        save(saved_path(o.save, item.relative, p.lib_index, static_cast<int>(n), false), image_width(image),
             image_height(image), image_rgb(image), &p);
      if (k == 0 && reporter.first_call != nullptr) reporter.first_call(p, o.repeat);
    }
    for (size_t k = 1; k < n; k++) {
      if (round_status[0] < 0 || round_status[k] < 0) continue;
      const CheckResult c = compare_images(libraries[0].image, libraries[k].image);
      PictureResult& p = results[k];
      if (!p.has_same || worse_check(c, p.same)) p.same = c;
      p.has_same = true;
    }
    if (timed > 0 && reporter.progress != nullptr) reporter.progress(timed + 1, o.repeat);
  }
  for (size_t k = 0; k < n; k++) {
    PictureResult& p = results[k];
    const int64_t pixels = p.width > 0 && p.height > 0 ? int64_t(p.width) * p.height : 0;
    p.stats = call_stats(seconds[k], pixels);
    p.check_passed = check_passes(p.check, o.tolerance);
    p.compared = several;
    if (several && k > 0) p.ratio = paired_ratio(seconds[k], seconds[0]);
    if (!worst_map[k].empty() && p.check.outcome == CheckOutcome::differs)
      save(saved_path(o.save, item.relative, p.lib_index, static_cast<int>(n), true), image_width(p.image),
           image_height(p.image), worst_map[k], &p);
  }
  return results;
}

// The libraries --lib names, in order, or the one by its bare name; false, with the message
// on stderr, when one cannot be loaded.
bool load_libraries(const Options& options, std::vector<Library>* libraries, std::string* message) {
  std::vector<std::string> paths = options.libs;
  if (paths.empty()) paths.push_back("");
  for (const std::string& path : paths) {
    Library library;
    library.path = path;
    if (!load_entry_points(path.empty() ? nullptr : path.c_str(), &library.entry)) {
      *message = "JPEG library not found: " + (path.empty() ? std::string(dynlib_decoder_name) : path);
      return false;
    }
    libraries->push_back(library);
  }
  return true;
}

int print_version(const Options& options) {
  printf("jpgtest %s\n", JPGTEST_VERSION);
  std::vector<std::string> paths = options.libs;
  if (paths.empty()) paths.push_back("");
  for (const std::string& path : paths) {
    const char* what = path.empty() ? dynlib_decoder_name : path.c_str();
    JdEntryPoints library;
    if (!load_entry_points(path.empty() ? nullptr : path.c_str(), &library)) {
      fflush(stdout);
      fprintf(stderr, "JPEG library not found: %s\n", what);
      return 2;
    }
    const char* version = library.jdGetLibVersion != nullptr ? library.jdGetLibVersion() : nullptr;
    printf("%s: %s\n", what, version != nullptr ? version : "(no jdGetLibVersion)");
  }
  return 0;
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

}  // namespace

int jpgtool(int argc, char** argv) {
  const ParsedOptions parsed = parse_options(argc, argv);
  const Options& options = parsed.options;
  switch (parsed.action) {
    case OptionsAction::help: printf("%s", parsed.text.c_str()); return 0;
    case OptionsAction::version: return print_version(options);
    case OptionsAction::usage_error: fprintf(stderr, "%s\n%s\n", parsed.text.c_str(), kTryHelp); return 2;
    case OptionsAction::run: break;
  }
  const Reporter& reporter = options.no_window ? lines_reporter : window_reporter;
  if (!options.no_window) {
    screen_open(640, 480, 32, 1, 0, 0);
    screen_text_grid(80, 30);
  }
  std::vector<Library> libraries;
  std::string message;
  if (!load_libraries(options, &libraries, &message)) {
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stderr);
    if (!options.no_window) {
      screen_print((message + "\r\n").c_str());
      screen_wait_key();
      screen_close();
    }
    return 2;
  }
  if (reporter.begin != nullptr) reporter.begin(options);
  progress_start(options.no_window);
  const std::vector<Item> items = expand(options.pictures, options.recursive);
  int code = 0;
  RunCounts counts;
  std::vector<Tally> tallies(libraries.size());
  for (size_t i = 0; i < items.size(); i++) {
    const std::vector<PictureResult> results = run_picture(items[i], i, items.size(), options, reporter, libraries);
    for (const PictureResult& p : results) code = std::max(code, picture_exit_code(p));
    count_picture(results, &counts);
    tally_picture(results, &tallies);
    progress_clear();
    const bool go_on = reporter.finish(results, i + 1 == items.size());
    // Shown and reported: the next picture gets images of its own size.
    for (Library& library : libraries) {
      image_free(library.image);
      library.image = nullptr;
    }
    if (!go_on) break;
  }
  progress_clear();
  screen_close();
  for (size_t k = 1; k < libraries.size(); k++)
    fprintf(stderr, "%s\n",
            comparison_line(libraries[k].path, libraries[0].path, geometric_mean(tallies[k].ratios),
                            static_cast<int>(tallies[k].ratios.size()), tallies[k].differ)
                .c_str());
  if (options.no_window) fprintf(stderr, "%s\n", summary_line(counts).c_str());
  fflush(stderr);
  return code;
}
