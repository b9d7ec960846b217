#include "isolate.h"

#include <stdio.h>
#include <windows.h>

#include <thread>

#include "wintext.h"

namespace {
// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a
// blank or a quote, backslashes doubled where a quote follows them.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; i++) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}

ChildEnd failed(const std::string& what, DWORD error) {
  ChildEnd end;
  end.kind = ChildEnd::crashed;
  end.reason = what + ": " + system_message(error);
  return end;
}

// An inheritable copy of one of the process's standard handles; null when it has none.
HANDLE inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which), copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}
}  // namespace

ChildEnd run_child(const std::vector<std::string>& args, double timeout_s) {
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  if (length == 0 || length >= sizeof self / sizeof self[0]) return failed("GetModuleFileNameW", GetLastError());
  std::wstring command = quoted(self);
  for (const std::string& a : args) command += L" " + quoted(wide_from_utf8(a));

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return failed("CreatePipe", GetLastError());
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inheritable(STD_INPUT_HANDLE);
  start.hStdOutput = write_end;
  start.hStdError = inheritable(STD_ERROR_HANDLE);
  // A crash ends the child with its exception code: no error box, no debugger.
  const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  PROCESS_INFORMATION child = {};
  const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
  const DWORD start_error = started ? 0 : GetLastError();
  SetErrorMode(mode);
  CloseHandle(write_end);
  if (start.hStdInput != nullptr) CloseHandle(start.hStdInput);
  if (start.hStdError != nullptr) CloseHandle(start.hStdError);
  if (!started) {
    CloseHandle(read_end);
    return failed(utf8_from_wide(self), start_error);
  }
  CloseHandle(child.hThread);

  ChildEnd end;
  std::thread reader([&end, read_end] {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) end.out.append(buffer, got);
  });
  const DWORD wait_ms = timeout_s * 1000 >= double(INFINITE - 1) ? INFINITE - 1 : DWORD(timeout_s * 1000);
  const bool timed_out = WaitForSingleObject(child.hProcess, wait_ms) == WAIT_TIMEOUT;
  if (timed_out) {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  reader.join();  // the pipe's write end closed with the child
  CloseHandle(read_end);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  if (timed_out) {
    char text[64];
    snprintf(text, sizeof text, "no end after %g s", timeout_s);
    end.kind = ChildEnd::timed_out;
    end.reason = text;
  } else if ((code & 0xC0000000u) == 0xC0000000u) {  // an exception's status, as NTSTATUS errors are
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    end.kind = ChildEnd::crashed;
    end.reason = text;
  } else {
    end.code = int(code);
  }
  return end;
}
