// The pictures of the icons and bitmaps, drawn from their descriptions on a 32-unit grid and
// sampled at the image size, in the 16 colours of the standard palette:
//   128 the product logo, a circular emblem: a blue disc in a navy rim with a yellow ring and a
//       yellow centre;
//   129 the logo crossed out by a red X;
//   131 the logo;
//   175 the logo with a grey magnifying glass over it;
//   bitmaps 131 and 132: a yellow and a blue square, the legend of the disk-usage pie.
#include <cmath>

#include "resources/catalogue.h"

namespace lumivox_resources {
namespace {

constexpr BYTE kBlack = 0;
constexpr BYTE kNavy = 4;
constexpr BYTE kSilver = 7;
constexpr BYTE kGrey = 8;
constexpr BYTE kRed = 9;
constexpr BYTE kYellow = 11;
constexpr BYTE kBlue = 12;
constexpr int kTransparent = -1;

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return std::sqrt(cx * cx + cy * cy);
}

int Logo(double x, double y) {
  double r = std::hypot(x - 16, y - 16);
  if (r > 15.0) return kTransparent;
  if (r > 13.5) return kNavy;
  if (r > 8.0 && r <= 11.0) return kYellow;
  if (r <= 3.5) return kYellow;
  return kBlue;
}

int CrossedOut(double x, double y) {
  if (DistanceToSegment(x, y, 5, 5, 27, 27) < 2.6 || DistanceToSegment(x, y, 27, 5, 5, 27) < 2.6)
    return kRed;
  return Logo(x, y);
}

int WithMagnifier(double x, double y) {
  double r = std::hypot(x - 18, y - 18);
  if (r > 6.0 && r <= 8.5) return kGrey;
  if (r <= 6.0) return kSilver;
  if (DistanceToSegment(x, y, 24, 24, 30, 30) < 2.2) return kGrey;
  return Logo(x, y);
}

int (*PainterFor(unsigned id))(double, double) {
  switch (id) {
    case IDI_LOGO:
    case kIconReceiverRunning:
      return Logo;
    case kIconReceiverStopped:
      return CrossedOut;
    case kIconScanning:
      return WithMagnifier;
    default:
      return nullptr;
  }
}

}  // namespace

win::res::Image DrawIcon(unsigned id, int size) {
  win::res::Image image;
  auto painter = PainterFor(id);
  if (painter == nullptr || size <= 0) return image;
  image.width = image.height = size;
  image.pixels.assign(static_cast<std::size_t>(size * size), kBlack);
  image.transparent.assign(static_cast<std::size_t>(size * size), false);
  double unit = 32.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int colour = painter((x + 0.5) * unit, (y + 0.5) * unit);
      std::size_t at = static_cast<std::size_t>(y * size + x);
      if (colour == kTransparent) {
        image.transparent[at] = true;
      } else {
        image.pixels[at] = static_cast<BYTE>(colour);
      }
    }
  }
  return image;
}

win::res::Image DrawSquareBitmap(BYTE palette_index, int size) {
  win::res::Image image;
  image.width = image.height = size;
  image.pixels.assign(static_cast<std::size_t>(size * size), palette_index);
  return image;
}

}  // namespace lumivox_resources
