// Text-mode files: "\n" is written as "\r\n", and "\r\n" reads back as "\n" (a bare "\n" is
// accepted too), so that files written here have the bytes they have on Windows. Paths follow
// ResolvePath.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// "\n" -> "\r\n"; an existing "\r\n" is kept as it is.
std::string ToCrLf(std::string_view text);
// "\r\n" -> "\n"; a lone "\r" is kept.
std::string FromCrLf(std::string_view bytes);

// A text stream in the manner of the C library's text mode. Not copyable; the destructor closes.
class TextFile {
 public:
  enum class Mode {
    kRead,    // shared reading: takes no lock, other processes may hold the file open
    kWrite,   // creates or truncates
    kAppend,  // creates when absent, every write goes to the end
  };

  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens the file; false (with the reason in win::GetLastError()) when it cannot be opened.
  bool Open(std::string_view path, Mode mode);
  bool IsOpen() const { return stream_ != nullptr; }
  // Returns false when the stream was not open or could not be flushed to the file.
  bool Close();

  // Reads at most size - 1 characters, up to and including the newline, and terminates them with a
  // zero, as fgets does; "\r\n" arrives as "\n". Returns buffer, or nullptr at the end of the file
  // (the buffer then holds an empty text).
  char* GetLine(char* buffer, int size);
  // True once a read has met the end of the file.
  bool AtEnd() const;

  // Writes `text` with every "\n" as "\r\n". Returns false when the stream is not open for writing
  // or the write failed.
  bool Write(std::string_view text);
  // printf-style formatting, then Write. Returns the number of characters formatted, or -1.
  int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  // The stream of the resolved `path` in binary mode, not inherited by programs started later; null
  // with the reason in win::GetLastError().
  static std::FILE* OpenStream(const std::string& path, Mode mode);

  std::FILE* stream_ = nullptr;
  bool at_end_ = false;
};

// Whole-file helpers. ReadTextFile returns false (and leaves `text` empty) when the file cannot be
// read; WriteTextFile creates or truncates.
bool ReadTextFile(std::string_view path, std::string* text);
bool WriteTextFile(std::string_view path, std::string_view text);

}  // namespace platform
