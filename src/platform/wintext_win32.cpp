#include "wintext.h"

#include <windows.h>

std::wstring wide_from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &wide[0], n);
  return wide;
}

std::string utf8_from_wide(const wchar_t* text, int length) {
  if (text == nullptr) return std::string();
  if (length < 0) length = static_cast<int>(wcslen(text));
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], n, nullptr, nullptr);
  return narrow;
}

bool full_path_wide(const std::wstring& path, std::wstring* full) {
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  full->assign(need, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), need, &(*full)[0], nullptr);
  if (n == 0 || n >= need) return false;
  full->resize(n);
  return true;
}

std::wstring file_path_wide(const std::string& path) {
  const std::wstring wide = wide_from_utf8(path);
  // 12 short of MAX_PATH: a folder's name must leave room for an 8.3 name in it.
  if (wide.size() < MAX_PATH - 12 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
  std::wstring full;
  if (!full_path_wide(wide, &full)) return wide;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

std::string system_message(unsigned long code) {
  wchar_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ')) n--;
  if (n == 0) return "system error " + std::to_string(code);
  return utf8_from_wide(text, static_cast<int>(n));
}
