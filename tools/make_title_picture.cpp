// Writes the about box's title picture as a GIF file: make_title_picture about/title.gif

#include <cstdio>
#include <exception>
#include <memory>

#include "about/core/titlepicture.h"
#include "gif/giffile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_title_picture OUT.gif\n");
        return 2;
    }
    try {
        lumaq::TGifFile gif;
        gif.AddBitmap(std::make_unique<lumaq::TBitmap>(lumaq::about::drawTitlePicture()));
        gif.SaveToFile(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_title_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
