// tarvel-icon: writes the application icon as the files that packaging needs.
//   tarvel-icon --ico FILE     the Windows icon (32 and 16 pixels)
//   tarvel-icon --png FILE     the desktop entry's icon (32 pixels)
#include "app/icon_files.h"
#include "app/resources.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "--ico") != 0 && std::strcmp(argv[1], "--png") != 0)) {
        std::fprintf(stderr, "usage: tarvel-icon --ico|--png FILE\n");
        return 2;
    }
    fw::Icon const drawn = ApplicationIcon();
    Pixels const icon{drawn.width, drawn.height, drawn.argb};
    std::vector<std::uint8_t> const bytes = std::strcmp(argv[1], "--ico") == 0 ? IcoFile(icon) : PngFile(icon);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "tarvel-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
