// lumivox-icon-export DIR SIZE...: writes each icon resource that has a theme name, drawn at
// SIZE × SIZE pixels from its description, as a PNG file with transparency into the hicolor theme
// at DIR: DIR/SIZExSIZE/apps/NAME.png for the application's icon (the logo), .../status/NAME.png
// for the tray's. The installation's theme icons come from here, so the desktop shows the same
// pictures as the tray, under the names the tray gives a StatusNotifierItem host.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "resources/catalogue.h"

namespace {

// Bitwise CRC-32, lowest bit first. The value is inverted on entry and on exit, so passing an
// earlier result as crc continues that checksum over further data.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length field counts the body alone, while the checksum covers the type and the body. An
// empty body, as for IEND, still gets a length of 0 and a checksum over the four type bytes.
void PutChunk(std::vector<std::uint8_t>& png, const char type[4],
              const std::vector<std::uint8_t>& body) {
  PutBigEndian(png, static_cast<std::uint32_t>(body.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  PutBigEndian(png, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks: icons are small, and this needs no
// compressor.
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::size_t at = 0;
  // Testing at the end gives empty input its one final block, which the stream needs.
  do {
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465.
    std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
    bool last = at + length == raw.size();
    out.push_back(last ? 1 : 0);
    // Length and then its complement, low byte first: 4465 is 0x1171 and gives 71 11 8E EE.
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length));
    out.push_back(static_cast<std::uint8_t>(~length >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < raw.size());
  // Adler-32 over the uncompressed bytes. A single byte 5 gives a = 6 and b = 6, stored as
  // 0x00060006.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(out, (b << 16) | a);
  return out;
}

std::vector<std::uint8_t> EncodePng(const win::res::Image& image) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < image.width; ++x) {
      win::COLORREF colour = image.Color(x, y);
      // COLORREF holds red in its lowest byte, so this order yields the R, G, B that the header
      // announces.
      raw.push_back(static_cast<std::uint8_t>(colour & 0xFF));
      raw.push_back(static_cast<std::uint8_t>((colour >> 8) & 0xFF));
      raw.push_back(static_cast<std::uint8_t>((colour >> 16) & 0xFF));
      raw.push_back(image.Transparent(x, y) ? 0 : 0xFF);
    }
  }
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBigEndian(header, static_cast<std::uint32_t>(image.width));
  PutBigEndian(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", StoredZlib(raw));
  PutChunk(png, "IEND", {});
  return png;
}

bool WritePng(const win::res::Image& image, const std::string& path) {
  std::vector<std::uint8_t> png = EncodePng(image);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(png.data(), 1, png.size(), file) != png.size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lumivox-icon-export DIR SIZE...\n");
    return 2;
  }
  const std::string theme = argv[1];
  for (int i = 2; i < argc; ++i) {
    int size = std::atoi(argv[i]);
    for (const win::res::IconResource& icon : lumivox_resources::ProgramCatalogue().icons) {
      if (icon.theme_name.empty()) continue;
      win::res::Image image = lumivox_resources::DrawIcon(icon.id, size);
      if (image.width == 0) {
        std::fprintf(stderr, "lumivox-icon-export: no icon %u at size %s\n", icon.id, argv[i]);
        return 1;
      }
      const std::string folder = theme + "/" + std::to_string(size) + "x" + std::to_string(size) +
                                 (icon.id == IDI_LOGO ? "/apps" : "/status");
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) {
        std::fprintf(stderr, "lumivox-icon-export: %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return 1;
      }
      if (!WritePng(image, folder + "/" + std::string(icon.theme_name) + ".png")) return 1;
    }
  }
  return 0;
}
