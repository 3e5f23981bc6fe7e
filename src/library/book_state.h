// The book state: one file per book folder ("书籍状态.tsv", UTF-8) that records the book and,
// per chapter taken on by a run, its outcome and the chapter file that holds it, so that a
// later fetch of the list knows which chapters are saved and intact and which file is whose.
//
// Its pieces, one job each; including this header gives all of them:
//   book_state_model.h   the records in memory and the match of a fetched list against them;
//   book_state_format.h  the file's text and its journal's, reading and writing them;
//   book_journal.h       the journal that keeps each saved chapter's record from the moment it
//                        is saved until the state file is next written;
//   content_hash.h       the hash of a chapter file's bytes;
//   folder_check.h       whether the recorded chapter files are intact;
//   chapter_file_namer.h which file holds which chapter, and names for new ones;
//   book_state_writer.h  the state of a run, recorded by its tasks and written in the background.
#pragma once

#include "library/book_journal.h"
#include "library/book_state_format.h"
#include "library/book_state_model.h"
#include "library/book_state_writer.h"
#include "library/chapter_file_namer.h"
#include "library/content_hash.h"
#include "library/folder_check.h"
