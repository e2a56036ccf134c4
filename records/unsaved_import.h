#pragma once
// Records a store could not take when they were made wait in a
// STORE.unsaved.jsonl file (record_writer.h); importing puts them back. Each
// record's uid makes it safe to import a file twice, or one that was half
// imported when the store went away again: what is stored already is left.
#include <string>
#include <vector>

#include "records/record_store.h"

namespace upg::records {

struct ImportResult {
  size_t added = 0;         // records new to the store
  size_t alreadyStored = 0; // records the store had (an earlier import)
  std::vector<std::string> unreadable;  // "line 4: why", one per line that is no record
  std::string renamedTo;    // set when every line went in: the file's new name
};

// Appends every record of file to store; renames the file to FILE.imported
// (FILE.imported.2, ... when that name is taken) when every line went in,
// else leaves it where it is, so a person can mend it and import again.
// Throws StoreError when the store refuses a record (records added before it
// stay; importing again adds the rest); std::runtime_error when the file
// cannot be read.
ImportResult ImportUnsaved(RecordStore& store, const std::string& file);

}  // namespace upg::records
