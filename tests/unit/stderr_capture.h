// For the tests: capturing what the program writes to standard error.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kolvera {

// Sends standard error's descriptor to a file for the lifetime of the object
// and gives back exactly the bytes written, with no newline translation on
// reading. On Windows the standard-error handle goes to the file too, and
// the descriptor is put in text mode, as the C runtime sets up a redirected
// standard error, so a "\r\n" written through it would show.
class StderrToFile {
 public:
  StderrToFile() {
    path_ = testing::TempDir() + "kolvera_log_line_test.txt";
    file_ = std::fopen(path_.c_str(), "w+b");
    if (file_ == nullptr) return;
    std::fflush(stderr);
    saved_ = dup(fileno(stderr));
    dup2(fileno(file_), fileno(stderr));
#ifdef _WIN32
    _setmode(_fileno(stderr), _O_TEXT);
    savedHandle_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE,
                 reinterpret_cast<HANDLE>(_get_osfhandle(fileno(file_))));
#endif
  }

  ~StderrToFile() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
    std::remove(path_.c_str());
  }

  bool ok() const { return file_ != nullptr && saved_ >= 0; }

  std::string take() {
    restore();
    std::string bytes;
    if (file_ == nullptr) return bytes;
    std::fseek(file_, 0, SEEK_SET);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
      bytes.append(buffer, n);
    }
    return bytes;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
#ifdef _WIN32
    SetStdHandle(STD_ERROR_HANDLE, savedHandle_);
#endif
    dup2(saved_, fileno(stderr));
    close(saved_);
    saved_ = -1;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
#ifdef _WIN32
  HANDLE savedHandle_ = nullptr;
#endif
};

// "YYYY/MM/DD HH:MM:SS " with digits where the format has them.
inline bool hasStampShape(const std::string& line) {
  static constexpr char shape[] = "0000/00/00 00:00:00 ";
  if (line.size() < sizeof shape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof shape; ++i) {
    const char want = shape[i];
    const char got = line[i];
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(got))
                    : got != want) {
      return false;
    }
  }
  return true;
}

}  // namespace kolvera
