// veltra-render: turns a text file into page or glyph-grid images, or an
// image into a size-bounded copy; see src/render/README.md.
#include "render/run.hpp"

int main(int argc, char** argv) { return veltra::render::Main(argc, argv); }
