#include "tool.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "decode.h"
#include "dynlib.h"
#include "files.h"
#include "jdbind.h"
#include "jpgload.h"
#include "options.h"
#include "output.h"
#include "picture.h"
#include "reference.h"
#include "screen.h"
#include "timer.h"

#ifndef JPGTEST_VERSION
#error "JPGTEST_VERSION must be defined"
#endif

int picture_exit_code(const PictureResult& p) {
  if (!p.read) return 2;
  if (p.status != 0) return 1;
  if (p.checked && p.check.outcome != CheckOutcome::identical) return 1;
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
  for (const char* ext : {".jpg", ".jpeg"}) {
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
  std::string unreadable;  // a folder that could not be listed: its reason
  bool no_jpeg = false;    // a folder without a JPEG file: nothing to decode
};

// Each picture in turn: a file as given, a folder as its *.jpg and *.jpeg files by name.
std::vector<Item> expand(const std::vector<std::string>& pictures) {
  std::vector<Item> items;
  for (const std::string& picture : pictures) {
    if (!is_folder(picture)) {
      items.push_back({picture, ""});
      continue;
    }
    std::vector<std::string> names;
    std::string reason;
    if (!list_folder(picture, &names, &reason)) {
      items.push_back({picture, reason});
      continue;
    }
    std::sort(names.begin(), names.end());
    const size_t before = items.size();
    for (const std::string& name : names)
      if (is_jpeg_name(name)) items.push_back({join(picture, name), ""});
    if (items.size() == before) items.push_back({picture, "", true});
  }
  return items;
}

PictureResult unread(const Item& item, const std::string& reason) {
  PictureResult p;
  p.path = item.path;
  p.name = base_name(item.path);
  p.reason = reason;
  fprintf(stderr, "jpgtest: %s: %s\n", item.path.c_str(), reason.c_str());
  fflush(stderr);
  return p;
}

// Reads the picture and decodes it `repeat` times into an image of its own (made by its first
// call, reused by the later ones), each call timed as the fixed sequence times its one. The
// image stays in img, for the reporter, until the caller frees it.
PictureResult run_picture(const Item& item, const Options& options, const Reporter& reporter) {
  if (!item.unreadable.empty()) return unread(item, item.unreadable);
  std::vector<unsigned char> bytes;
  std::string reason;
  if (!read_named_file(item.path, &bytes, &reason)) return unread(item, reason);

  PictureResult p;
  p.path = item.path;
  p.name = base_name(item.path);
  p.read = true;
  unsigned char* const mem = bytes.empty() ? nullptr : bytes.data();
  const int32_t size = static_cast<int32_t>(bytes.size());  // below 2^31: read_named_file says so
  std::vector<double> seconds;
  for (int call = 0; call < options.repeat; call++) {
    const double t0 = timer_seconds();
    const int32_t status = decode_call(mem, size);
    seconds.push_back(timer_seconds() - t0);
    p.calls = call + 1;
    if (call == 0) {
      p.frame = decoded_frame();
      p.status = status;
      p.warnings = props.Warnings;
      p.width = props.JPGWidth;
      p.height = props.JPGHeight;
      p.stats = call_stats(seconds, 0);
      if (options.check) {
        p.checked = true;
        const Reference ref = reference_decode_bgra(bytes);
        p.check = compare_pixels(p.frame.data, p.frame.width, p.frame.height, ref);
        if (status < 0 && ref.ok) p.check.outcome = CheckOutcome::reference_only;
      }
      if (reporter.first_call != nullptr) reporter.first_call(p, options.repeat);
    } else if (reporter.progress != nullptr) {
      reporter.progress(call + 1, options.repeat);
    }
  }
  const int64_t pixels = p.width > 0 && p.height > 0 ? int64_t(p.width) * p.height : 0;
  p.stats = call_stats(seconds, pixels);
  return p;
}

// "JPEG library not found: WHAT: REASON", the loader's reason without its own copy of the name.
std::string not_found_message(const std::string& what) {
  std::string reason = dynlib_error();
  if (reason.compare(0, what.size() + 2, what + ": ") == 0) reason.erase(0, what.size() + 2);
  return "JPEG library not found: " + what + (reason.empty() ? "" : ": " + reason);
}

// Binds the library of --lib, or the one by its bare name: 0, else the exit status with its
// message on stderr (2 not loaded, 7 an entry point missing) and in *message.
int bind_library(const Options& options, std::string* message) {
  const std::string what = options.lib.empty() ? dynlib_decoder_name : options.lib;
  if (!bindjd(options.lib.empty() ? nullptr : options.lib.c_str())) {
    *message = not_found_message(what);
    fprintf(stderr, "%s\n", message->c_str());
    return 2;
  }
  const std::string missing = jdbind_missing();
  if (missing.empty()) return 0;
  *message = "jpgtest: " + what + ": no " + missing;
  fprintf(stderr, "%s\n", message->c_str());
  return 7;
}

int print_version(const Options& options) {
  output_line("jpgtest " JPGTEST_VERSION);
  std::string message;
  const int code = bind_library(options, &message);
  if (code != 0) return code;
  output_line((options.lib.empty() ? dynlib_decoder_name : options.lib) + std::string(": ") + jdGetLibVersion());
  return 0;
}

// The exit status `code` raised to 2 when stdout lost a line, with the reason on stderr.
int with_output_checked(int code) {
  std::string reason;
  if (output_ok(&reason)) return code;
  fprintf(stderr, "jpgtest: standard output: %s\n", reason.c_str());
  return std::max(code, 2);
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
  std::string message;
  const int bind_code = bind_library(options, &message);
  if (bind_code != 0) {
    fflush(stderr);
    // The fixed sequence's screen for a library not found; a missing entry point just ends.
    if (!options.no_window && bind_code == 2) {
      screen_print((message + "\r\n").c_str());
      screen_wait_key();
    }
    screen_close();
    return bind_code;
  }
  if (reporter.begin != nullptr) reporter.begin();
  const std::vector<Item> items = expand(options.pictures);
  size_t last = 0;  // the last item that is a picture
  for (size_t i = 0; i < items.size(); i++)
    if (!items[i].no_jpeg) last = i;
  int code = 0;
  for (size_t i = 0; i < items.size(); i++) {
    if (items[i].no_jpeg) {
      fprintf(stderr, "jpgtest: %s: no JPEG files\n", items[i].path.c_str());
      fflush(stderr);
      code = std::max(code, 2);
      continue;
    }
    const PictureResult p = run_picture(items[i], options, reporter);
    code = std::max(code, picture_exit_code(p));
    const bool go_on = reporter.finish(p, i == last);
    decode_release();  // shown and reported: the next picture gets an image of its own size
    if (!go_on) break;
  }
  screen_close();
  return with_output_checked(code);
}
