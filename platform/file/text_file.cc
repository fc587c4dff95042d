#include "platform/file/text_file.h"

#include <cstdarg>
#include <vector>

#include "platform/file/path.h"
#include "platform/last_error.h"

namespace platform {

std::string ToCrLf(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "a\nb" becomes "a\r\nb", while the "\n" of "a\r\nb" follows a "\r" and gets no second one.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) bytes += '\r';
    bytes += text[i];
  }
  return bytes;
}

std::string FromCrLf(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

TextFile::~TextFile() {
  Close();
}

bool TextFile::Open(std::string_view path, Mode mode) {
  Close();
  stream_ = OpenStream(ResolvePath(path), mode);
  at_end_ = false;
  return stream_ != nullptr;
}

bool TextFile::Close() {
  if (stream_ == nullptr) return false;
  bool flushed = std::fclose(stream_) == 0;
  // The stream is gone after fclose even when it fails, so the pointer must be dropped either way.
  stream_ = nullptr;
  if (!flushed) win::SetLastError(win::ERROR_WRITE_FAULT);
  return flushed;
}

char* TextFile::GetLine(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  buffer[0] = '\0';
  if (stream_ == nullptr) return nullptr;
  int length = 0;
  while (length < size - 1) {
    int c = std::getc(stream_);
    if (c == EOF) {
      at_end_ = true;
      break;
    }
    if (c == '\r') {
      int next = std::getc(stream_);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        // One character of look-ahead is put back, so a lone "\r" is kept and the next character
        // is read normally.
        std::ungetc(next, stream_);
      }
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  // A last line without a newline is still returned, with at_end_ already set; the next call gives
  // nullptr.
  return length == 0 ? nullptr : buffer;
}

bool TextFile::AtEnd() const {
  return stream_ == nullptr || at_end_;
}

bool TextFile::Write(std::string_view text) {
  if (stream_ == nullptr) return false;
  std::string bytes = ToCrLf(text);
  return std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
}

int TextFile::Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second pass needs a copy.
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return -1;
  }
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return Write(std::string_view(text.data(), static_cast<std::size_t>(length))) ? length : -1;
}

bool ReadTextFile(std::string_view path, std::string* text) {
  text->clear();
  TextFile file;
  if (!file.Open(path, TextFile::Mode::kRead)) return false;
  char chunk[4096];
  while (file.GetLine(chunk, sizeof chunk) != nullptr) text->append(chunk);
  return true;
}

bool WriteTextFile(std::string_view path, std::string_view text) {
  TextFile file;
  if (!file.Open(path, TextFile::Mode::kWrite)) return false;
  bool written = file.Write(text);
  // Close comes first so that its flush result counts even after a failed write.
  return file.Close() && written;
}

}  // namespace platform
