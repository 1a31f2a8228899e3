// A small demonstration of the engine: creates a picture and reports what the kit made.
#include <cstdio>

#include "imagekit/CxImage.h"

int main() {
    CxImage image;
    if (!image.Create(640, 480, 24)) {
        std::fprintf(stderr, "could not create a picture\n");
        return 1;
    }
    std::printf("zmt2 engine: created a %ux%u picture of %u bits per pixel\n", image.GetWidth(), image.GetHeight(),
                image.GetBpp());
    return 0;
}
