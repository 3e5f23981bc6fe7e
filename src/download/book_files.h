// The book's folder, chapter files and book file: they live with the book state in the library
// layer, below both the chapter-list fetch and the download engine.
#pragma once

#include "library/book_files.h"
