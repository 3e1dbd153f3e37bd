// Build step: the app icon at the sizes a desktop asks for, scaled once here
// and written as premultiplied 32-bit pixels, so that a start neither scales
// the 512-px picture nor wakes the toolkit's image readers for it.
//   quelt_icon_sizes <quelt.png> <out.inc>
#include <QImage>
#include <QString>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quelt_icon_sizes <png> <out.inc>\n");
    return 2;
  }
  const QImage full(QString::fromLocal8Bit(argv[1]));
  if (full.isNull()) {
    std::fprintf(stderr, "quelt_icon_sizes: can't read %s\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "quelt_icon_sizes: can't write %s\n", argv[2]);
    return 1;
  }
  // The picture's name alone: the checkout's folder in the text would make
  // the file, and what includes it, new to the compile cache in every clone.
  std::fprintf(out, "// Made by quelt_icon_sizes from %s.\n", std::filesystem::path(argv[1]).filename().c_str());
  for (int side : {16, 24, 32, 48, 64, 128}) {
    const QImage scaled = full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::fprintf(out, "constexpr uint32_t kIcon%d[] = {", side);
    for (int y = 0; y < side; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(scaled.constScanLine(y));
      for (int x = 0; x < side; ++x) std::fprintf(out, "%s0x%08x", (x + y) == 0 ? "" : ",", row[x]);
      std::fputc('\n', out);
    }
    std::fprintf(out, "};\n");
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
